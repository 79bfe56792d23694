// Test support for the whole suite.
#include "testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Drives the code under test for the suite and turns what it produces into plain values. A run is
// either a child process with captured output, one whole job converted in process, or a fixture
// that keeps a run open so a test can call single steps. Inputs and outputs live in a temporary
// directory that goes away with its object. The fixture works on the global run state, so SetUp
// has to begin the run before a member is opened, and TearDown has to end it before the next
// SetUp.
extern char **environ;

namespace testutil {

namespace fs = std::filesystem;

ProgramResult runProgram(const ProgramCall &call) {
  ProgramResult r;
  int outPipe[2], errPipe[2];
  if (call.argv.empty() || pipe(outPipe) != 0) return r;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, call.stdinPath.empty() ? "/dev/null" : call.stdinPath.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  // Added behind the open of standard input: file actions run in order, so a relative stdinPath is
  // still resolved from the caller's directory.
  if (!call.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, call.cwd.c_str());
  // posix_spawn wants writable strings, hence the copy. The pointers in av lead into it, so argv
  // must stay unchanged until the spawn is done.
  std::vector<std::string> argv = call.argv;
  std::vector<char *> av;
  for (auto &a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must be gone before the loop reads: while one stays open, read never
  // reports the end and the loop would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return r;
  }
  // Both pipes are drained together so that neither can fill and stall the child.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A child that closes its end may raise POLLHUP without POLLIN, so that also leads to a
      // read, which then returns 0 and retires the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the finished entry can stay in the array while the
        // other pipe is drained.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, as a shell does: signal 9 becomes 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "prejcl-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place and needs a writable, terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overloads keep file system errors from being thrown out of the destructor.
  std::error_code ec;
  // Directories made unreadable by a test are made accessible again before removal.  A
  // symbolic link is left as it is: changing the bits through it would change its target,
  // which may be anything (a device such as /dev/null, even).
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_symlink(ignored)) continue;
    // The bits are added before the iterator advances, so a directory that lacked them can be
    // entered on the next step.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &relative, const std::string &content) const {
  std::string full = path_ + "/" + relative;
  fs::create_directories(fs::path(full).parent_path());
  writeFile(full, content);
  return full;
}

void writeFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string; callers who must tell the two apart ask
// fileExists.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string lines(const std::vector<std::string> &list) {
  std::string out;
  for (const auto &l : list) out += l + "\n";
  return out;
}

// Drops a carriage return only directly before a newline; one standing elsewhere is kept, so a
// stray one still shows up in a comparison.
static std::string uncrlf(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

namespace {

struct diagnosticsOf {
  std::string dir;
  std::vector<std::string> *lines;
};

// The slash belongs to the prefix: with dir "/t/a", "/t/a/P.jcl" becomes "P.jcl" while
// "/t/ab/P.jcl" stays whole.
std::string relative(const std::string &dir, const std::string &path) {
  return path.rfind(dir + "/", 0) == 0 ? path.substr(dir.size() + 1) : path;
}

// Flattens a diagnostic to one line, such as "KIND job.jcl:3:8 NAME found=lib/NAME.jcl". Paths are
// made relative because the temporary directory's name differs from run to run.
extern "C" void keepDiagnostic(void *context, const prejcl_diagnostic *d) {
  auto *c = static_cast<diagnosticsOf *>(context);
  std::string line = std::string(d->kindName) + " " + relative(c->dir, d->path) + ":" + std::to_string(d->line) +
                     ":" + std::to_string(d->column) + " " + d->name;
  if (d->found[0] != '\0') line += " found=" + relative(c->dir, d->found);
  // With a member kind, "searched=" is written even when the list is empty; "unmapped=" appears
  // only with entries.
  if (d->memberKind != 0) {
    line += " searched=";
    for (int32_t i = 0; i < d->searchedCount; ++i) line += (i ? "," : "") + relative(c->dir, d->searched[i]);
    if (d->unmappedCount > 0) line += " unmapped=";
    for (int32_t i = 0; i < d->unmappedCount; ++i) line += (i ? "," : "") + std::string(d->unmapped[i]);
  }
  c->lines->push_back(line);
}

}  // namespace

RunResult runJob(const TempDir &dir, const Job &job) {
  for (const auto &[rel, content] : job.files) dir.write(rel, content);
  dbview *view = DBVIEW_new();
  RunResult r;
  // The handler reaches these locals through a pointer, so they must outlive the view, which is
  // freed before the function returns.
  diagnosticsOf told{dir.path(), &r.diagnostics};
  DBVIEW_setDiagnosticHandler(view, keepDiagnostic, &told);
  for (const auto &lib : job.libs) DBVIEW_addSearchDir(view, (dir / lib).c_str());
  if (!job.base.empty()) DBVIEW_setBaseDir(view, (dir / job.base).c_str());
  for (const auto &[id, value] : job.settings) DBVIEW_setSetting(view, 1, id, value);
  r.dir = dir.path();
  std::string text = dir / "out.jcl";
  std::string map = dir / "out.map";
  r.result = PREJCL_JCL(view, 1, (dir / job.job).c_str(), text.c_str(), map.c_str());
  DBVIEW_free(view);
  r.text = readFile(text);
  r.plainText = uncrlf(r.text);
  r.mapExists = fileExists(map);
  if (r.mapExists) r.map = readMap(map);
  return r;
}

std::vector<linemaprec> readMap(const std::string &path) {
  std::string bytes = readFile(path);
  std::vector<linemaprec> out(bytes.size() / sizeof(linemaprec));
  // The map file is taken as an array of records in their memory layout; copying the bytes avoids
  // any alignment demand on the string's buffer.
  if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(linemaprec));
  return out;
}

