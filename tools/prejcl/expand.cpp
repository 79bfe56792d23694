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

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapfile.h"
#include "members.h"
#include "report.h"
#include "prejcl/host/host.h"
#include "prejcl/prejcl.h"

namespace {

constexpr uint32_t kSourceIndex = 1;  // the one source of a command-line run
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

// ---- Members not found -------------------------------------------------------------------
//
// An opening record without a path is a member not found.  The statement that called it is
// the line written in its place: the record that follows, at the same text line (or the one
// before it there).  The directories searched are those of the JCLLIB statements written
// before that line, as DSNDIR.MAP maps them, then the -L libraries.

constexpr size_t kWorkMax = 4096;     // a JCLLIB statement as the expander reads it
constexpr size_t kContinueColumn = 71;
constexpr size_t kOperandColumn = 16;
constexpr size_t kFirstFieldColumn = 2;
constexpr size_t kDsnMax = 44;
constexpr size_t kQualifierMax = 8;

struct notfound {
  std::string name;
  uint16_t kind = 0;
  uint32_t textLine = 0;
  std::string where;  // "path:line", or empty when the map does not tell
  missingmember run;  // what the map tells of the run up to its record
};

// Counts of the members opened, by kind, as the line map's opening records tell them.
struct openings {
  uint32_t opened = 0;
  uint32_t reopened = 0;  // of a member name opened before
};

struct jcllibitem {
  uint32_t textLine;  // where its statement begins
  std::string dsn;
  std::string dir;    // empty: DSNDIR.MAP has no directory for it
};

std::string placeOf(const maprecord &r) {
  return shown(r.name) + ":" + std::to_string(r.sourceLine);
}

bool dsnChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '#' || c == '$' || c == '-';
}

bool isDataSetName(const std::string &dsn) {
  if (dsn.empty() || dsn.size() > kDsnMax) return false;
  size_t qualifier = 0;
  for (char c : dsn) {
    if (c == '.') {
      if (qualifier == 0) return false;
      qualifier = 0;
    } else if (!dsnChar(c) || ++qualifier > kQualifierMax) {
      return false;
    }
  }
  return qualifier > 0;
}

