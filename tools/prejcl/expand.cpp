// The expand command.  The library tells success or failure and, through the view's handler,
// its diagnostics; the command checks the job member before the run and, after a failed run,
// the files the run had to write, and names the file and the reason.
#include "expand.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fileio.h"
#include "mapfile.h"
#include "report.h"
#include "prejcl/host/host.h"
#include "prejcl/prejcl.h"

namespace {

constexpr uint32_t kSourceIndex = 1;  // the one source of a command-line run
constexpr size_t kTempPathSize = 4096;
constexpr int kTempMax = 3;  // text, map, and the job read from standard input

// Where the messages of the run on this thread go: standard error, or the text that a run
// on a thread of the batch keeps (expandopts::messages).
thread_local std::string *messages = nullptr;

void emit(const std::string &text) {
  if (messages != nullptr)
    messages->append(text);
  else
    fputs(text.c_str(), stderr);
}

void say(const std::string &message) { emit("prejcl: " + message + "\n"); }

// Temporary files of the run, removed at every way out, by a signal too.
char tempPaths[kTempMax][kTempPathSize];
volatile sig_atomic_t tempCount = 0;

void removeTemps() {
  for (int i = 0; i < tempCount; ++i)
    if (tempPaths[i][0]) unlink(tempPaths[i]);
}

extern "C" void onSignal(int sig) {
  removeTemps();
  OSFILE_removeTemps();
  signal(sig, SIG_DFL);
  raise(sig);
}

void catchSignals() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, onSignal);
}

struct tempfiles {
  ~tempfiles() {
    if (tempCount == 0) return;
    removeTemps();
    for (int i = 0; i < tempCount; ++i) tempPaths[i][0] = '\0';
    tempCount = 0;
  }
};

// Makes a private temporary file in $TMPDIR (or /tmp); its path, or empty with the reason.
std::string makeTemp(const char *what, std::string *error) {
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  std::string path = std::string(dir) + "/prejcl-" + what + "-XXXXXX";
  if (path.size() >= kTempPathSize || tempCount >= kTempMax) {
    *error = "cannot make a temporary file in " + std::string(dir) + ": path too long";
    return "";
  }
  catchSignals();
  char *slot = tempPaths[tempCount];
  memcpy(slot, path.c_str(), path.size() + 1);
  int fd = mkstemp(slot);
  if (fd < 0) {
    *error = "cannot make a temporary file in " + std::string(dir) + ": " + strerror(errno);
    slot[0] = '\0';
    return "";
  }
  close(fd);
  tempCount = tempCount + 1;
  return slot;
}

// Why the job member cannot be read; empty when it can.
std::string jobProblem(const std::string &job) {
  struct stat st;
  if (stat(job.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size > COREAPI_MEMBER_MAX)
    return "larger than " + std::to_string(COREAPI_MEMBER_MAX >> 20) + " MiB; it is not read";
  int fd = open(job.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  close(fd);
  return "";
}

// Why a file that the run had to write could not be created or written; empty when no
// reason shows.  Nothing is truncated: an existing file is opened for appending, and a
// device is tried with a write of no bytes.
std::string outputProblem(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return strerror(EISDIR);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return strerror(errno);
    close(fd);
    unlink(path.c_str());
    return "";
  }
  if (fd < 0) return strerror(errno);
  std::string reason;
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (write(fd, "", 0) < 0) reason = strerror(errno);
  } else {
    struct statvfs vfs;
    if (fstatvfs(fd, &vfs) == 0 && vfs.f_bavail == 0) reason = strerror(ENOSPC);
  }
  close(fd);
  return reason;
}

bool sameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string_view baseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

bool isDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Relative directories taken from the current directory, as a person means them.
std::string fromCwd(const std::string &dir) {
  if (dir.empty() || dir[0] == '/') return dir;
  char cwd[kTempPathSize];
  if (getcwd(cwd, sizeof cwd) == nullptr) return dir;
  return std::string(cwd) + "/" + dir;
}

// Copies the file at path to standard output; the reason on failure.
std::string copyToStdout(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read " + path + ": " + strerror(errno);
  char buf[64 * 1024];
  std::string reason;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = "cannot read " + path + ": " + strerror(errno);
      break;
    }
    if (n == 0) break;
    if (!FILEIO_writeAll(STDOUT_FILENO, buf, static_cast<size_t>(n))) {
      reason = std::string("cannot write standard output: ") + strerror(errno);
      break;
    }
  }
  close(fd);
  return reason;
}

