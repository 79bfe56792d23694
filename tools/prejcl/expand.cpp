// The expand command.  The library tells only success or failure, so the command checks the
// job member before the run and, after a failed run, the files the run had to write, and
// names the file and the reason.  Members that were not found are read from the line map.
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

#include <string>

#include "mapfile.h"
#include "prejcl/host/host.h"
#include "prejcl/prejcl.h"

namespace {

constexpr uint32_t kSourceIndex = 1;  // the one source of a command-line run
constexpr long kSettingSelectId = 65097;
constexpr long kSettingProcWithoutProc = 65146;
constexpr long kSettingNullEndsMember = 65147;
constexpr long kSettingNationalChars = 65148;
constexpr size_t kTempPathSize = 4096;
constexpr int kTempMax = 2;

void say(const std::string &message) {
  std::string line = "prejcl: " + message + "\n";
  fputs(line.c_str(), stderr);
}

// Temporary files of the run, removed at every way out, by a signal too.
char tempPaths[kTempMax][kTempPathSize];
volatile sig_atomic_t tempCount = 0;

void removeTemps() {
  for (int i = 0; i < tempCount; ++i)
    if (tempPaths[i][0]) unlink(tempPaths[i]);
}

extern "C" void onSignal(int sig) {
  removeTemps();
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

bool writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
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
    if (!writeAll(STDOUT_FILENO, buf, static_cast<size_t>(n))) {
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

// The warnings of the line map: an opening record without a path is a member not found.
std::string warnMissing(const std::string &mapPath) {
  std::string error;
  std::string warnings;
  MAPFILE_read(
      mapPath,
      [&](const maprecord &r, bool) {
        if (!r.name.empty() || r.memberName.empty()) return true;
        if (r.sourceKind == kMapKindProc)
          warnings += "prejcl: warning: procedure " + shown(r.memberName) + " not found\n";
        else if (r.sourceKind == kMapKindInclude)
          warnings += "prejcl: warning: INCLUDE member " + shown(r.memberName) + " not found\n";
        return true;
      },
      &error);
  if (!error.empty()) return error;
  fputs(warnings.c_str(), stderr);
  return "";
}

}  // namespace

int EXPAND_run(const expandopts &o) {
  if (std::string why = jobProblem(o.job); !why.empty()) {
    say(o.job + ": " + why);
    return 1;
  }
  for (const std::string *out : {&o.text, &o.map}) {
    if (!out->empty() && sameFile(*out, o.job)) {
      say(*out + ": is the job member itself; it is not overwritten");
      return 1;
    }
  }
  if (!o.text.empty() && (o.text == o.map || sameFile(o.text, o.map))) {
    say(o.text + ": named for both the text and the line map");
    return 1;
  }
  for (const std::string &dir : o.libs)
    if (!isDirectory(dir)) say("warning: " + dir + ": no such directory (-L)");
  if (!o.base.empty() && !isDirectory(o.base))
    say("warning: " + o.base + ": no such directory (-B)");

  tempfiles temps;
  std::string error;
  std::string textPath = o.text.empty() ? makeTemp("text", &error) : o.text;
  std::string mapPath = textPath.empty() || !o.map.empty() ? o.map : makeTemp("map", &error);
  if (textPath.empty() || mapPath.empty()) {
    say(error);
    return 1;
  }

  dbview *view = DBVIEW_new();
  bool ready = view != nullptr;
  if (ready && !o.base.empty()) ready = DBVIEW_setBaseDir(view, o.base.c_str()) == 1;
  for (const std::string &dir : o.libs) {
    // The host takes a relative directory from the base directory; here it means the
    // current directory.
    std::string d = o.base.empty() ? dir : fromCwd(dir);
    if (ready) ready = DBVIEW_addSearchDir(view, d.c_str()) == 1;
  }
  auto set = [&](bool on, long id, long value) {
    if (ready && on) ready = DBVIEW_setSetting(view, kSourceIndex, id, value) == 1;
  };
  set(o.hasSelectId, kSettingSelectId, o.selectId);
  set(o.procWithoutProc, kSettingProcWithoutProc, 1);
  set(o.nullEndsMember, kSettingNullEndsMember, 1);
  set(o.nationalChars, kSettingNationalChars, 1);
  if (!ready) {
    DBVIEW_free(view);
    say("out of memory");
    return 1;
  }
  int32_t result = PREJCL_JCL(view, kSourceIndex, o.job.c_str(), textPath.c_str(), mapPath.c_str());
  DBVIEW_free(view);

  // A line map that is a plain file is read back for the warnings; the run has not made
  // its line map when there is none to read.
  struct stat st;
  bool mapIsFile = stat(mapPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  bool mapMissing = result == 1 && stat(mapPath.c_str(), &st) != 0;
  if (result != 1 || mapMissing) {
    if (std::string why = jobProblem(o.job); !why.empty()) {
      say(o.job + ": " + why);
    } else if (std::string why = result != 1 ? outputProblem(textPath) : ""; !why.empty()) {
      say("cannot write " + textPath + ": " + why);
    } else if (std::string why = outputProblem(mapPath); !why.empty()) {
      say("cannot write " + mapPath + ": " + why);
    } else if (mapMissing) {
      say("cannot write " + mapPath + ": the line map was not made");
    } else {
      say(o.job + ": the expansion failed (out of memory, or a file could not be written whole)");
    }
    return 1;
  }

  if (o.text.empty()) {
    if (std::string why = copyToStdout(textPath); !why.empty()) {
      say(why);
      return 1;
    }
  }
  if (mapIsFile) {
    if (std::string why = warnMissing(mapPath); !why.empty()) {
      say("warning: " + why);
    }
  }
  return 0;
}