// The directory DSNDIR.MAP gives for a data-set name, as the member search takes it;
// empty when it gives none.
std::string mapDsn(const std::string &base, const std::string &mapPath, const std::string &dsn) {
  std::string dir;
  char buf[kWorkMax];
  if (GetPrivateProfileIntA("DSNMAP", "USEBASE", 0, mapPath.c_str()) == 1) {
    GetPrivateProfileStringA("DSNBASE", "BASEDIR", "NONE", buf, 256, mapPath.c_str());
    if (strcmp(buf, "NONE") == 0 || !isDataSetName(dsn)) return "";
    dir = std::string(buf) + dsn;
  } else {
    GetPrivateProfileStringA("DSNMAP", dsn.c_str(), "NONE", buf, sizeof buf, mapPath.c_str());
    if (strcmp(buf, "NONE") == 0) return "";
    dir = buf;
  }
  for (char &c : dir)
    if (c == '\\') c = '/';
  if (dir.empty()) return base;
  if (dir[0] != '/') dir = base + (base.back() == '/' ? "" : "/") + dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The data-set names of the JCLLIB statement at lines[i] and the lines that continue it,
// read as the expander reads them: ORDER=name or ORDER=(name,...), names perhaps quoted,
// continued after a comma at the end of a line or at column 72.
std::vector<std::string> jcllibNames(const std::vector<std::string> &lines, size_t i) {
  std::vector<std::string> names;
  std::string work = lines[i].substr(0, kWorkMax - 1);
  size_t order = work.find("ORDER");
  if (order == std::string::npos) return names;
  size_t pos = std::min(order + strlen("ORDER="), work.size());
  size_t column = pos, itemStart = pos;
  bool quoted = false, columnTakes = true;
  auto item = [&](size_t end) {
    if (end > itemStart) names.push_back(work.substr(itemStart, end - itemStart));
  };
  auto splice = [&](const std::string &text) {
    work.resize(pos);
    work += text.substr(0, kWorkMax - 1 - std::min(pos, kWorkMax - 1));
  };
  auto at = [&](size_t k) { return k < work.size() ? work[k] : '\0'; };
  for (;;) {
    if (column == kContinueColumn && at(pos) != '\0') {
      if (++i >= lines.size()) break;
      const std::string &line = lines[i];
      bool fieldBlank = true;
      for (size_t k = kFirstFieldColumn; k < kOperandColumn && k < line.size() && fieldBlank; ++k)
        fieldBlank = line[k] == ' ';
      if (fieldBlank && columnTakes) {
        splice(line.size() > kOperandColumn ? line.substr(kOperandColumn) : "");
        column = kOperandColumn;
      } else {
        columnTakes = false;
      }
    }
    char c = at(pos);
    if (c == '\'') {
      if (quoted) item(pos);
      ++pos, ++column;
      itemStart = pos;
      quoted = !quoted;
    } else if (c == '(') {
      ++pos, ++column;
      itemStart = pos;
    } else if (c == ',') {
      item(pos);
      ++pos, ++column;
      itemStart = pos;
      if (at(pos) == '\0' || at(pos) == ' ') {
        if (++i >= lines.size()) break;
        const std::string &line = lines[i];
        size_t from = std::min(kFirstFieldColumn, line.size());
        while (from < line.size() && line[from] == ' ') ++from;
        splice(line.substr(from));
        column = from;
      }
    } else if (c == '\0' || c == ' ' || c == ')') {
      item(pos);
      break;
    } else {
      ++pos, ++column;
    }
  }
  return names;
}

// Reads the text file into lines without their line ends.
bool readLines(const std::string &path, std::vector<std::string> *lines) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string line;
  int c;
  while ((c = getc(f)) != EOF) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines->push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines->push_back(line);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// The JCLLIB libraries of the run, in the order the expander met them.  Only lines of the
// job member and of INCLUDE members (read through it) are JCLLIB statements to it, and
// only when DSNDIR.MAP was there.
std::vector<jcllibitem> jcllibLibraries(const expandopts &o, const std::string &textPath,
                                        const std::vector<bool> &topLines) {
  std::vector<jcllibitem> items;
  if (o.base.empty()) return items;
  std::string mapPath = o.base + (o.base.back() == '/' ? "" : "/") + "DSNDIR.MAP";
  struct stat st;
  if (stat(mapPath.c_str(), &st) != 0) return items;
  std::vector<std::string> lines;
  if (!readLines(textPath, &lines)) return items;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 >= topLines.size() || !topLines[i + 1]) continue;
    if (lines[i].find(" JCLLIB ") == std::string::npos) continue;
    for (const std::string &dsn : jcllibNames(lines, i))
      items.push_back({static_cast<uint32_t>(i + 1), dsn, mapDsn(o.base, mapPath, dsn)});
  }
  return items;
}

std::string joined(const std::vector<std::string> &list) {
  std::string out;
  for (const std::string &s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The records of a line-map file handed to visit as they stand, read through a buffer; false
// with the reason when the file cannot be read or is no line map.
bool scanRawMap(const std::string &path, const std::function<void(const unsigned char *)> &visit,
                std::string *error) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = path + ": " + (errno == ENOENT ? "no such file" : strerror(errno));
    return false;
  }
  // A small buffer, not cleared: a short map costs no more than its own bytes.
  constexpr size_t kScanRecords = 256;
  std::unique_ptr<unsigned char[]> data(new unsigned char[kScanRecords * kMapRecordSize]);
  unsigned char *buffer = data.get();
  const size_t bufferSize = kScanRecords * kMapRecordSize;
  size_t fill = 0;
  unsigned long long total = 0;
  for (;;) {
    ssize_t n = read(fd, buffer + fill, bufferSize - fill);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    total += static_cast<unsigned long long>(n);
    fill += static_cast<size_t>(n);
    size_t whole = fill - fill % kMapRecordSize;
    for (size_t at = 0; at < whole; at += kMapRecordSize) visit(buffer + at);
    memmove(buffer, buffer + whole, fill - whole);
    fill -= whole;
  }
  close(fd);
  if (total % kMapRecordSize != 0) {
    *error = path + ": size " + std::to_string(total) + " is not a multiple of " + std::to_string(kMapRecordSize) +
             " bytes: not a line map";
    return false;
  }
  return true;
}