// Text of a member name for a message: control bytes shown as \xNN.
std::string shown(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- Diagnostics ---------------------------------------------------------------------------
//
// The library tells what a person must know of the run (prejcl/prejcl.h); each is printed
// as "PATH:LINE: warning: MESSAGE" (or as a JSON line), with the directories searched for a
// member as the library searched them.  The -L directories are shown as they were given.

// One warning as it is printed: a diagnostic of the run, or one of the command itself (kind
// "option" or "profile", without a place).
struct warning {
  std::string kind;
  std::string message;
  std::string path;
  uint32_t line = 0;
  uint32_t column = 0;
  std::string name;
  int32_t memberKind = 0;
  std::string found;
  std::vector<std::string> searched, unmapped;
};

std::string joined(const std::vector<std::string> &list) {
  std::string out;
  for (const std::string &s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The compiler-style line of a warning, without its line end.
// The SGR sequences of gcc's colours for a warning's place and its "warning:" word: the
// defaults, or those GCC_COLORS sets ("warning=01;35:locus=01"; set but empty: none).
struct colours {
  std::string locus = "01", warning = "01;35";
};

colours gccColours() {
  colours c;
  const char *setting = getenv("GCC_COLORS");
  if (setting == nullptr) return c;
  c.locus.clear();
  c.warning.clear();
  std::string s = setting;
  for (size_t at = 0; at <= s.size();) {
    size_t end = s.find(':', at);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(at, end - at);
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    // Only digits and semicolons: nothing else reaches the terminal.
    if (value.find_first_not_of("0123456789;") != std::string::npos) value.clear();
    if (key == "locus") c.locus = value;
    if (key == "warning") c.warning = value;
    at = end + 1;
  }
  return c;
}

std::string painted(const std::string &text, const std::string &sgr) {
  return sgr.empty() ? text : "\033[" + sgr + "m\033[K" + text + "\033[m\033[K";
}

std::string textOf(const warning &w, const colours *paint = nullptr) {
  std::string locus = w.path.empty() ? "prejcl:" : shown(w.path) + ":" + std::to_string(w.line) + ":";
  std::string text = paint ? painted(locus, paint->locus) + " " + painted("warning:", paint->warning) + " "
                           : locus + " warning: ";
  text += w.message;
  if (w.kind == "member-not-found") {
    text += w.searched.empty() ? " (no library searched: name one with -L DIR)"
                               : " (searched: " + joined(w.searched) + ")";
    if (!w.unmapped.empty()) text += "; DSNDIR.MAP has no directory for JCLLIB " + joined(w.unmapped);
  }
  return text;
}

std::string jsonList(const std::vector<std::string> &list) {
  std::string out = "[";
  for (const std::string &s : list) out += (out.size() > 1 ? "," : "") + MAPFILE_jsonString(s);
  return out + "]";
}

// The JSON line of a warning, without its line end.
std::string jsonOf(const warning &w) {
  std::string out = "{\"kind\":" + MAPFILE_jsonString(w.kind) + ",\"message\":" + MAPFILE_jsonString(w.message);
  out += ",\"path\":" + MAPFILE_jsonString(w.path) + ",\"line\":" + std::to_string(w.line) +
         ",\"column\":" + std::to_string(w.column) + ",\"name\":" + MAPFILE_jsonString(w.name);
  if (w.memberKind != 0) {
    out += ",\"member_kind\":";
    out += MAPFILE_jsonString(w.memberKind == PREJCL_KIND_PROC ? PREJCL_KIND_PROC_NAME : PREJCL_KIND_INCLUDE_NAME);
    out += ",\"found\":" + MAPFILE_jsonString(w.found) + ",\"searched\":" + jsonList(w.searched) +
           ",\"unmapped\":" + jsonList(w.unmapped);
  }
  return out + "}";
}

// What the handler of the view collects: the run's diagnostics, each shown as the user
// would write it.
struct collector {
  std::vector<warning> warnings;
  std::vector<std::pair<std::string, std::string>> libs;  // a -L directory as searched, as given
};

extern "C" void collect(void *context, const prejcl_diagnostic *d) {
  auto *c = static_cast<collector *>(context);
  try {
    warning w;
    w.kind = d->kindName;
    w.message = d->message;
    w.path = d->path;
    w.line = d->line;
    w.column = d->column;
    w.name = d->name;
    w.memberKind = d->memberKind;
    w.found = d->found;
    for (int32_t i = 0; i < d->searchedCount; ++i) {
      std::string dir = d->searched[i];
      for (const auto &[searched, given] : c->libs)
        if (searched == dir) {
          dir = given;
          break;
        }
      w.searched.push_back(shown(dir));
    }
    for (int32_t i = 0; i < d->unmappedCount; ++i) w.unmapped.push_back(shown(d->unmapped[i]));
    c->warnings.push_back(std::move(w));
  } catch (...) {
    // Without memory the diagnostic is not kept; the run goes on.
  }
}

// The outputs of a run, each with what it is called in messages.
struct output {
  const std::string *path;
  const char *what;
};

// Why the outputs cannot be written as named, checked before anything is opened for
// writing; empty when they can.  An output is a plain file (or none yet) or a character
// device; no two name one file, and none replaces a file the run reads or may read.
std::string outputsProblem(const expandopts &o) {
  std::vector<output> outs;
  for (output out : {output{&o.text, "the text"}, output{&o.map, "the line map"}, output{&o.html, "the report"}})
    if (!out.path->empty()) outs.push_back(out);
  for (const std::string &g : o.guard) outs.push_back({&g, "an output"});
  // A name with nothing at it is a file yet to be made there.
  auto knownAbsent = [&](const output &out) { return o.outputsAbsent && (out.path == &o.text || out.path == &o.map); };
  for (const output &out : outs) {
    if (knownAbsent(out)) continue;
    long kind = OSFILE_targetKind(out.path->c_str());
    if (kind == OSFILE_TARGET_DIRECTORY) return "cannot write " + *out.path + ": " + strerror(EISDIR);
    if (kind == OSFILE_TARGET_OTHER)
      return *out.path + ": not a regular file or character device; it is not written";
  }
  // A device may take the report beside another output; the library refuses one target for
  // the text and the line map, a device too.
  auto bothToLibrary = [&](size_t i, size_t k) { return outs[i].path == &o.text && outs[k].path == &o.map; };
  // A file yet to be made is another than any other name's but one of the same file name.
  auto distinct = [&](size_t i, size_t k) {
    return (knownAbsent(outs[i]) || knownAbsent(outs[k])) &&
           baseName(*outs[i].path) != baseName(*outs[k].path);
  };
  for (size_t i = 0; i < outs.size(); ++i)
    for (size_t k = i + 1; k < outs.size(); ++k)
      if (!distinct(i, k) &&
          (bothToLibrary(i, k) || OSFILE_targetKind(outs[i].path->c_str()) != OSFILE_TARGET_DEVICE) &&
          OSFILE_sameTarget(outs[i].path->c_str(), outs[k].path->c_str()) == 1)
        return outs[k].path == &o.html
                   ? *outs[k].path + ": named for both the report and " + outs[i].what
                   : *outs[i].path + ": named for both " + outs[i].what + " and " + outs[k].what;
  return "";
}

// The inputs the run will or may read, as far as they are known before it: the job member,
// the profile files and the -L libraries.
void noteKnownInputs(const expandopts &o) {
  OSFILE_beginInputs();
  OSFILE_noteInput(o.job.c_str(), 0);
  if (!o.base.empty()) {
    std::string base = o.base + (o.base.back() == '/' ? "" : "/");
    for (const char *profile : {"SYMBOLIC.INI", "DSNDIR.MAP"}) OSFILE_noteInput((base + profile).c_str(), 0);
  }
  for (const std::string &dir : o.libs) OSFILE_noteInput(fromCwd(dir).c_str(), 1);
}

// The message for an output that would replace an input of the run; empty when none does.
std::string inputClash(const expandopts &o, bool before = false) {
  char input[kTempPathSize];
  for (const std::string *out : {&o.text, &o.map, &o.html}) {
    // A file yet to be made replaces nothing.
    if (before && o.outputsAbsent && out != &o.html) continue;
    if (out->empty() || OSFILE_inputNamed(out->c_str(), input, sizeof input) != 1) continue;
    if (sameFile(*out, o.job)) return *out + ": is the job member itself; it is not overwritten";
    return *out + ": is " + input + ", which the run reads or may read; it is not overwritten";
  }
  for (const std::string &out : o.guard)
    if (OSFILE_inputNamed(out.c_str(), input, sizeof input) == 1)
      return out + ": is " + input + ", which the run reads or may read; it is not overwritten";
  return "";
}

}  // namespace

std::string EXPAND_outputsProblem(const expandopts &o) {
  if (std::string why = outputsProblem(o); !why.empty()) return why;
  noteKnownInputs(o);
  return inputClash(o, true);
}

namespace {

int expandRun(const expandopts &o);

// The messages of a run go where expandopts::messages says for as long as it lasts.
struct messagesto {
  explicit messagesto(std::string *to) : before(messages) { messages = to; }
  ~messagesto() { messages = before; }
  std::string *before;
};

}  // namespace

// Copies standard input to the file at path; the reason on failure.
std::string copyStdinTo(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return "cannot write " + path + ": " + strerror(errno);
  char buf[64 * 1024];
  std::string reason;
  long long total = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::string("cannot read standard input: ") + strerror(errno);
      break;
    }
    if (n == 0) break;
    total += n;
    if (total > COREAPI_MEMBER_MAX) {
      reason = "-: standard input is larger than " + std::to_string(COREAPI_MEMBER_MAX >> 20) +
               " MiB; it is not read";
      break;
    }
    if (!FILEIO_writeAll(fd, buf, static_cast<size_t>(n))) {
      reason = "cannot write " + path + ": " + strerror(errno);
      break;
    }
  }
  if (close(fd) != 0 && reason.empty()) reason = "cannot write " + path + ": " + strerror(errno);
  return reason;
}

