// The command line as a person or another tool drives it: exit statuses, messages naming
// the file and the reason, the text on standard output, the line map as text and JSON,
// the warnings for members not found, and the options that reach the library.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "prejcl/prejcl.h"
#include "testutil.h"

// Each test starts the built program as a child process and compares its exit status, its two
// output streams and the files it leaves with literal expectations. Tests prepare their input in a
// TempDir, call cli, or runCli when the working directory, standard output or TMPDIR matter, and
// then look at the CliResult. Line maps are checked from two sides: maps written by expand are
// read back through testutil, and maps built byte by byte with record are given to the map
// command. JsonReader turns the JSON output into objects that can be compared field by field.
extern char **environ;

namespace {

using testutil::TempDir;

// A status still at -1 means the child never ran, because a pipe or the spawn failed. No test
// expects that value, so such a failure shows up as a wrong status.
struct CliResult {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out;
  std::string err;
};

// Tests fill this by position, as in {args, "", "/dev/full", ""}, so the order of the fields must
// stay as it is.
struct CliCall {
  std::vector<std::string> args;
  std::string cwd;         // empty: the test's own
  std::string stdoutPath;  // empty: captured
  std::string tmpdir;      // empty: TMPDIR as it is
};

// Spawns the program with the call's settings, reads both streams until they end, and only then
// collects the exit status.
CliResult runCli(const CliCall &call) {
  CliResult r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With standard input on /dev/null, a child that reads it gets end of file at once instead of
  // waiting for a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // When standard output goes to a path, the child gets no copy of this pipe as its output. The
  // pipe then ends as soon as the parent closes its own write end, and out stays empty.
  if (call.stdoutPath.empty())
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, call.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // File actions run in the order they were added, so the original pipe ends are closed only after
  // their duplicates stand at 1 and 2.
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  // The change of directory happens in the child alone, after standard output was opened. A
  // relative stdoutPath is therefore resolved from the test's directory, while the program's own
  // file arguments are resolved from cwd.
  if (!call.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, call.cwd.c_str());

  std::vector<std::string> argv = {PREJCL_CLI};
  argv.insert(argv.end(), call.args.begin(), call.args.end());
  // These pointers lead into the strings of argv, so argv must not grow or change between here and
  // the spawn. The same holds for ev and env below.
  std::vector<char *> av;
  for (auto &a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> env;
  // The inherited TMPDIR is dropped only when a replacement follows. With two entries of that name
  // in the environment, the child could pick up the old one.
  for (char **e = environ; *e; ++e)
    if (call.tmpdir.empty() || strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  if (!call.tmpdir.empty()) env.push_back("TMPDIR=" + call.tmpdir);
  std::vector<char *> ev;
  for (auto &e : env) ev.push_back(e.data());
  ev.push_back(nullptr);

  pid_t pid;
  // posix_spawn returns the error number itself, so anything but 0 means that there is no child to
  // read from or wait for.
  int rc = posix_spawn(&pid, PREJCL_CLI, &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to give up its write ends: while it holds one, the pipe never reports end of
  // file and the loop below would not finish.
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
  // Counts the pipes that have not ended yet. The loop stops when both have, whichever ends first.
  int open = 2;
  while (open > 0) {
    // There is no time limit, so a child that hangs hangs the test. A failed poll, for instance
    // one interrupted by a signal, is simply tried again.
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has its descriptor set to -1, which poll passes over. POLLHUP counts as
      // readable here because the last bytes and the end of file are still to be fetched by read.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        // Reached at end of file (0) and on a read error (-1) alike. Either way the pipe is
        // finished and is counted out exactly once.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // Waiting comes after the draining: a child with more output than a pipe holds would block in
  // its write, and a parent already waiting here would never empty the pipe.
  waitpid(pid, &status, 0);
  // A child killed by signal 11 gives 128 + 11 = 139, as a shell reports it, which keeps a crash
  // apart from the statuses 0, 1 and 2 that the tests expect.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Shorthand for the usual case: the test's own directory, captured output and TMPDIR unchanged.
CliResult cli(const std::vector<std::string> &args) { return runCli({args, "", "", ""}); }

// ---- A strict reader of the JSON that `prejcl map --json` prints: an array of flat
// objects whose values are strings, integers and null.
struct JsonValue {
  // At most one of the two flags is set. With both false the value is a number, whose digits stay
  // in text so that tests compare them with std::to_string.
  bool isString = false;
  bool isNull = false;
  std::string text;  // string value (escapes decoded to bytes where < 0x100) or number
};
using JsonObject = std::map<std::string, JsonValue>;

// A recursive descent reader that goes over the text once. The position is not reset, so each
// reader serves for one call of array, and the string must outlive it since only a reference is
// kept. After a false result the output may hold the objects read so far.
class JsonReader {
 public:
  explicit JsonReader(const std::string &s) : s_(s) {}
  // Succeeds only when the whole text is one array. An empty array is accepted, but a comma before
  // the closing bracket is not, since another object must follow each comma.
  bool array(std::vector<JsonObject> *out) {
    ws();
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return end();
    do {
      JsonObject o;
      if (!object(&o)) return false;
      out->push_back(o);
      ws();
    } while (eat(','));
    return eat(']') && end();
  }

 private:
  // Allows blanks behind the array, such as the newline the program prints last, but nothing else.
  bool end() {
    ws();
    return i_ == s_.size();
  }
  void ws() {
    while (i_ < s_.size() && strchr(" \t\r\n", s_[i_])) ++i_;
  }
  // Skips blanks, then takes the character only if it comes next. A false result consumes nothing
  // but blanks, so a caller can try one character and then another, as with the comma and the
  // closing brace.
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Needs at least one key: an empty object fails at the first string. The first character of a
  // value decides its type, and anything that is neither a string nor null must be a number.
  bool object(JsonObject *o) {
    if (!eat('{')) return false;
    do {
      std::string key;
      JsonValue v;
      ws();
      if (!string(&key) || !eat(':')) return false;
      ws();
      if (i_ < s_.size() && s_[i_] == '"') {
        v.isString = true;
        if (!string(&v.text)) return false;
      } else if (s_.compare(i_, 4, "null") == 0) {
        v.isNull = true;
        i_ += 4;
      } else if (!number(&v.text)) {
        return false;
      }
      // A repeated key is refused, because the assignment below would otherwise replace the first
      // value and hide the duplicate from the tests.
      if (o->count(key)) return false;
      (*o)[key] = v;
    } while (eat(','));
    return eat('}');
  }
  // Takes an optional minus and digits only. Of 1.5 it takes the 1, and the caller then fails on
  // the point, where it expects a comma or a closing brace.
  bool number(std::string *out) {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    size_t digits = i_;
    while (i_ < s_.size() && isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    // Refuses a number without digits and one with a leading zero. For "01" two digits were read
    // and the first is 0, so it fails; a single "0" passes.
    if (i_ == digits || (s_[digits] == '0' && i_ - digits > 1)) return false;
    *out = s_.substr(start, i_ - start);
    return true;
  }
  // Expects to stand on the opening quote and leaves the position behind the closing one. Bytes
  // from 0x20 up are copied unchanged, so UTF-8 sequences arrive as the bytes they were.
  bool string(std::string *out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    for (++i_; i_ < s_.size(); ++i_) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;  // raw control bytes are not allowed in JSON
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (++i_ >= s_.size()) return false;
      char e = s_[i_];
      if (e == '"' || e == '\\' || e == '/') {
        *out += e;
      } else if (e == 'u') {
        // The position is on the u, so the four hex digits are at i_ + 1 to i_ + 4, and the last
        // of them must still lie inside the text.
        if (i_ + 4 >= s_.size()) return false;
        unsigned v = static_cast<unsigned>(std::stoul(s_.substr(i_ + 1, 4), nullptr, 16));
        if (v > 0xFF) return false;  // the map's texts need no more
        *out += static_cast<char>(v);
        i_ += 4;
      } else if (strchr("bfnrt", e)) {
        *out += e;
      } else {
        return false;
      }
    }
    // The text ended before a closing quote.
    return false;
  }
  const std::string &s_;
  // The next byte not yet read. It never passes the end of the text, which the compare with "null"
  // relies on, as it throws for a start beyond the end.
  size_t i_ = 0;
};

// One 256-byte line-map record, laid out by offset.
std::string record(const std::string &name, int32_t srcCol, int32_t srcLine, uint32_t textCol,
                   uint32_t textLine, uint32_t mark, const std::string &member, uint16_t kind,
                   uint16_t block) {
  // Starting from zeros ends every text shorter than its field with a zero byte and leaves bytes
  // 248 to 255, which nothing below sets, at zero.
  std::string r(256, '\0');
  // Stores the low byte first whatever the machine's own byte order, so the expected file is the
  // same everywhere.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // As many bytes are replaced as are put in, so the record stays 256 bytes long and the offsets
  // below hold. A name over 160 bytes is cut, and one of exactly 160 has no zero byte behind it.
  r.replace(0, std::min<size_t>(name.size(), 160), name.substr(0, 160));
  // A negative column keeps its bit pattern: -1 is stored as four bytes of 0xFF, which reads back
  // as -1 from a signed field.
  put32(160, static_cast<uint32_t>(srcCol));
  put32(164, static_cast<uint32_t>(srcLine));
  put32(168, textCol);
  put32(172, textLine);
  put32(176, mark);
  r.replace(180, std::min<size_t>(member.size(), 64), member.substr(0, 64));
  // The two kind codes take 16 bits each, low byte first: 63539 is 0xF833 and is stored as 0x33,
  // 0xF8.
  r[244] = static_cast<char>(kind & 0xFF);
  r[245] = static_cast<char>(kind >> 8);
  r[246] = static_cast<char>(block & 0xFF);
  r[247] = static_cast<char>(block >> 8);
  return r;
}

// A directory that cannot be opened counts as not empty, so the check for leftover files fails
// rather than passes by mistake. Names starting with a dot count as files too, apart from the two
// entries every directory has.
bool dirIsEmpty(const std::string &path) {
  DIR *d = opendir(path.c_str());
  if (d == nullptr) return false;
  bool empty = true;
  while (const dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
  closedir(d);
  return empty;
}

// ---- Usage, help and version ---------------------------------------------------------

TEST(CliUsage, ParseErrorsExitTwoWithAMessage) {
  // Status 2 is kept for a command line that is refused; the failures with files further down give
  // 1. The cases include a missing command, a second input file, an option without its value or
  // with an empty one, and 65536, one more than 16 bits can hold.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"expand"},
      {"expand", "JOB.jcl", "--bogus"},
      {"expand", "JOB.jcl", "extra.jcl"},
      {"expand", "JOB.jcl", "-L", "a", "b"},
      {"expand", "JOB.jcl", "--select-id", "x"},
      {"expand", "JOB.jcl", "--select-id", "65536"},
      {"expand", "JOB.jcl", "-o"},
      {"expand", "JOB.jcl", "-o", ""},
      {"map"},
      {"map", "a.map", "b.map"},
  };
  for (const auto &args : cases) {
    // Each argument is quoted so that an empty one, as in the case of -o with "", can be seen in a
    // failure message.
    std::string shown;
    for (const auto &a : args) shown += " '" + a + "'";
    auto r = cli(args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err, "") << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST(CliUsage, HelpOfEachCommandHasAnExample) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> wanted;
  };
  // Only fragments are looked for, so the wording around them may change. Option pairs such as
  // -o,--out must appear in just this form.
  const std::vector<Case> cases = {
      {{"--help"}, {"expand", "map", "Examples:", "prejcl expand "}},
      {{"expand", "--help"}, {"Example:", "-o,--out", "-m,--map", "-L,--lib", "-B,--base", "--select-id",
                              "--proc-without-proc", "--null-ends-member", "--national-chars"}},
      {{"map", "--help"}, {"Example:", "--json", "prejcl map "}},
  };
  for (const auto &c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, "");
    for (const auto &w : c.wanted) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
  }
}

TEST(CliUsage, Version) {
  auto r = cli({"--version"});
  EXPECT_EQ(r.status, 0);
  // The whole line is compared, so a new version number has to be entered here as well.
  EXPECT_EQ(r.out, "prejcl 0.1.0\n");
}

// ---- expand: failures name the file and the reason -------------------------------------

TEST(CliExpandFailure, JobMemberThatCannotBeRead) {
  TempDir dir;
  // One file serves two cases: it makes sub a directory, and because x is a regular file, a path
  // leading through it fails with "Not a directory".
  dir.write("sub/x", "");
  struct Case {
    std::string job;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {dir / "MISSING.jcl", "no such file"},
      {dir / "sub", "is a directory"},
      {dir / "sub/x/JOB.jcl", "Not a directory"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto &c : cases) {
    auto r = cli({"expand", c.job, "-o", dir / "out.jcl"});
    EXPECT_EQ(r.status, 1) << c.job;
    // The entire error output is compared, so a second message or a missing newline fails too.
    EXPECT_EQ(r.err, "prejcl: " + c.job + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliExpandFailure, OutputThatCannotBeWritten) {
  TempDir dir;
  std::string job = dir.write("JOB.jcl", "//J JOB\n//S1 EXEC PGM=A\n");
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // /dev/full can be opened but refuses every write for lack of space. It tests the failure while
  // writing, whereas the missing directories and the directory named as a file test the failure to
  // open.
  const std::vector<Case> cases = {
      {{"-o", "/dev/full"}, "prejcl: cannot write /dev/full: No space left on device\n"},
      {{"-o", dir / "t.jcl", "-m", "/dev/full"}, "prejcl: cannot write /dev/full: No space left on device\n"},
      {{"-m", "/dev/full"}, "prejcl: cannot write /dev/full: No space left on device\n"},
      {{"-o", dir / "no/such/t.jcl"}, "prejcl: cannot write " + (dir / "no/such/t.jcl") + ": No such file or directory\n"},
      {{"-o", dir.path()}, "prejcl: cannot write " + dir.path() + ": Is a directory\n"},
      {{"-o", dir / "t.jcl", "-m", dir / "no/t.map"},
       "prejcl: cannot write " + (dir / "no/t.map") + ": No such file or directory\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"expand", job};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = cli(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
}

TEST(CliExpandFailure, StandardOutputThatCannotBeWritten) {
  TempDir dir;
  std::string job = dir.write("JOB.jcl", "//J JOB\n");
  // The child's standard output is opened on the device itself rather than on a pipe, so the write
  // error arises in the program and must reach its exit status.
  auto r = runCli({{"expand", job}, "", "/dev/full", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "prejcl: cannot write standard output: No space left on device\n");
}

TEST(CliExpandFailure, TheJobMemberIsNeverOverwritten) {
  TempDir dir;
  const std::string content = "//J JOB\n//S1 EXEC PGM=A\n";
  std::string job = dir.write("JOB.jcl", content);
  // The content is read back after each option, since a program that opened its output before
  // noticing the clash would already have emptied the job.
  for (const auto &opt : {"-o", "-m"}) {
    auto r = cli({"expand", job, opt, job});
    EXPECT_EQ(r.status, 1) << opt;
    EXPECT_EQ(r.err, "prejcl: " + job + ": is the job member itself; it is not overwritten\n");
    EXPECT_EQ(testutil::readFile(job), content);
  }
  // The file named twice does not exist beforehand, so the clash must be noticed without an
  // existing file to compare.
  auto r = cli({"expand", job, "-o", dir / "same", "-m", dir / "same"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("named for both"), std::string::npos) << r.err;
}

// ---- expand: the text and the line map ---------------------------------------------------

TEST(CliExpand, TextOnStandardOutputIsTheFileTextAndNoTemporaryFileStays) {
  // The second directory is given to the child as its TMPDIR and holds nothing else, so whatever
  // is found in it afterwards was left by the run.
  TempDir dir, tmp;
  std::string job = dir.write("JOB.jcl", "//J JOB\n//S1 EXEC PGM=A\n");
  auto toFile = cli({"expand", job, "-o", dir / "t.jcl", "-m", dir / "t.map"});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(toFile.err, "");
  // The input lines end in a bare newline, the text in carriage return and newline, and a closing
  // // statement is added.
  EXPECT_EQ(testutil::readFile(dir / "t.jcl"), "//J JOB\r\n//S1 EXEC PGM=A\r\n//\r\n");

  // Runs once without and once with a line map; in both cases the text on standard output must
  // equal the text written to the file earlier.
  for (const auto &extra : std::vector<std::vector<std::string>>{{}, {"-m", dir / "u.map"}}) {
    std::vector<std::string> args = {"expand", job};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = runCli({args, "", "", tmp.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testutil::readFile(dir / "t.jcl"));
    EXPECT_TRUE(dirIsEmpty(tmp.path())) << "temporary files left in " << tmp.path();
  }
  // The two maps are equal byte for byte, so nothing in a record may depend on where the text
  // went.
  EXPECT_EQ(testutil::readFile(dir / "u.map"), testutil::readFile(dir / "t.map"));
}

TEST(CliExpand, MapJsonIsWellFormedAndHoldsEveryRecord) {
  TempDir dir;
  dir.write("lib/MYPROC.jcl", "//MYPROC PROC P=0\n//STEP1 EXEC PGM=PROG&P\n// PEND\n");
  std::string job = dir.write("JOB.jcl", "//J JOB\n//S1 EXEC MYPROC,P=1\n");
  auto r = cli({"expand", job, "-L", dir / "lib", "-o", dir / "t.jcl", "-m", dir / "t.map"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto json = cli({"map", dir / "t.map", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<JsonObject> objects;
  ASSERT_TRUE(JsonReader(json.out).array(&objects)) << json.out;
  // The same file read directly is the measure for the JSON: object i must describe record i.
  auto map = testutil::readMap(dir / "t.map");
  ASSERT_EQ(objects.size(), map.size());
  ASSERT_GE(objects.size(), 3u);
  const std::vector<std::string> numbers = {"sourceColumn", "sourceLine", "textColumn", "textLine",
                                            "libraryMark",  "sourceKind", "blockKind"};
  for (size_t i = 0; i < objects.size(); ++i) {
    auto &o = objects[i];
    // Seven numbers, three code names and the three strings kind, name and memberName make 13.
    // This must come before the lookups below, because indexing a map adds a missing key and would
    // change the count.
    EXPECT_EQ(o.size(), 13u);
    for (const auto &key : {"kind", "name", "memberName"}) EXPECT_TRUE(o[key].isString) << key;
    // Beside each kind code its name, null where the code has none.
    struct named {
      const char *code, *name;
      long value;
      const char *expected;
    };
    const long source = map[i].sourceKind;
    for (const named &n : {named{"sourceKind", "sourceKindName", PREJCL_KIND_JOB, PREJCL_KIND_JOB_NAME},
                           named{"sourceKind", "sourceKindName", PREJCL_KIND_INCLUDE, PREJCL_KIND_INCLUDE_NAME},
                           named{"sourceKind", "sourceKindName", PREJCL_KIND_PROC, PREJCL_KIND_PROC_NAME},
                           named{"blockKind", "blockKindName", PREJCL_BLOCK_CATALOGUED, PREJCL_BLOCK_CATALOGUED_NAME},
                           named{"libraryMark", "libraryMarkName", PREJCL_LIBRARY_MARK, PREJCL_LIBRARY_MARK_NAME}}) {
      ASSERT_TRUE(o.count(n.name)) << n.name;
      // Only the row whose code equals the record's own is compared; for the other rows it is
      // enough that the name's key is there. A code of 0 is covered by the null checks after the
      // loop.
      if (o[n.code].text == std::to_string(n.value)) {
        EXPECT_EQ(o[n.name].text, n.expected) << i;
      }
    }
    EXPECT_EQ(o["sourceKindName"].isNull, source == 0) << i;
    EXPECT_EQ(o["blockKindName"].isNull, map[i].blockKind == 0) << i;
    EXPECT_EQ(o["libraryMarkName"].isNull, map[i].libraryMark == 0) << i;
    // The key is tested with count first, since indexing would create it with a default value that
    // looks like a number.
    for (const auto &key : numbers) ASSERT_TRUE(o.count(key) && !o[key].isString) << key;
    EXPECT_EQ(o["name"].text, map[i].name);
    EXPECT_EQ(o["textLine"].text, std::to_string(map[i].textLine));
    EXPECT_EQ(o["sourceKind"].text, std::to_string(map[i].sourceKind));
    // A record with a source kind opens a member. Without one it is a position, unless it is the
    // last record, which closes the map.
    const char *kind = map[i].sourceKind ? "open" : i + 1 == map.size() ? "close" : "position";
    EXPECT_EQ(o["kind"].text, kind) << i;
  }
  EXPECT_EQ(objects[0]["memberName"].text, "JOB.jcl");
  EXPECT_EQ(objects[0]["sourceKind"].text, "63539");
  // The procedure's record is searched for over the whole map, so the test does not depend on how
  // many records come before it.
  bool procOpened = false;
  for (auto &o : objects) procOpened |= o["memberName"].text == "MYPROC" && o["sourceKind"].text == "63526";
  EXPECT_TRUE(procOpened) << json.out;
}

TEST(CliExpand, WarnsOfEveryMemberNotFoundAndStillSucceeds) {
  TempDir dir;
  std::string job = dir.write("JOB.jcl",
                              "//J JOB\n//S1 EXEC NOPROC\n//S2 EXEC PGM=A\n//  INCLUDE MEMBER=NOINC\n");
  auto r = cli({"expand", job, "-o", dir / "t.jcl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            job + ":2: warning: procedure NOPROC not found in the search order "
                  "(no library searched: name one with -L DIR)\n" +
            job + ":4: warning: INCLUDE member NOINC not found in the search order "
                  "(no library searched: name one with -L DIR)\n");
  // Without -m no map may be written, not even beside the text.
  EXPECT_FALSE(testutil::fileExists(dir / "t.map"));
}

// With --system-rules, a qualified EXEC operand of a call that names no step of the
// procedure is a warning at the operand's line; --werror makes it fail the run.
TEST(CliExpand, WarnsOfAQualifierNamingNoStep) {
  TempDir dir;
  dir.write("procs/P.jcl", "//P PROC\n//S1 EXEC PGM=X\n// PEND\n");
  std::string job = dir.write("JOB.jcl", "//J JOB\n//C EXEC P,PARM.S1=A,\n//  TIME.S2=5,COND.S3=(4,LT)\n");
  auto r = cli({"expand", job, "-L", dir / "procs", "--system-rules", "-o", dir / "t.jcl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, job + ":3: warning: TIME.S2 names no step of procedure P: not applied\n" + job +
                       ":3: warning: COND.S3 names no step of procedure P: not applied\n");
  auto strict = cli({"expand", job, "-L", dir / "procs", "--system-rules", "-o", dir / "t.jcl", "--werror", "-q"});
  // With -q the warnings are not printed, yet --werror still counts them, so the status is the
  // only sign of failure.
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err, "");
  auto byDefault = cli({"expand", job, "-L", dir / "procs", "-o", dir / "t.jcl"});
  EXPECT_EQ(byDefault.status, 0);
  // Without them the operands are symbolic parameters, each told as an EXEC keyword taken so.
  EXPECT_EQ(byDefault.err, job + ":2: warning: operand PARM.S1 of the call of procedure P is an EXEC keyword; it is taken as a "
                              "symbolic parameter, not applied to the procedure's steps\n" +
                            job + ":3: warning: operand TIME.S2 of the call of procedure P is an EXEC keyword; it is taken as a "
                              "symbolic parameter, not applied to the procedure's steps\n" +
                            job + ":3: warning: operand COND.S3 of the call of procedure P is an EXEC keyword; it is taken as a "
                              "symbolic parameter, not applied to the procedure's steps\n");
  // The viewer shows the text and the warnings of the run.
  auto page = cli({"expand", job, "-L", dir / "procs", "--system-rules", "-o", dir / "t.jcl", "--html", dir / "t.html", "-q"});
  ASSERT_EQ(page.status, 0) << page.err;
  std::string html = testutil::readFile(dir / "t.html");
  // The run was quiet, so this shows that the page receives the warnings even when they are not
  // printed.
  EXPECT_NE(html.find("COND.S3 names no step of procedure P: not applied"), std::string::npos);
  EXPECT_NE(html.find("NO STEP S2 IN PROCEDURE P"), std::string::npos);
}

// With --system-rules, a qualified operand of a call that no call applies (PGM, or no EXEC
// keyword) is a warning at the operand's line, in the order coded with those naming no step.
TEST(CliExpand, WarnsOfAQualifiedOperandNoCallApplies) {
  TempDir dir;
  dir.write("procs/P.jcl", "//P PROC\n//S1 EXEC PGM=X\n// PEND\n");
  std::string job = dir.write("JOB.jcl", "//J JOB\n//C EXEC P,PGM.S1=Y,\n//  TIME.S2=5,FOO.S1=1\n");
  auto r = cli({"expand", job, "-L", dir / "procs", "--system-rules", "-o", dir / "t.jcl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, job + ":2: warning: PGM.S1 overrides the program of a step, which no call can: not applied\n" +
                       job + ":3: warning: TIME.S2 names no step of procedure P: not applied\n" + job +
                       ":3: warning: FOO.S1 names no EXEC keyword: not applied\n");
  // By the default rules neither is told (TIME.S2 is, as an EXEC keyword taken as a symbol).
  auto byDefault = cli({"expand", job, "-L", dir / "procs", "-o", dir / "t.jcl"});
  EXPECT_EQ(byDefault.status, 0);
  EXPECT_EQ(byDefault.err.find("PGM.S1"), std::string::npos) << byDefault.err;
  EXPECT_EQ(byDefault.err.find("FOO.S1"), std::string::npos) << byDefault.err;
}

// With --system-rules, a caller's DD statement for no step of the procedure, or for a step
// whose statements were written before it, is a warning at the statement's line.
TEST(CliExpand, WarnsOfADdStatementNoStepTakes) {
  TempDir dir;
  dir.write("procs/P.jcl", "//P PROC\n//S1 EXEC PGM=X\n//S2 EXEC PGM=Y\n//A DD DSN=A\n// PEND\n");
  std::string job = dir.write("JOB.jcl", "//J JOB\n//C EXEC P\n//S2.A DD DISP=OLD\n//S1.B DD DSN=B,\n//  DISP=SHR\n"
                                         "//S9.C DD DSN=C\n");
  auto r = cli({"expand", job, "-L", dir / "procs", "--system-rules", "-o", dir / "t.jcl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, job + ":4: warning: S1.B DD stands behind the statements for a later step of procedure P: "
                         "written at the end of the procedure\n" +
                       job + ":6: warning: S9.C DD names no step of procedure P: written at the end of the procedure\n");
  auto byDefault = cli({"expand", job, "-L", dir / "procs", "-o", dir / "t.jcl"});
  EXPECT_EQ(byDefault.status, 0);
  // Without them the statements are told as overrides naming no step, as added behind the
  // last step.
  EXPECT_EQ(byDefault.err, job + ":4: warning: DD statement S1.B names no step of procedure P (or not in the order of its "
                              "steps); it is added behind the last step\n" +
                            job + ":6: warning: DD statement S9.C names no step of procedure P (or not in the order "
                              "of its steps); it is added behind the last step\n");
}

TEST(CliExpand, SearchDirectoriesInTheOrderGiven) {
  TempDir dir;
  dir.write("one/MYPROC.jcl", "//MYPROC PROC\n//STEP1 EXEC PGM=FROMONE\n// PEND\n");
  dir.write("two/MYPROC.jcl", "//MYPROC PROC\n//STEP1 EXEC PGM=FROMTWO\n// PEND\n");
  // Only the second directory holds this member, so with the order one, two the search has to go
  // on after a directory that lacks it.
  dir.write("two/INC1.jcl", "//INCDD DD DUMMY\n");
  std::string job = dir.write("JOB.jcl", "//J JOB\n//S1 EXEC MYPROC\n//S2 EXEC PGM=B\n// INCLUDE MEMBER=INC1\n");
  for (const auto &order : std::vector<std::vector<std::string>>{{"one", "two"}, {"two", "one"}}) {
    auto r = cli({"expand", job, "-L", dir / order[0], "-L", dir / order[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Both directories hold MYPROC, and the program name tells which was used: the one given first
    // must win in either order.
    EXPECT_NE(r.out.find("PGM=FROM" + std::string(order[0] == "one" ? "ONE" : "TWO")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("//INCDD    DD   DUMMY\r\n"), std::string::npos) << r.out;
  }
}

TEST(CliExpand, BaseDirectoryMapsLibrariesAndRelativeSearchDirectoriesAreFromTheCwd) {
  TempDir dir;
  // Ties the library name in the job's JCLLIB statement to the directory procs below the base.
  dir.write("base/DSNDIR.MAP", "[DSNMAP]\nMY.PROCLIB=procs\n");
  dir.write("base/SYMBOLIC.INI", "[Symbolics]\nWHO=OPER1\n");
  dir.write("base/procs/MYPROC.jcl", "//MYPROC PROC\n//STEP1 EXEC PGM=LIBPROG\n// PEND\n");
  dir.write("inc/INC1.jcl", "//INCDD DD DUMMY\n");
  dir.write("JOB.jcl",
            "//J JOB NOTIFY=&WHO\n//LIBS JCLLIB ORDER=(MY.PROCLIB)\n//S1 EXEC MYPROC\n"
            "//S2 EXEC PGM=B\n// INCLUDE MEMBER=INC1\n");
  // All paths are relative and the child runs in dir. The base has no directory inc, so INC1 is
  // found only if -L is taken from the working directory and not from the base.
  auto r = runCli({{"expand", "JOB.jcl", "-B", "base", "-L", "inc", "-m", "t.map"}, dir.path(), "", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("NOTIFY=OPER1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PGM=LIBPROG"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("//INCDD    DD   DUMMY"), std::string::npos) << r.out;
  // The procedure was found through a library named in the job, and its record must carry the
  // library mark.
  bool marked = false;
  for (const auto &rec : testutil::readMap(dir / "t.map"))
    marked |= std::string(rec.memberName) == "MYPROC" && rec.libraryMark == 11041999;
  EXPECT_TRUE(marked);
}

TEST(CliExpand, OptionsReachTheHostSettings) {
  // Each job is expanded without and with its option. The wanted text must appear in one result
  // and be absent from the other, so an option that has no effect fails the test.
  struct Case {
    std::string flag;
    std::vector<std::string> flagArgs;
    std::string job;
    std::string wanted;  // in the text with the option, not without it
    // The default suits options that add text. With null-ends-member the option removes it: the
    // statements behind the lone // are dropped, so PGM=B is expected only in the run without it.
    bool present = true;  // false: in the text without the option, not with it
  };
  const std::vector<Case> cases = {
      {"select-id", {"--select-id", "2"}, "//J JOB\n#JI,ID=(2)\n//S2 EXEC PGM=TWO\n#JEND\n", "PGM=TWO"},
      {"null-ends-member", {"--null-ends-member"}, "//J JOB\n//S1 EXEC PGM=A\n//\n//S2 EXEC PGM=B\n",
       "PGM=B", false},
      {"proc-without-proc", {"--proc-without-proc"}, "//J JOB\n//S1 EXEC MYPROC\n", "PGM=NOPROCP"},
      {"national-chars", {"--national-chars"}, "//J JOB\n// SET A\xC4=X\n//S1 EXEC PGM=&A\xC4\n",
       "PGM=X\r\n"},
      {"system-rules", {"--system-rules"}, "//J JOB\n//S1 EXEC PGM=A\n//\n//S2 EXEC PGM=B\n", "//*%% //\r\n"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    // The member deliberately has no PROC statement, which is what the proc-without-proc case
    // needs. It is written for every case, but the other jobs do not call it.
    dir.write("lib/MYPROC.jcl", "//STEP1 EXEC PGM=NOPROCP\n");
    std::string job = dir.write("JOB.jcl", c.job);
    auto without = cli({"expand", job, "-L", dir / "lib"});
    std::vector<std::string> args = {"expand", job, "-L", dir / "lib"};
    args.insert(args.end(), c.flagArgs.begin(), c.flagArgs.end());
    auto with = cli(args);
    ASSERT_EQ(without.status, 0) << c.flag << without.err;
    ASSERT_EQ(with.status, 0) << c.flag << with.err;
    // Picks the result that should hold the text and the one that should not, so the same two
    // checks serve both kinds of option.
    const std::string &has = c.present ? with.out : without.out;
    const std::string &lacks = c.present ? without.out : with.out;
    EXPECT_NE(has.find(c.wanted), std::string::npos) << c.flag << "\n" << has;
    EXPECT_EQ(lacks.find(c.wanted), std::string::npos) << c.flag << "\n" << lacks;
  }
}

TEST(CliExpand, TheBundledExampleExpandsWithoutWarnings) {
  const std::string ex = std::string(PREJCL_SOURCE_DIR) + "/examples";
  TempDir dir;
  // The job and its libraries come from the source tree, while the map goes to the temporary
  // directory, so the run writes nothing among the examples.
  auto r = cli({"expand", ex + "/jobs/PAYROLL.jcl", "-L", ex + "/inclib", "-B", ex, "-m", dir / "p.map"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // These fragments tie the test to the example's content, so a change to the example may need a
  // change here.
  for (const char *wanted : {"NOTIFY=PAYOPS", "//STEP1    EXEC PGM=PAYVAL", "DSN=PROD.DATA", "PARM='PASS=2'",
                             "//AUDIT    DD   SYSOUT=A", "//PRINTER  DD", "//SYSIN DD *\r\nREPORT=SUMMARY"})
    EXPECT_NE(r.out.find(wanted), std::string::npos) << wanted << "\n" << r.out;
  bool marked = false;
  for (const auto &rec : testutil::readMap(dir / "p.map"))
    marked |= std::string(rec.memberName) == "PAYPROC" && rec.libraryMark == 11041999;
  EXPECT_TRUE(marked);
}

// ---- map ------------------------------------------------------------------------------

TEST(CliMap, RecordsAsTextAndJsonWithEveryByteShownSafely) {
  TempDir dir;
  // The records cover a plain name, an empty one, bytes that need escaping, texts that fill their
  // fields up to the closing zero byte together with negative positions, and a last record without
  // a kind, which is shown as close.
  std::string bytes = record("d/JOB.jcl", 1, 1, 1, 1, 0, "JOB.jcl", 63539, 0) +
                      record("", 1, 1, 1, 2, 0, "NO PROC", 63526, 0) +
                      record("d/q\"\\\x01\xC3\xA9\xFF.jcl", 14, 2, 17, 3, 11041999, "", 0, 0) +
                      record(std::string(159, 'N'), -1, -1, 5, 4, 0, std::string(63, 'M'), 63525, 63710) +
                      record("d/JOB.jcl", 1, 3, 1, 5, 0, "", 0, 0);
  testutil::writeFile(dir / "t.map", bytes);

  auto text = cli({"map", dir / "t.map"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The longest texts the fields hold, each with its terminating zero byte.
  const std::string n160(159, 'N'), m64(63, 'M');
  // Simple texts stand bare, while empty ones and those with blanks or special bytes are quoted.
  // The valid UTF-8 pair C3 A9 is printed as it is, but the control byte 01 and the lone FF become
  // escapes.
  EXPECT_EQ(text.out,
            "open     src=1,1        text=1,1         name=d/JOB.jcl member=JOB.jcl sourceKind=63539 blockKind=0 libraryMark=0\n"
            "open     src=1,1        text=1,2         name=\"\" member=\"NO PROC\" sourceKind=63526 blockKind=0 libraryMark=0\n"
            "position src=14,2       text=17,3        name=\"d/q\\\"\\\\\\x01\xC3\xA9\\xFF.jcl\" member=\"\" sourceKind=0 blockKind=0 libraryMark=11041999\n"
            "open     src=-1,-1      text=5,4         name=" + n160 + " member=" + m64 + " sourceKind=63525 blockKind=63710 libraryMark=0\n"
            "close    src=1,3        text=1,5         name=d/JOB.jcl member=\"\" sourceKind=0 blockKind=0 libraryMark=0\n");

  auto json = cli({"map", dir / "t.map", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"name\":\"d/q\\\"\\\\\\u0001\xC3\xA9\\u00FF.jcl\""), std::string::npos) << json.out;
  std::vector<JsonObject> objects;
  ASSERT_TRUE(JsonReader(json.out).array(&objects)) << json.out;
  ASSERT_EQ(objects.size(), 5u);
  EXPECT_EQ(objects[1]["kind"].text, "open");
  EXPECT_EQ(objects[1]["name"].text, "");
  EXPECT_EQ(objects[2]["kind"].text, "position");
  EXPECT_EQ(objects[2]["libraryMark"].text, "11041999");
  // The bytes were stored as an unsigned pattern, so this fails if the column is printed as
  // 4294967295.
  EXPECT_EQ(objects[3]["sourceColumn"].text, "-1");
  EXPECT_EQ(objects[3]["name"].text, n160);
  EXPECT_EQ(objects[3]["blockKind"].text, "63710");
  EXPECT_EQ(objects[4]["kind"].text, "close");
}

TEST(CliMap, EmptyMapAndFilesThatAreNoLineMap) {
  TempDir dir;
  testutil::writeFile(dir / "empty.map", "");
  // 300 bytes are one whole record and 44 more. The size alone condemns the file, and the record
  // that would fit is not printed.
  testutil::writeFile(dir / "odd.map", std::string(300, '\0'));
  // Zero records are a valid map, since 0 is a multiple of 256: an empty array as JSON and no text
  // at all otherwise.
  EXPECT_EQ(cli({"map", dir / "empty.map", "--json"}).out, "[]\n");
  EXPECT_EQ(cli({"map", dir / "empty.map"}).out, "");
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir / "odd.map", "prejcl: " + (dir / "odd.map") + ": size 300 is not a multiple of 256 bytes: not a line map\n"},
      {dir / "none.map", "prejcl: " + (dir / "none.map") + ": no such file\n"},
      {dir.path(), "prejcl: " + dir.path() + ": is a directory\n"},
  };
  for (const auto &c : cases) {
    // The empty string stands for a run without the option and is not passed on. With --json too,
    // a failure must leave standard output empty, without the start of an array.
    for (const char *json : {"", "--json"}) {
      std::vector<std::string> args = {"map", c.path};
      if (*json) args.push_back(json);
      auto r = cli(args);
      EXPECT_EQ(r.status, 1) << c.path;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.message);
    }
  }
}

}  // namespace