// The warnings for the members not found, one line each without line end; the reason when
// the line map cannot be read.  The records are looked at as they stand; only those that
// name a member not found, and the ones around them, are decoded.
std::string missingWarnings(const expandopts &o, const std::string &mapPath,
                            const std::string &textPath, std::vector<std::string> *warnings,
                            std::vector<std::string> *members) {
  std::string error;
  std::vector<notfound> missing;
  std::vector<size_t> waiting;  // indexes of missing members whose call is the next record
  std::unordered_map<std::string, uint16_t> kinds;
  std::vector<bool> topLines;  // text lines that the job member or an INCLUDE member began
  unsigned char previous[kMapRecordSize] = {};
  bool hasPrevious = false;
  std::string jobPath;
  uint32_t jobLines = 0;
  openings includes, procs;
  std::set<std::pair<uint16_t, std::string>> openedNames;
  std::set<std::string> listed;  // the members already in *members
  // Records come in runs of one member: what is known of the last name looked at is kept.
  unsigned char lastName[kMapNameWidth] = {};
  bool lastKnown = false, lastTop = false, lastJob = false;
  auto u32 = [](const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  };
  auto nameOf = [](const unsigned char *p) {
    const unsigned char *end = static_cast<const unsigned char *>(memchr(p, 0, kMapNameWidth));
    return std::string(reinterpret_cast<const char *>(p), end != nullptr ? static_cast<size_t>(end - p) : kMapNameWidth);
  };
  bool ok = scanRawMap(
      mapPath,
      [&](const unsigned char *p) {
        uint16_t sourceKind = static_cast<uint16_t>(p[kMapSourceKindOffset] | p[kMapSourceKindOffset + 1] << 8);
        uint32_t textColumn = u32(p + kMapTextColumnOffset), textLine = u32(p + kMapTextLineOffset);
        if (sourceKind != 0 && p[kMapNameOffset] == 0) {
          maprecord r;
          MAPFILE_decode(p, &r);
          // Without a name only an INCLUDE statement whose name is no member name at all.
          if (r.memberName.empty() && r.sourceKind != kMapKindInclude) return;
          openings &ofKind = r.sourceKind == kMapKindProc ? procs : includes;
          notfound n{r.memberName, r.sourceKind, r.textLine, "", {}};
          if (hasPrevious) {
            maprecord before;
            MAPFILE_decode(previous, &before);
            if (!before.name.empty() && before.textLine == r.textLine) {
              n.where = placeOf(before);
              n.run.callLine = before.name == jobPath && before.sourceLine > 0 ? before.sourceLine : 0;
            }
          }
          n.run.procedure = r.sourceKind == kMapKindProc;
          n.run.openedOfKind = ofKind.opened;
          n.run.reopenedOfKind = ofKind.reopened;
          n.run.jobLines = jobLines;
          n.run.openedBefore = openedNames.count({r.sourceKind, r.memberName}) != 0;
          missing.push_back(n);
          waiting.push_back(missing.size() - 1);
          return;
        }
        if (p[kMapNameOffset] == 0) return;
        bool sameName = lastKnown && memcmp(lastName, p, kMapNameWidth) == 0;
        if (!sameName) {
          std::string name = nameOf(p);
          if (jobPath.empty()) jobPath = name;
          lastJob = name == jobPath;
        }
        if (lastJob) {
          int32_t sourceLine = static_cast<int32_t>(u32(p + kMapSourceLineOffset));
          if (sourceLine > 0) jobLines = std::max(jobLines, static_cast<uint32_t>(sourceLine));
        }
        if (sourceKind != 0) {
          maprecord r;
          MAPFILE_decode(p, &r);
          // A path that fills the name field may have been cut: it is not read back.
          bool whole = r.name.size() < kMapNameWidth - 1;
          if (whole && listed.insert(r.name).second) members->push_back(r.name);
          if (r.sourceKind != kMapKindJob) {
            openings &ofKind = r.sourceKind == kMapKindProc ? procs : includes;
            ++ofKind.opened;
            if (!openedNames.insert({r.sourceKind, r.memberName}).second) ++ofKind.reopened;
          }
        }
        if (!waiting.empty()) {
          maprecord r;
          MAPFILE_decode(p, &r);
          for (size_t k : waiting)
            if (r.textLine == missing[k].textLine && r.textColumn == 1) {
              missing[k].where = placeOf(r);
              missing[k].run.callLine = r.name == jobPath && r.sourceLine > 0 ? r.sourceLine : 0;
            }
          waiting.clear();
        }
        if (sourceKind != 0) {
          kinds.emplace(nameOf(p), sourceKind);
          sameName = false;  // the kind of the name may be new
        }
        if (!sameName) {
          memcpy(lastName, p, kMapNameWidth);
          auto kind = kinds.find(nameOf(p));
          lastTop = kind != kinds.end() && kind->second != kMapKindProc;
          lastKnown = true;
        }
        if (textColumn == 1 && lastTop) {
          if (topLines.size() <= textLine) topLines.resize(textLine + 1, false);
          topLines[textLine] = true;
        }
        memcpy(previous, p, kMapRecordSize);
        hasPrevious = true;
      },
      &error);
  if (!ok) return error.empty() ? mapPath + ": cannot be read" : error;
  if (missing.empty()) return "";

  std::vector<jcllibitem> libraries = jcllibLibraries(o, textPath, topLines);
  std::vector<std::string> textLines;
  for (notfound &n : missing) {
    if (n.name.empty()) {
      // The statement stands in the text at the record's line.
      if (textLines.empty()) readLines(textPath, &textLines);
      std::string statement = n.textLine >= 1 && n.textLine <= textLines.size() ? textLines[n.textLine - 1] : "";
      warnings->push_back((n.where.empty() ? "prejcl" : n.where) + ": warning: INCLUDE statement \"" + shown(statement) +
                          "\" names no member that can ever be found: " + kNoMemberName + "; the statement is kept");
      continue;
    }
    std::vector<std::string> searched, unmapped;
    for (const jcllibitem &l : libraries) {
      if (l.textLine >= n.textLine) break;
      if (l.dir.empty()) {
        unmapped.push_back(shown(l.dsn));
      } else if (std::find(n.run.dirs.begin(), n.run.dirs.end(), l.dir) == n.run.dirs.end()) {
        searched.push_back(shown(l.dir));
        n.run.dirs.push_back(l.dir);
      }
    }
    for (const std::string &dir : o.libs) {
      searched.push_back(shown(dir));
      n.run.dirs.push_back(dir);
    }
    std::string text = n.where.empty() ? "prejcl: warning: " : n.where + ": warning: ";
    text += n.kind == kMapKindProc ? "procedure " : "INCLUDE member ";
    n.run.name = n.name;
    n.run.job = o.job;
    if (std::string why = MEMBERS_whyNotRead(n.run); !why.empty()) {
      warnings->push_back(text + shown(n.name) + " " + shown(why) + "; the statement is kept");
      continue;
    }
    text += shown(n.name) + " not found in the search order";
    text += searched.empty() ? " (no library searched: name one with -L DIR)"
                             : " (searched: " + joined(searched) + ")";
    if (!unmapped.empty())
      text += "; DSNDIR.MAP has no directory for JCLLIB " + joined(unmapped);
    warnings->push_back(text);
  }
  return "";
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
  for (const output &out : outs) {
    long kind = OSFILE_targetKind(out.path->c_str());
    if (kind == OSFILE_TARGET_DIRECTORY) return "cannot write " + *out.path + ": " + strerror(EISDIR);
    if (kind == OSFILE_TARGET_OTHER)
      return *out.path + ": not a regular file or character device; it is not written";
  }
  for (size_t i = 0; i < outs.size(); ++i)
    for (size_t k = i + 1; k < outs.size(); ++k)
      if (OSFILE_targetKind(outs[i].path->c_str()) != OSFILE_TARGET_DEVICE &&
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
std::string inputClash(const expandopts &o) {
  char input[kTempPathSize];
  for (const std::string *out : {&o.text, &o.map, &o.html}) {
    if (out->empty() || OSFILE_inputNamed(out->c_str(), input, sizeof input) != 1) continue;
    if (sameFile(*out, o.job)) return *out + ": is the job member itself; it is not overwritten";
    return *out + ": is " + input + ", which the run reads or may read; it is not overwritten";
  }
  for (const std::string &out : o.guard)
    if (OSFILE_inputNamed(out.c_str(), input, sizeof input) == 1)
      return out + ": is " + input + ", which the run reads or may read; it is not overwritten";
  return "";
}

// The warnings for the step qualifiers of a call (--system-rules) that the expansion could
// not apply, each told by the expander in a comment line whose record in the line map is
// the place of the operand or statement:
//   "//*%% KEYWORD.STEP: NO STEP STEP IN PROCEDURE NAME", behind the expansion, for an EXEC
//   operand;
//   "//*%% STEP.DD DD: NO STEP STEP IN PROCEDURE NAME" and
//   "//*%% STEP.DD DD: STEP STEP OF PROCEDURE NAME WAS WRITTEN BEFORE IT", in front of a DD
//   statement of the caller that the expansion writes at its end.
void noStepWarnings(const std::string &mapPath, const std::string &textPath, std::vector<std::string> *warnings) {
  static const std::string kMark = "//*%% ";
  static const std::string kNoStep = ": NO STEP ";
  static const std::string kInProcedure = " IN PROCEDURE ";
  static const std::string kStep = ": STEP ";
  static const std::string kOfProcedure = " OF PROCEDURE ";
  static const std::string kWrittenBefore = " WAS WRITTEN BEFORE IT";
  static const std::string kDd = " DD";
  static const std::string kAtTheEnd = ": written at the end of the procedure";
  std::vector<std::string> lines;
  if (!readLines(textPath, &lines)) return;
  struct message {
    std::string where;  // "path:line" of the operand, empty when the map does not tell
    std::string text;
  };
  std::map<uint32_t, message> told;  // by text line
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (line.rfind(kMark, 0) != 0) continue;
    size_t colon = line.find(kNoStep, kMark.size());
    size_t in = colon == std::string::npos ? colon : line.find(kInProcedure, colon);
    size_t stepAt = line.find(kStep, kMark.size());
    size_t of = stepAt == std::string::npos ? stepAt : line.find(kOfProcedure, stepAt);
    bool before = of != std::string::npos && line.size() > kWrittenBefore.size() &&
                  line.compare(line.size() - kWrittenBefore.size(), kWrittenBefore.size(), kWrittenBefore) == 0;
    if (in == std::string::npos && !before) continue;
    size_t nameEnd = in != std::string::npos ? colon : stepAt;
    std::string operand = line.substr(kMark.size(), nameEnd - kMark.size());
    bool dd = operand.size() > kDd.size() && operand.compare(operand.size() - kDd.size(), kDd.size(), kDd) == 0;
    std::string name = dd ? operand.substr(0, operand.size() - kDd.size()) : operand;
    if (name.find('.') == std::string::npos || name.find(' ') != std::string::npos || (before && !dd)) continue;
    std::string text;
    if (!dd)
      text = operand + " names no step of procedure " + line.substr(in + kInProcedure.size()) + ": not applied";
    else if (!before)
      text = operand + " names no step of procedure " + line.substr(in + kInProcedure.size()) + kAtTheEnd;
    else
      text = operand + " stands behind the statements for a later step of procedure " +
             line.substr(of + kOfProcedure.size(), line.size() - kWrittenBefore.size() - of - kOfProcedure.size()) +
             kAtTheEnd;
    told[static_cast<uint32_t>(i + 1)] = {"", text};
  }
  if (told.empty()) return;
  std::string error;
  MAPFILE_read(
      mapPath,
      [&](const maprecord &r, bool) {
        auto t = told.find(r.textLine);
        if (t == told.end() || r.textColumn != 1 || r.name.empty() || r.sourceKind != 0) return true;
        t->second.where = placeOf(r);
        return true;
      },
      &error);
  for (const auto &[line, t] : told)
    warnings->push_back((t.where.empty() ? "prejcl" : t.where) + ": warning: " + t.text);
}

}  // namespace