int EXPAND_run(const expandopts &o) {
  messagesto to(o.messages);
  if (!o.jobOnStdin) return expandRun(o);
  // Standard input as the job member: copied to a temporary file that the run reads (the
  // library reads plain files only), which the messages call "-".
  tempfiles temps;
  std::string error;
  std::string copy = makeTemp("stdin", &error);
  if (copy.empty()) {
    say(error);
    return 1;
  }
  if (std::string why = copyStdinTo(copy); !why.empty()) {
    say(why);
    return 1;
  }
  expandopts e = o;
  e.job = copy;
  e.jobOnStdin = false;
  e.jobName = "-";
  return expandRun(e);
}

namespace {

int expandRun(const expandopts &o) {
  const std::string &jobName = o.jobName.empty() ? o.job : o.jobName;
  if (std::string why = jobProblem(o.job); !why.empty()) {
    say(jobName + ": " + why);
    return 1;
  }
  if (std::string why = EXPAND_outputsProblem(o); !why.empty()) {
    say(why);
    return 1;
  }
  // A run on a thread of the batch leaves the signals to the batch.
  if (o.messages == nullptr) catchSignals();
  // Warnings go to standard error as they arise (unless --quiet); --werror makes any of them
  // fail the run once every file is written.
  std::vector<std::string> warnings;
  const colours paint = gccColours();
  auto show = [&](warning w) {
    if (!o.jobName.empty() && w.path == o.job) w.path = o.jobName;
    std::string line = textOf(w);
    warnings.push_back(line);
    if (!o.quiet) emit((o.jsonDiagnostics ? jsonOf(w) : o.color ? textOf(w, &paint) : line) + "\n");
  };
  auto warn = [&](const std::string &kind, const std::string &message) {
    warning w;
    w.kind = kind;
    w.message = message;
    show(w);
  };
  auto told = [&](const std::string &dir) {
    return std::find(o.checkedDirs.begin(), o.checkedDirs.end(), dir) != o.checkedDirs.end();
  };
  for (const std::string &dir : o.libs)
    if (!told(dir) && !isDirectory(dir)) warn("option", shown(dir) + ": no such directory (-L)");
  if (!o.base.empty() && !told(o.base) && !isDirectory(o.base))
    warn("option", shown(o.base) + ": no such directory (-B)");
  // A profile file that is not read is told: the run goes on as without it.
  if (!o.base.empty()) {
    for (const char *profile : {"SYMBOLIC.INI", "DSNDIR.MAP"}) {
      std::string path = o.base + (o.base.back() == '/' ? "" : "/") + profile;
      long state = PROFILE_state(path.c_str());
      if (state == PROFILE_NOT_REGULAR)
        warn("profile", shown(path) + ": not a regular file; it is not used");
      else if (state == PROFILE_TOO_LARGE)
        warn("profile", shown(path) + ": larger than " + std::to_string(PROFILE_SIZE_MAX >> 20) +
                            " MiB; it is not used");
      else if (state == PROFILE_UNREADABLE)
        warn("profile", shown(path) + ": cannot be read; it is not used");
    }
  }

  tempfiles temps;
  std::string error;
  std::string textPath = o.text.empty() ? makeTemp("text", &error) : o.text;
  // Quiet, the warnings are wanted only to fail the run (--werror) or for the report; they come
  // from the run itself, so a line map is made only for -m or the report.
  bool wantWarnings = !o.quiet || o.werror || !o.html.empty();
  bool wantMap = !o.map.empty() || !o.html.empty();
  std::string mapPath = textPath.empty() || !o.map.empty() || !wantMap ? o.map : makeTemp("map", &error);
  if (textPath.empty() || (wantMap && mapPath.empty())) {
    say(error);
    return 1;
  }

  dbview *view = DBVIEW_new();
  collector diagnostics;
  bool ready = view != nullptr && (!wantWarnings || DBVIEW_setDiagnosticHandler(view, collect, &diagnostics) == 1);
  if (ready && !o.base.empty()) ready = DBVIEW_setBaseDir(view, o.base.c_str()) == 1;
  for (const std::string &dir : o.libs) {
    // The host takes a relative directory from the base directory; here it means the
    // current directory.
    std::string d = o.base.empty() ? dir : fromCwd(dir);
    if (ready) ready = DBVIEW_addSearchDir(view, d.c_str()) == 1;
    char searched[kTempPathSize];
    if (ready && APPFILE_libraryDir(view, d.c_str(), searched, sizeof searched) == 1)
      diagnostics.libs.emplace_back(searched, dir);
  }
  auto set = [&](bool on, long id, long value) {
    if (ready && on) ready = DBVIEW_setSetting(view, kSourceIndex, id, value) == 1;
  };
  set(o.hasSelectId, PREJCL_SETTING_SELECT_ID, o.selectId);
  set(o.procWithoutProc, PREJCL_SETTING_PROC_WITHOUT_PROC, 1);
  set(o.nullEndsMember, PREJCL_SETTING_NULL_ENDS_MEMBER, 1);
  set(o.nationalChars, PREJCL_SETTING_NATIONAL_CHARS, 1);
  set(o.systemRules, PREJCL_SETTING_SYSTEM_RULES, 1);
  if (!ready) {
    DBVIEW_free(view);
    say("out of memory");
    return 1;
  }
  int32_t result =
      PREJCL_JCL(view, kSourceIndex, o.job.c_str(), textPath.c_str(), wantMap ? mapPath.c_str() : nullptr);
  DBVIEW_free(view);

  // A line map that is a plain file is read back for the report; the run has not made its
  // line map when there is none to read.
  struct stat st;
  bool mapFound = wantMap && stat(mapPath.c_str(), &st) == 0;
  bool mapIsFile = mapFound && S_ISREG(st.st_mode);
  bool mapMissing = wantMap && result == 1 && !mapFound;
  if (result != 1 || mapMissing) {
    char failed[kTempPathSize];
    long err = OSFILE_failure(failed, sizeof failed);
    // A file the run could not write, by the name the user knows it by.
    auto named = [&](const std::string &path) {
      if (o.text.empty() && path == textPath) return std::string("standard output");
      if (!o.textShown.empty() && path == textPath) return o.textShown;
      if (!o.mapShown.empty() && path == mapPath) return o.mapShown;
      return path;
    };
    if (std::string why = jobProblem(o.job); !why.empty()) {
      say(jobName + ": " + why);
    } else if (std::string clash = inputClash(o); !clash.empty()) {
      say(clash);
    } else if (err != 0 && failed[0] != '\0') {
      // The write that failed tells the reason, whatever the disk looks like now.
      say("cannot write " + named(failed) + ": " + strerror(static_cast<int>(err)));
    } else if (std::string why = result != 1 ? outputProblem(textPath) : ""; !why.empty()) {
      say("cannot write " + named(textPath) + ": " + why);
    } else if (std::string why = wantMap ? outputProblem(mapPath) : ""; !why.empty()) {
      say("cannot write " + named(mapPath) + ": " + why);
    } else if (mapMissing) {
      say("cannot write " + named(mapPath) + ": the line map was not made");
    } else {
      say(jobName + ": the expansion failed (out of memory, or a file could not be written whole)");
    }
    return 1;
  }

  if (o.text.empty()) {
    if (std::string why = copyToStdout(textPath); !why.empty()) {
      say(why);
      return 1;
    }
  }
  for (const warning &w : diagnostics.warnings) show(w);
  // The run has read what it read: no output of it may replace any of that.
  if (std::string clash = inputClash(o); !clash.empty()) {
    say(clash);
    return 1;
  }
  if (!o.html.empty()) {
    if (!mapIsFile) {
      say("cannot write " + o.html + ": the line map " + mapPath + " is no plain file to read back");
      return 1;
    }
    ReportJob job;
    job.jobPath = o.job;
    job.textPath = textPath;
    job.mapPath = mapPath;
    job.textName = o.text.empty() ? "(standard output)" : o.text;
    job.mapName = o.map.empty() ? "(not kept)" : o.map;
    for (const std::string &line : warnings)
      job.warnings.push_back(line.rfind("prejcl: ", 0) == 0 ? line.substr(strlen("prejcl: ")) : line);
    if (std::string why; !writeHtmlReport(job, o.html, &why)) {
      say(why);
      return 1;
    }
  }
  return o.werror && !warnings.empty() ? 1 : 0;
}

}  // namespace