std::string dumpMap(const std::vector<linemaprec> &map, const std::string &stripPrefix) {
  std::ostringstream s;
  for (size_t i = 0; i < map.size(); ++i) {
    const linemaprec &r = map[i];
    // strnlen bounds the name by its field, which may be filled without a terminator.
    std::string name(r.name, strnlen(r.name, sizeof r.name));
    if (!stripPrefix.empty() && name.rfind(stripPrefix, 0) == 0) name = name.substr(stripPrefix.size());
    while (!name.empty() && name[0] == '/') name.erase(0, 1);
    const char *kind = r.sourceKind != 0 ? "open" : "pos";
    // A closing record is the last one (textColumn 1, the line after the final line).
    if (i + 1 == map.size() && r.sourceKind == 0) kind = "close";
    s << kind << " " << (name.empty() ? "-" : name) << " src=" << r.sourceColumn << ","
      << r.sourceLine << " text=" << r.textColumn << "," << r.textLine;
    // Member details are printed for an opening record, or when one of them is set, which keeps
    // plain position lines short.
    if (r.sourceKind != 0 || r.memberName[0] != '\0' || r.blockKind != 0) {
      s << " member=" << std::string(r.memberName, strnlen(r.memberName, sizeof r.memberName))
        << " kind=" << r.sourceKind << " block=" << r.blockKind;
    }
    if (r.libraryMark != 0) s << " mark=" << r.libraryMark;
    s << "\n";
  }
  return s.str();
}

void RunFixture::SetUp() {
  view = DBVIEW_new();
  textPath = dir / "fixture-out.jcl";
  ASSERT_EQ(PREJCL_beginRun(view, 1, "", textPath.c_str(), nullptr, runmap::held), 1);
}

void RunFixture::TearDown() {
  // Extra members are freed while the run still exists, and the view goes last, after the run has
  // ended and hostView no longer points to it.
  for (jclfile *f : extra) PREJCL_freeFile(f);
  extra.clear();
  PREJCL_endRun(1);
  textClosed = true;
  hostView = nullptr;
  DBVIEW_free(view);
}

jclfile *RunFixture::openJob(const std::string &content, const std::string &name) {
  std::string path = dir.write(name, content);
  COREAPI_forgetMembers();  // written anew within the run: read from the file, not as held
  // The job takes the run's existing slot 0, so it is not added to extra. No line is read yet; the
  // caller does that.
  jclfile *top = runState->slot[0];
  EXPECT_EQ(PREJCL_openFile(top, path.c_str(), kKindJob), 1);
  PREJCL_copyField(memberPath, sizeof memberPath, path.c_str());
  PREJCL_mapStart(top, kKindJob, top->fileName, 0);
  return top;
}

jclfile *RunFixture::openMember(const std::string &relative, const std::string &content, int32_t kind) {
  std::string path = dir.write(relative, content);
  COREAPI_forgetMembers();
  jclfile *f = nullptr;
  EXPECT_EQ(PREJCL_newFile(&f), 1);
  EXPECT_EQ(PREJCL_openFile(f, path.c_str(), kind), 1);
  // The fixture owns the member until TearDown. A test that also puts it into a run slot clears
  // that slot first, as DeeperContextsWin does.
  extra.push_back(f);
  return f;
}

std::string RunFixture::writtenText() {
  // The text is closed at most once; later calls just read the file again.
  if (!textClosed) PREJCL_closeText();
  textClosed = true;
  return uncrlf(readFile(textPath));
}

void RunFixture::setSetting(long id, long value) {
  DBVIEW_setSetting(view, 1, id, value);
  long v = 0;
  // The value is read back from the view, with 0 when none is found, and then copied to the
  // matching global, so a change takes effect within a run already begun.
  if (DATABASE_getBySourceIndex(view, 1, id, 0, &v) != 1) v = 0;
  if (id == kSettingSelectId) optSelectId = static_cast<uint16_t>(v);
  if (id == kSettingProcWithoutProc) optProcWithoutProc = static_cast<uint16_t>(v);
  if (id == kSettingNullEndsMember) optNullEndsMember = static_cast<uint16_t>(v);
  if (id == kSettingSystemRules) optSystemRules = static_cast<uint16_t>(v);
  if (id == kSettingNationalChars) PREJCL_initCharClass(1);
}

}  // namespace testutil