std::string EXPAND_outputsProblem(const expandopts &o) {
  if (std::string why = outputsProblem(o); !why.empty()) return why;
  noteKnownInputs(o);
  return inputClash(o);
}

int EXPAND_run(const expandopts &o) {
  if (std::string why = jobProblem(o.job); !why.empty()) {
    say(o.job + ": " + why);
    return 1;
  }
  if (std::string why = EXPAND_outputsProblem(o); !why.empty()) {
    say(why);
    return 1;
  }
  catchSignals();
  // Warnings go to standard error as they arise (unless --quiet); --werror makes any of them
  // fail the run once every file is written.
  std::vector<std::string> warnings;
  auto warn = [&](const std::string &line) {
    warnings.push_back(line);
    if (!o.quiet) fputs((line + "\n").c_str(), stderr);
  };
  for (const std::string &dir : o.libs)
    if (!isDirectory(dir)) warn("prejcl: warning: " + shown(dir) + ": no such directory (-L)");
  if (!o.base.empty() && !isDirectory(o.base))
    warn("prejcl: warning: " + shown(o.base) + ": no such directory (-B)");
  // A profile file that is not read is told: the run goes on as without it.
  if (!o.base.empty()) {
    for (const char *profile : {"SYMBOLIC.INI", "DSNDIR.MAP"}) {
      std::string path = o.base + (o.base.back() == '/' ? "" : "/") + profile;
      long state = PROFILE_state(path.c_str());
      if (state == PROFILE_NOT_REGULAR)
        warn("prejcl: warning: " + shown(path) + ": not a regular file; it is not used");
      else if (state == PROFILE_TOO_LARGE)
        warn("prejcl: warning: " + shown(path) + ": larger than " + std::to_string(PROFILE_SIZE_MAX >> 20) +
             " MiB; it is not used");
      else if (state == PROFILE_UNREADABLE)
        warn("prejcl: warning: " + shown(path) + ": cannot be read; it is not used");
    }
  }

  tempfiles temps;
  std::string error;
  std::string textPath = o.text.empty() ? makeTemp("text", &error) : o.text;
  // Quiet, the warnings are wanted only to fail the run (--werror) or for the report; without
  // them and without -m no line map is made at all.
  bool wantWarnings = !o.quiet || o.werror || !o.html.empty();
  bool wantMap = !o.map.empty() || wantWarnings;
  std::string mapPath = textPath.empty() || !o.map.empty() || !wantMap ? o.map : makeTemp("map", &error);
  if (textPath.empty() || (wantMap && mapPath.empty())) {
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

  // A line map that is a plain file is read back for the warnings; the run has not made
  // its line map when there is none to read.
  struct stat st;
  bool mapIsFile = wantMap && stat(mapPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  bool mapMissing = wantMap && result == 1 && stat(mapPath.c_str(), &st) != 0;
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
      say(o.job + ": " + why);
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
  if (mapIsFile && wantWarnings) {
    std::vector<std::string> missing, members, odd;
    if (std::string why = missingWarnings(o, mapPath, textPath, &missing, &members); !why.empty())
      warn("prejcl: warning: " + why);
    for (const std::string &member : members) MEMBERS_oddBytes(member, &odd);
    for (const std::string &line : odd) warn(shown(line));
    for (const std::string &line : missing) warn(line);
    if (o.systemRules) {
      std::vector<std::string> noStep;
      noStepWarnings(mapPath, textPath, &noStep);
      for (const std::string &line : noStep) warn(line);
    }
  }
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
