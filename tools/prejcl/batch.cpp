// The batch command.  By default every job is expanded on a thread of the batch: runs of the
// library on different threads are independent, so -j threads take the next job from a
// counter, each runs the expand command on its job in this process (its messages kept, not
// written), with the text and the line map going to hidden temporary files beside their
// final names, and hands the batch what is to be told.  A run past --timeout stops where it
// reads its next line.  With --isolate every job is expanded by a process of its own, as for
// untrusted input: the batch forks its -j workers once; each takes the next job from a
// counter in memory shared with the batch, starts the job's process (a fork running the
// expand command; killed past --timeout), waits for it, puts its files in place and sends the
// batch a result record with what is to be told of the job.  Either way the batch itself only
// takes the results, draws the progress bar and writes the summary, so that its own work per
// job (a few microseconds) does not limit how many jobs a second are done.  A job whose run
// ends with status 0 has its files renamed into place; any other end (failure, signal, time
// limit) removes them, and the job is told with its name and reason while the others go on.
//
// The jobs are sorted before the shard is taken, so that every machine of a sharded run sees
// the same order; output names are made from the job paths so that nothing is ever written
// outside the output directory.
#include "batch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <map>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapfile.h"
#include "prejcl/host/host.h"
#include "report.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxWorkers = 1024;
constexpr long kMaxShards = 1000000;
constexpr size_t kErrKeep = 256 * 1024;  // bytes of a job's messages kept
constexpr size_t kSniffColumns = 80;     // columns of a line looked at when telling a job
constexpr size_t kListLineMax = 64 * 1024;            // bytes of a list line
constexpr unsigned long long kListMax = 64ull << 20;  // bytes of a list file
constexpr int kPollMillis = 100;
constexpr double kBarSeconds = 0.1;      // the progress bar is drawn at most this often
constexpr int kBarWidth = 24;

// ---- messages ----------------------------------------------------------------------------

// Whether the progress bar is on the terminal line now (it is cleared before any message).
bool barShown = false;

void clearBar() {
  if (barShown) fputs("\r\x1b[K", stderr);
  barShown = false;
}

// In a worker process, what the batch tells of a job is kept here and sent to the batch
// with the job's result, so that it is shown whole and never in the middle of the bar.
thread_local std::string *captured = nullptr;

// Text for standard error, as it is.
void tell(const std::string &text) {
  if (captured != nullptr) {
    *captured += text;
    return;
  }
  clearBar();
  fputs(text.c_str(), stderr);
}

void say(const std::string &message) { tell("prejcl: " + message + "\n"); }

int usage(const std::string &message) {
  say(message);
  fputs("Run with --help for more information.\n", stderr);
  return kExitUsage;
}

// A text as one field of the summary: backslash, tab, line feed and carriage return escaped.
std::string tsvField(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A time limit as the user wrote it: "60", "0.5".
std::string timeoutText(double seconds) {
  char buf[64];
  snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ---- the options of a job ------------------------------------------------------------------

// The options a job is expanded with, on the batch command and on a line of a list file.
void addJobOptions(CLI::App *app, expandopts *o) {
  auto nonEmpty = CLI::Validator(
      [](std::string &s) { return s.empty() ? std::string("must not be empty") : std::string(); },
      "");
  app->add_option("-L,--lib", o->libs,
                  "Search DIR for procedures and INCLUDE members (repeatable; as for expand)")
      ->type_name("DIR")
      ->allow_extra_args(false)
      ->check(nonEmpty);
  app->add_option("-B,--base", o->base,
                  "Base directory holding SYMBOLIC.INI and DSNDIR.MAP (both optional)")
      ->type_name("BASEDIR")
      ->check(nonEmpty);
  app->add_option_function<long>(
         "--select-id",
         [o](const long &v) {
           o->selectId = v;
           o->hasSelectId = true;
         },
         "The selected ID that #JI/#JO marker lines look up")
      ->type_name("N")
      ->check(CLI::Range(0L, 65535L));
  app->add_flag("--proc-without-proc", o->procWithoutProc,
                "A procedure member need not begin with a PROC statement");
  app->add_flag("--null-ends-member", o->nullEndsMember,
                "A null statement (//) ends the member that holds it");
  app->add_flag("--national-chars", o->nationalChars, "Bytes 128 to 255 are name characters");
  app->add_flag("--system-rules", o->systemRules,
                "Expand by the system's rules, as valid JCL (as for expand)");
}

// The options of a list line on top of those of the command: search directories follow
// the command's, a base directory or selected ID replaces the command's, flags add.
expandopts merged(const expandopts &all, const expandopts &line) {
  expandopts o = all;
  o.libs.insert(o.libs.end(), line.libs.begin(), line.libs.end());
  if (!line.base.empty()) o.base = line.base;
  if (line.hasSelectId) {
    o.hasSelectId = true;
    o.selectId = line.selectId;
  }
  o.procWithoutProc = o.procWithoutProc || line.procWithoutProc;
  o.nullEndsMember = o.nullEndsMember || line.nullEndsMember;
  o.nationalChars = o.nationalChars || line.nationalChars;
  o.systemRules = o.systemRules || line.systemRules;
  return o;
}

// The options of a job as `prejcl expand` arguments, to tell whether two jobs are one.
std::vector<std::string> expandArgs(const expandopts &o) {
  std::vector<std::string> a;
  for (const std::string &d : o.libs) a.push_back("--lib=" + d);
  if (!o.base.empty()) a.push_back("--base=" + o.base);
  if (o.hasSelectId) a.push_back("--select-id=" + std::to_string(o.selectId));
  if (o.procWithoutProc) a.push_back("--proc-without-proc");
  if (o.nullEndsMember) a.push_back("--null-ends-member");
  if (o.nationalChars) a.push_back("--national-chars");
  if (o.systemRules) a.push_back("--system-rules");
  return a;
}

// ---- the jobs ------------------------------------------------------------------------------

struct job {
  std::string path;      // as given to expand
  std::string key;       // sort key: the path as given, relative to DIR for --dir
  std::string rel;       // path of the outputs below the output directory, extension kept
  std::string stem;      // the same without the extension: outputs stem.jcl and stem.map
  expandopts opts;
  std::string refused;   // why the job is not run; empty: it is run
};

enum class outcome { ok, failed, crashed, timedOut };

struct jobresult {
  outcome result = outcome::failed;
  std::string reason;
  long textLines = 0;
  long mapRecords = 0;
  long missing = 0;
  bool written = false;  // its text and line map are in place
  int exitStatus = 1;    // as the index shows it: 0 done, 128 + N killed by signal N
};

// A path as a relative path below the output directory: empty and "." components dropped,
// ".." taking back the component before it and dropped where there is none (so a leading
// "/" or "../" goes), whatever the path holds.
std::string safeRelative(const std::string &path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string &p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The last extension of the file name dropped ("A.jcl" -> "A"; ".profile" stays).
std::string dropExtension(const std::string &rel) {
  size_t slash = rel.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = rel.rfind('.');
  if (dot == std::string::npos || dot <= start) return rel;
  return rel.substr(0, dot);
}

// Splits a list line into words: blanks separate, '...' and "..." quote, a backslash takes
// the next character as it is (in "..." only before " \ $ `), '#' at a word's start begins a
// comment.  False and *error when a quote is not closed.
bool splitWords(const std::string &line, std::vector<std::string> *words, std::string *error) {
  std::string word;
  bool inWord = false;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) {
        *error = "a quote (') is not closed";
        return false;
      }
      word += line.substr(i + 1, end - i - 1);
      inWord = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) {
          *error = "a quote (\") is not closed";
          return false;
        }
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() && strchr("\"\\$`", line[i + 1]) != nullptr)
          ++i;
        word += line[i++];
      }
      inWord = true;
      ++i;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[i + 1];
      inWord = true;
      i += 2;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  if (inWord) words->push_back(word);
  return true;
}

// Reads the list file: one job a line, optionally followed by expand options for that job;
// blank lines and lines beginning with '#' are skipped.  The exit status on failure.
int readList(const batchopts &o, std::vector<job> *jobs) {
  FILE *f = o.list == "-" ? stdin : fopen(o.list.c_str(), "re");
  std::string shown = o.list == "-" ? "standard input" : o.list;
  if (f == nullptr) {
    say(shown + ": " + strerror(errno));
    return kExitFailed;
  }
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(f);
    say(shown + ": is a directory");
    return kExitFailed;
  }
  long lineNo = 0;
  int status = 0;
  unsigned long long total = 0;
  std::string line;
  // Reads the next line, within the bounds; false at the end or when a bound is passed
  // (then status is set).
  auto nextLine = [&]() {
    line.clear();
    int c;
    while ((c = getc(f)) != EOF) {
      if (++total > kListMax) {
        status = usage(shown + ": more than " + std::to_string(kListMax) + " bytes: too large a list");
        return false;
      }
      line += static_cast<char>(c);
      if (c == '\n') break;
      if (line.size() > kListLineMax) {
        status = usage(shown + ":" + std::to_string(lineNo + 1) + ": a line longer than " + std::to_string(kListLineMax) +
                       " bytes");
        return false;
      }
    }
    return !line.empty();
  };
  while (status == 0 && nextLine()) {
    ++lineNo;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::vector<std::string> words;
    std::string error;
    std::string where = shown + ":" + std::to_string(lineNo) + ": ";
    if (!splitWords(line, &words, &error)) {
      status = usage(where + error);
      break;
    }
    if (words.empty()) continue;
    job j;
    j.path = words[0];
    j.key = j.path;
    if (words.size() > 1) {
      CLI::App lineApp{"", "line"};
      expandopts lineOpts;
      addJobOptions(&lineApp, &lineOpts);
      std::vector<std::string> args(words.rbegin(), words.rend() - 1);  // CLI11 takes them reversed
      try {
        lineApp.parse(args);
      } catch (const CLI::ParseError &e) {
        status = usage(where + e.what());
        break;
      }
      j.opts = merged(o.expand, lineOpts);
    } else {
      j.opts = o.expand;
    }
    jobs->push_back(std::move(j));
  }
  bool readFailed = ferror(f) != 0;
  int readErrno = errno;
  if (f != stdin) fclose(f);
  if (status == 0 && readFailed) {
    say(shown + ": " + strerror(readErrno));
    status = kExitFailed;
  }
  return status;
}

// Whether a member is a job, by its statements (the first kSniffColumns columns of each line
// starting with "//" that is no comment): it has a JOB statement; or its first statement is
// not PROC and it has an EXEC statement; or its first statement is PROC and an EXEC
// statement follows a PEND (in-stream procedures, then the steps that call them).  A
// catalogued procedure (PROC first, no EXEC after a PEND) and a member of SET or DD
// statements alone are not.  A file that cannot be read is taken, so that its run tells why.
bool looksLikeJob(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  char buf[64 * 1024];
  std::string line;
  bool cut = false;  // the rest of the current line is past the columns looked at
  std::string first;
  bool pend = false;
  bool verdict = false;
  auto look = [&]() {
    if (line.size() < 2 || line[0] != '/' || line[1] != '/' || (line.size() > 2 && line[2] == '*'))
      return false;
    size_t at = 2;
    while (at < line.size() && line[at] != ' ') ++at;  // the name field
    while (at < line.size() && line[at] == ' ') ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\r') ++end;
    std::string op = line.substr(at, end - at);
    if (op.empty()) return false;  // a null statement
    if (first.empty()) first = op;
    if (op == "JOB") return true;
    if (first == "PROC") {
      if (op == "PEND") pend = true;
      return op == "EXEC" && pend;
    }
    return op == "EXEC";
  };
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      verdict = true;
      break;
    }
    if (n == 0) {
      verdict = !line.empty() && look();
      break;
    }
    bool found = false;
    for (ssize_t i = 0; i < n && !found; ++i) {
      char c = buf[i];
      if (c == '\n') {
        found = look();
        line.clear();
        cut = false;
      } else if (!cut) {
        line += c;
        cut = line.size() >= kSniffColumns;
      }
    }
    if (found) {
      verdict = true;
      break;
    }
  }
  close(fd);
  return verdict;
}

struct fileid {
  dev_t dev;
  ino_t ino;
  bool operator<(const fileid &b) const { return dev != b.dev ? dev < b.dev : ino < b.ino; }
};

bool idOf(const std::string &path, fileid *id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// Takes the members below dir, recursively, in no order: names beginning with "." and the
// output directory are passed over; symbolic links to files are followed, those to
// directories not.  The exit status on failure.
int walkDir(const batchopts &o, const std::string &root, const std::string &sub,
            const fileid &outId, std::vector<job> *jobs) {
  std::string here = sub.empty() ? root : root + "/" + sub;
  std::vector<std::string> names;
  {
    DIR *d = opendir(here.c_str());
    if (d == nullptr) {
      say(here + ": " + strerror(errno));
      return kExitFailed;
    }
    errno = 0;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      errno = 0;
    }
    int err = errno;
    closedir(d);
    if (err != 0) {
      say(here + ": " + strerror(err));
      return kExitFailed;
    }
  }
  for (const std::string &name : names) {
    std::string rel = sub.empty() ? name : sub + "/" + name;
    std::string full = root + "/" + rel;
    struct stat lst, st;
    if (lstat(full.c_str(), &lst) != 0) continue;  // gone since it was listed
    if (S_ISDIR(lst.st_mode)) {
      if (lst.st_dev == outId.dev && lst.st_ino == outId.ino) continue;
      if (int status = walkDir(o, root, rel, outId, jobs); status != 0) return status;
      continue;
    }
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!o.globs.empty() &&
        std::none_of(o.globs.begin(), o.globs.end(), [&](const std::string &g) {
          return fnmatch(g.c_str(), name.c_str(), 0) == 0;
        }))
      continue;
    if (!o.allFiles && !looksLikeJob(full)) continue;
    job j;
    j.path = full;
    j.key = rel;
    j.rel = rel;
    j.opts = o.expand;
    jobs->push_back(std::move(j));
  }
  return 0;
}

// Sorts the jobs, drops repeats of one job with the same options, and gives each its output
// names: the path without its extension, or with it where two paths would share a name; a
// name still shared is kept by the first job in order and refuses the others.  The name
// reserved (that of the index page, with HTML reports) is the batch's own.
void nameJobs(std::vector<job> *jobs, const std::string &reserved) {
  std::stable_sort(jobs->begin(), jobs->end(),
                   [](const job &a, const job &b) { return a.key < b.key; });
  std::vector<job> unique;
  for (job &j : *jobs) {
    bool repeat = !unique.empty() && unique.back().key == j.key && unique.back().path == j.path &&
                  expandArgs(unique.back().opts) == expandArgs(j.opts);
    if (!repeat) unique.push_back(std::move(j));
  }
  *jobs = std::move(unique);
  // The paths below the output directory that each name would take: a name wanted by two
  // of them keeps the extensions (the same path twice is not told apart by them).
  std::map<std::string, std::set<std::string>> wanted;
  if (!reserved.empty()) wanted[reserved].insert("");
  for (job &j : *jobs) {
    if (j.rel.empty()) j.rel = safeRelative(j.path);
    j.stem = dropExtension(j.rel);
    wanted[j.stem].insert(j.rel);
  }
  for (job &j : *jobs)
    if (wanted[j.stem].size() > 1) j.stem = j.rel;
  std::map<std::string, const job *> owner;
  if (!reserved.empty()) owner[reserved] = nullptr;
  for (job &j : *jobs) {
    if (j.stem.empty()) {
      j.refused = "no output name can be made from its path";
      continue;
    }
    auto [it, fresh] = owner.emplace(j.stem, &j);
    if (!fresh)
      j.refused = "its output name " + j.stem + " is taken by " +
                  (it->second ? it->second->path : std::string("the batch index"));
  }
}

// ---- files ---------------------------------------------------------------------------------

mode_t fileMode = 0644;  // files the batch writes itself: 0666 less the umask

// The batch's own file bookkeeping (madeDirs, temps, the temporary-name tag) is shared by
// the threads of the pool under this lock.
std::recursive_mutex filesLock;

// Directories made or found by makeDirs.
std::set<std::string> madeDirs;

// Makes the directory and those above it; the reason on failure.
std::string makeDirs(const std::string &path) {
  std::lock_guard<std::recursive_mutex> guard(filesLock);
  if (madeDirs.count(path) > 0) return "";
  std::string at;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    at = path.substr(0, end);
    i = end + 1;
    if (at.empty()) continue;
    if (mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return at + ": " + strerror(errno);
    struct stat st;
    if (stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return at + ": " + (errno ? strerror(ENOTDIR) : "not a directory");
  }
  madeDirs.insert(path);
  return "";
}

// Why a directory below the output directory may not be written in: a component below
// outDir is a symbolic link (writing through it would put files, and remove them, outside
// the output directory) or no directory; empty when none is.
std::string linkBelow(const std::string &outDir, const std::string &dir) {
  if (dir.size() <= outDir.size() || dir.compare(0, outDir.size(), outDir) != 0) return "";
  size_t at = outDir.size();
  while (at < dir.size()) {
    size_t end = dir.find('/', at + 1);
    if (end == std::string::npos) end = dir.size();
    std::string part = dir.substr(0, end);
    struct stat st;
    if (lstat(part.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return part + ": is a symbolic link; the batch writes nothing through it";
      if (!S_ISDIR(st.st_mode)) return part + ": not a directory";
    }
    at = end;
  }
  return "";
}

// Makes the directories from outDir down to dir, none of them a symbolic link; the reason
// on failure.
std::string makeDirsBelow(const std::string &outDir, const std::string &dir) {
  std::lock_guard<std::recursive_mutex> guard(filesLock);
  if (madeDirs.count(dir) > 0) return linkBelow(outDir, dir);
  size_t at = outDir.size();
  while (at < dir.size()) {
    size_t end = dir.find('/', at + 1);
    if (end == std::string::npos) end = dir.size();
    std::string part = dir.substr(0, end);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return part + ": " + strerror(errno);
    if (std::string why = linkBelow(outDir, part); !why.empty()) return why;
    at = end;
  }
  madeDirs.insert(dir);
  return "";
}

std::string dirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string baseOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files of the batch, removed at every way out.
std::set<std::string> temps;

// A temporary file put in place or removed.
void forgetTemp(const std::string &path) {
  std::lock_guard<std::recursive_mutex> guard(filesLock);
  temps.erase(path);
}

// Makes an empty temporary file beside path ("DIR/.NAME.XXXXXX"); its path, or empty with
// the reason (and its errno in *err when given).
std::string makeTemp(const std::string &path, std::string *error, int *err = nullptr) {
  std::string t = dirOf(path) + "/." + baseOf(path) + ".XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    int why = errno;
    if (err != nullptr) *err = why;
    *error = "cannot make a file in " + dirOf(path) + ": " + strerror(why);
    return "";
  }
  fchmod(fd, fileMode);
  close(fd);
  std::lock_guard<std::recursive_mutex> guard(filesLock);
  temps.insert(buf.data());
  return buf.data();
}

// A name for a temporary file beside path that no other batch takes, not even one on
// another machine writing to the same directory ("DIR/.NAME.RANDOM-N"); the process that
// writes it makes it.  Each worker process of the batch has a tag of its own.
std::string tempName(const std::string &path) {
  std::lock_guard<std::recursive_mutex> guard(filesLock);
  static pid_t tagged = -1;
  static std::string tag;
  static unsigned long counter = 0;
  if (tagged != getpid()) {
    tagged = getpid();
    counter = 0;
    unsigned char bytes[6] = {0};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = read(fd, bytes, sizeof bytes);
      (void)n;
      close(fd);
    }
    std::string t;
    char buf[4];
    for (unsigned char b : bytes) {
      snprintf(buf, sizeof buf, "%02x", b);
      t += buf;
    }
    tag = t + std::to_string(tagged);
  }
  std::string t = dirOf(path) + "/." + baseOf(path) + "." + tag + "-" + std::to_string(++counter);
  temps.insert(t);
  return t;
}

// Removes a temporary file of the batch with those that the library made for it (its
// ".NAME.prejcl-XXXXXX" beside it), which a job killed outright leaves behind.
void dropTemp(const std::string &path) {
  unlink(path.c_str());
  forgetTemp(path);
  std::string prefix = "." + baseOf(path) + ".prejcl-";
  if (DIR *d = opendir(dirOf(path).c_str())) {
    std::vector<std::string> leftovers;
    while (const dirent *e = readdir(d))
      if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) leftovers.emplace_back(e->d_name);
    closedir(d);
    for (const std::string &name : leftovers) unlink((dirOf(path) + "/" + name).c_str());
  }
}

bool writeAll(int fd, const std::string &data) {
  const char *p = data.data();
  size_t size = data.size();
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes a whole file under a temporary name and renames it into place; the reason on
// failure (nothing is left then).
std::string writeAtomically(const std::string &path, const std::string &data) {
  std::string error;
  int makeErr = 0;
  std::string t = makeTemp(path, &error, &makeErr);
  if (t.empty()) return "cannot write " + path + ": " + strerror(makeErr);
  int fd = open(t.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0 && writeAll(fd, data) && fsync(fd) == 0;
  int err = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(t.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    dropTemp(t);
    return "cannot write " + path + ": " + strerror(err);
  }
  forgetTemp(t);
  return "";
}

// Lines of a text: its line feeds, and a last line without one.
bool countLines(const std::string &path, long *lines) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[64 * 1024];
  long count = 0;
  char last = '\n';
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    count += std::count(buf, buf + n, '\n');
    last = buf[n - 1];
  }
  close(fd);
  *lines = count + (last != '\n' ? 1 : 0);
  return ok;
}

// Records of a line map and members not found (opening records of a procedure or INCLUDE
// member without a path, as the expand command tells them).  The records are looked at as
// they stand, through a buffer: a long map is not decoded record by record.
bool countMap(const std::string &path, long *records, long *missing) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr size_t kRecordsPerRead = 4096;
  std::vector<unsigned char> buffer(kRecordsPerRead * kMapRecordSize);
  long r = 0, m = 0;
  size_t fill = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer.data() + fill, buffer.size() - fill);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    fill += static_cast<size_t>(n);
    size_t whole = fill - fill % kMapRecordSize;
    for (size_t at = 0; at < whole; at += kMapRecordSize) {
      const unsigned char *p = buffer.data() + at;
      ++r;
      uint16_t kind = static_cast<uint16_t>(p[kMapSourceKindOffset] | p[kMapSourceKindOffset + 1] << 8);
      if (p[kMapNameOffset] == 0 && p[kMapMemberNameOffset] != 0 && (kind == kMapKindProc || kind == kMapKindInclude))
        ++m;
    }
    memmove(buffer.data(), buffer.data() + whole, fill - whole);
    fill -= whole;
  }
  close(fd);
  *records = r;
  *missing = m;
  return ok && fill == 0;
}

// ---- the lock of the output directory -------------------------------------------------------
//
// One batch at a time writes an output directory: it holds an exclusive lock (flock) on the
// directory itself.  The shards of a sharded batch write distinct jobs, so each holds the
// directory's lock shared and an exclusive lock on the file ".prejcl-K-of-N.lock" in it: the
// shards run together, but not two runs of one shard, nor a whole batch beside a shard.
// The locks go with the last process of the batch (its workers hold them too).

// Takes the locks; the reason when another batch holds them (or they cannot be taken).
std::string lockOutDir(const batchopts &o, const std::string &outDir) {
  int how = o.wait ? 0 : LOCK_NB;
  int dirFd = open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return "cannot lock the output directory " + outDir + ": " + strerror(errno);
  auto busy = [&](const std::string &what) {
    return outDir + " is in use by another batch (" + what +
           " is locked); run again when it is done, or with --wait";
  };
  int rc;
  while ((rc = flock(dirFd, (o.sharded ? LOCK_SH : LOCK_EX) | how)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return errno == EWOULDBLOCK ? busy(outDir) : "cannot lock " + outDir + ": " + strerror(errno);
  if (!o.sharded) return "";
  std::string file = outDir + "/.prejcl-" + std::to_string(o.shardIndex) + "-of-" + std::to_string(o.shardCount) + ".lock";
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fileMode);
  if (fd < 0) return "cannot lock " + file + ": " + strerror(errno);
  while ((rc = flock(fd, LOCK_EX | how)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return errno == EWOULDBLOCK ? busy(file) : "cannot lock " + file + ": " + strerror(errno);
  return "";
}

// Removes the temporary files that an earlier batch killed outright left beside the outputs
// of these jobs (and beside the batch's own files in outDir): hidden names made of an
// output's name, a "." and more (".NAME.jcl.XXXXXX", ".NAME.jcl.TAG-N", and the library's
// "..NAME.jcl.TAG-N.prejcl-XXXXXX").  The lock of the output directory is held, so no other
// batch is writing them.
void sweepLeftovers(const std::string &outDir, const std::vector<job> &jobs, const std::vector<std::string> &own) {
  std::map<std::string, std::set<std::string>> outputs;  // directory -> output file names
  for (const std::string &name : own) outputs[outDir].insert(name);
  for (const job &j : jobs) {
    std::string stem = outDir + "/" + j.stem;
    for (const char *ext : {".jcl", ".map", ".html"}) outputs[dirOf(stem)].insert(baseOf(stem) + ext);
  }
  for (const auto &[dir, names] : outputs) {
    if (!linkBelow(outDir, dir).empty()) continue;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::string> leftovers;
    while (const dirent *e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name.size() < 2 || name[0] != '.') continue;
      name.remove_prefix(name[1] == '.' ? 2 : 1);
      for (size_t at = name.find('.'); at != std::string_view::npos; at = name.find('.', at + 1)) {
        if (names.count(std::string(name.substr(0, at))) > 0 && at + 1 < name.size()) {
          leftovers.emplace_back(e->d_name);
          break;
        }
      }
    }
    closedir(d);
    for (const std::string &name : leftovers) unlink((dir + "/" + name).c_str());
  }
}

// ---- signals -------------------------------------------------------------------------------

// The stop signal taken, 0 while none; read by every thread of the pool.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

// The runs on the threads of the batch stop where they stand; those of job processes get
// the signal from their worker.
extern "C" void onStop(int sig) {
  stopSignal = sig;
  SESSION_stopAll();
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signals that the processes of the jobs get back at their defaults: the stop signals
// that were not ignored when the batch began (as in a job started in the background), and
// SIGPIPE.
sigset_t childDefaults;

void catchStops() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sigemptyset(&childDefaults);
  for (int sig : kStopSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
    sigaddset(&childDefaults, sig);
  }
  signal(SIGPIPE, SIG_IGN);
  sigaddset(&childDefaults, SIGPIPE);
}

// ---- the workers ---------------------------------------------------------------------------

// A job in progress: first its expand process, then (with --html) the process that writes
// its report.
struct running {
  size_t index = 0;
  pid_t pid = -1;
  int errFd = -1;
  std::string err;                    // what the process told on standard error
  std::string text, map, html;        // the temporary files of the job
  bool reporting = false;
  double started = 0;                 // when its expand process was started
  std::vector<std::string> warnings;  // those of the expansion
  long lines = 0, records = 0, missing = 0;
};

// The lines of a text, blank ones left out.
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
  }
  return out;
}

std::string withoutPrefix(const std::string &line) {
  return line.rfind("prejcl: ", 0) == 0 ? line.substr(strlen("prejcl: ")) : line;
}

// The last message of a failed process that is no warning, without the "prejcl: " prefix.
std::string lastMessage(const std::string &err) {
  std::string found;
  for (const std::string &line : linesOf(err))
    if (line.find("warning: ") == std::string::npos) found = withoutPrefix(line);
  return found;
}

// Percent-encoding of a relative path for a link.
std::string hrefOf(const std::string &path) {
  std::string out;
  for (unsigned char c : path) {
    if (isalnum(c) || strchr("-._~/", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The jobs are handed out by a counter in memory that the batch shares with its workers:
// each takes the next job when it is free, with no word from the batch, and tells which job
// it is on, so that a worker that ends untimely has its job told as failed.
struct jobboard {
  std::atomic<uint64_t> next{0};
  std::atomic<int64_t> current[kMaxWorkers];  // -1: none
};
static_assert(std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<int64_t>::is_always_lock_free);

// What a worker sends the batch when a job is done: this record, then reasonSize bytes of
// the reason of a failure and toldSize bytes of what is to be shown on standard error.
struct resultrecord {
  uint64_t index;
  int32_t result;
  int32_t exitStatus;
  int64_t textLines, mapRecords, missing;
  uint32_t written;
  uint32_t reasonSize;
  uint32_t toldSize;
  uint32_t unused;
};

class batchrun {
 public:
  batchrun(const batchopts &o, std::vector<job> &jobs, std::set<fileid> members)
      : o_(o), jobs_(jobs), results_(jobs.size()), members_(std::move(members)) {}

  void run(int workers);         // --isolate: worker processes, a process per job
  void runThreads(int threads);  // the jobs on a pool of threads of this process
  const std::vector<jobresult> &results() const { return results_; }
  size_t failed() const { return failed_; }
  double seconds() const { return now() - start_; }
  std::string outPath(const job &j, const char *ext) const {
    return o_.outDir + "/" + j.stem + ext;
  }

 private:
  struct worker;
  bool startWorker(size_t slot, std::vector<worker> *workers, std::string *error);
  void serve(size_t slot, int resultFd);
  void runJob(size_t index);
  bool take(worker &w);
  void lost(size_t slot, int status);
  bool start(size_t index);
  bool prepare(size_t index, running *r, expandopts *e);
  void runInThread(size_t index);
  void runGuarded(size_t index, std::string *told, void (batchrun::*how)(size_t));
  void failUnreported(const std::string &reason);
  ReportJob reportOf(const running &r) const;
  std::string writeReport(running &r);
  std::string startReport(running &r);
  void dropTemps(running &r);
  bool finish(running &r, int status);
  void place(running &r);
  void showWarnings(const job &j, const std::vector<std::string> &warnings);
  void fail(size_t index, outcome how, const std::string &reason);
  void removeOutputs(const job &j);
  bool isMember(const std::string &path) const;
  void drawBar();

  const batchopts &o_;
  std::vector<job> &jobs_;
  std::vector<jobresult> results_;
  std::set<fileid> members_;  // every job member of the batch: never overwritten
  std::vector<running> running_;   // in a worker: the job in progress
  jobboard *board_ = nullptr;      // shared with the workers
  std::vector<bool> reported_;     // the jobs whose result the batch has
  size_t done_ = 0;
  std::atomic<size_t> failed_{0};
  double start_ = now(), lastBar_ = 0;
  bool tty_ = isatty(STDERR_FILENO) == 1;
};

// The warnings of a job as its process told them; those that do not name a file and line
// are given the job's name.
void batchrun::showWarnings(const job &j, const std::vector<std::string> &warnings) {
  if (o_.quiet) return;
  for (const std::string &w : warnings) {
    if (w.rfind("prejcl: ", 0) == 0) {
      say(j.path + ": " + withoutPrefix(w));
    } else {
      tell(w + "\n");
    }
  }
}

void batchrun::fail(size_t index, outcome how, const std::string &reason) {
  results_[index].result = how;
  results_[index].reason = reason;
  ++failed_;
  const char *what = how == outcome::crashed ? "crashed: " : how == outcome::timedOut ? "timed out: " : "failed: ";
  say(jobs_[index].path + ": " + what + reason);
}

bool batchrun::isMember(const std::string &path) const {
  fileid id;
  return idOf(path, &id) && members_.count(id) > 0;
}

// The outputs of an earlier run are removed with those of a failed job, so that none is
// taken for this run's.
void batchrun::removeOutputs(const job &j) {
  if (!linkBelow(o_.outDir, dirOf(outPath(j, ".jcl"))).empty()) return;
  for (const char *ext : {".jcl", ".map", ".html"}) {
    std::string p = outPath(j, ext);
    if (isMember(p)) continue;
    // A file that the job reads or may read is no output of it.
    expandopts o = j.opts;
    o.job = j.path;
    o.guard = {p};
    if (!EXPAND_outputsProblem(o).empty()) continue;
    unlink(p.c_str());
  }
}

// The result pipe of a worker process, which the processes that it starts do not keep.
int resultPipe = -1;

// Starts a process of this worker (forked: the worker, like the batch it was forked from, has
// no threads and has never run the library, so the process starts with its run-wide state
// untouched) that does the work and ends with its result, without the batch's exit handlers.
// Its standard error goes to *errFd, its standard input and output to /dev/null.  The stop
// signals wait until the process has them back at their defaults, or, with holdStops, until
// the work is done.  0, or the errno.
int forkJobProcess(const std::function<int()> &work, bool holdStops, pid_t *pid, int *errFd) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  fflush(stdout);
  fflush(stderr);
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &before);
  pid_t worker = getpid();
  pid_t child = fork();
  if (child == 0) {
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&childDefaults, sig) == 1) signal(sig, SIG_DFL);
    // A job whose worker has ended untimely is told as failed: it does not run on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != worker) _exit(kExitFailed);
    if (resultPipe >= 0) close(resultPipe);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(pipeFds[1], STDERR_FILENO) < 0)
      _exit(kExitFailed);
    if (!holdStops) sigprocmask(SIG_SETMASK, &before, nullptr);
    // An exception must not unwind into the batch's own frames, which this process shares.
    int status = kExitFailed;
    try {
      status = work();
    } catch (const std::bad_alloc &) {
      fputs("prejcl: out of memory\n", stderr);
    } catch (const std::exception &e) {
      fputs(("prejcl: internal error: " + std::string(e.what()) + "\n").c_str(), stderr);
    }
    fflush(nullptr);
    _exit(status);
  }
  int err = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    return err;
  }
  *pid = child;
  *errFd = pipeFds[0];
  return 0;
}

// The checks of a job before it runs, its temporary files and its options; false when the
// job failed before it could run.
bool batchrun::prepare(size_t index, running *r, expandopts *e) {
  const job &j = jobs_[index];
  if (!j.refused.empty()) {
    fail(index, outcome::failed, j.refused);
    return false;
  }
  std::string text = outPath(j, ".jcl"), map = outPath(j, ".map");
  if (std::string why = makeDirsBelow(o_.outDir, dirOf(text)); !why.empty()) {
    fail(index, outcome::failed, "cannot write its outputs: " + why);
    return false;
  }
  for (const char *ext : {".jcl", ".map", ".html"}) {
    if (std::string p = outPath(j, ext); isMember(p)) {
      fail(index, outcome::failed, p + " is a job member of the batch; it is not overwritten");
      return false;
    }
  }
  r->index = index;
  r->text = tempName(text);
  r->map = tempName(map);

  *e = j.opts;
  e->job = j.path;
  e->text = r->text;
  e->map = r->map;
  e->html.clear();
  e->quiet = false;
  e->werror = false;
  // The names the files will have are held to the rules of outputs too: none may replace
  // a file the job reads or may read.
  e->guard = {text, map};
  e->textShown = text;
  e->mapShown = map;
  if (o_.html) e->guard.push_back(outPath(j, ".html"));
  return true;
}

// Starts the expand process of a job; false when the job failed before it could run.
bool batchrun::start(size_t index) {
  running r;
  expandopts e;
  if (!prepare(index, &r, &e)) return false;
  int rc = forkJobProcess([&e]() { return EXPAND_run(e); }, false, &r.pid, &r.errFd);
  if (rc != 0) {
    dropTemp(r.text);
    dropTemp(r.map);
    fail(index, outcome::failed, std::string("cannot start its process: ") + strerror(rc));
    return false;
  }
  r.started = now();
  running_.push_back(std::move(r));
  return true;
}

// A job expanded on this thread, its files put in place, within the time limit.
void batchrun::runInThread(size_t index) {
  running r;
  expandopts e;
  if (!prepare(index, &r, &e)) return;
  e.messages = &r.err;
  SESSION_setTimeLimit(o_.timeout);
  int code = kExitFailed;
  try {
    code = EXPAND_run(e);
  } catch (const std::bad_alloc &) {
    r.err += "prejcl: out of memory\n";
  }
  bool timedOut = SESSION_timedOut() != 0;
  SESSION_setTimeLimit(0);
  if (r.err.size() > kErrKeep) r.err.resize(kErrKeep);
  if (stopSignal != 0) {
    dropTemps(r);
    return;
  }
  if (timedOut && code != 0) {
    dropTemps(r);
    removeOutputs(jobs_[index]);
    fail(index, outcome::timedOut, "stopped after " + timeoutText(o_.timeout) + " s (--timeout)");
    return;
  }
  finish(r, W_EXITCODE(code, 0));
}

// What the report of an expanded job is made from: the temporary files under the names the
// files will have.
ReportJob batchrun::reportOf(const running &r) const {
  const job &j = jobs_[r.index];
  ReportJob rj;
  rj.jobPath = j.path;
  rj.textPath = r.text;
  rj.mapPath = r.map;
  rj.textName = outPath(j, ".jcl");
  rj.mapName = outPath(j, ".map");
  for (const std::string &w : r.warnings) rj.warnings.push_back(withoutPrefix(w));
  return rj;
}

// Starts the process that writes the report of an expanded job to a temporary file of its
// own.  The stop signals wait until the page is written whole, so that no file of the
// writer is left behind.  The reason when it cannot be started.
std::string batchrun::startReport(running &r) {
  std::string error;
  r.html = makeTemp(outPath(jobs_[r.index], ".html"), &error);
  if (r.html.empty()) return error;
  ReportJob rj = reportOf(r);
  std::string html = r.html;
  auto work = [&rj, &html]() {
    std::string why;
    if (writeHtmlReport(rj, html, &why)) return 0;
    fputs(("prejcl: " + why + "\n").c_str(), stderr);
    return kExitFailed;
  };
  if (int rc = forkJobProcess(work, true, &r.pid, &r.errFd); rc != 0)
    return std::string("cannot start its report: ") + strerror(rc);
  r.err.clear();
  r.reporting = true;
  return "";
}

// Writes the report of an expanded job on this thread, to a temporary file of its own; the
// reason when it cannot.
std::string batchrun::writeReport(running &r) {
  std::string error;
  r.html = makeTemp(outPath(jobs_[r.index], ".html"), &error);
  if (r.html.empty()) return error;
  std::string why;
  if (!writeHtmlReport(reportOf(r), r.html, &why)) return "its report: " + why;
  return "";
}

void batchrun::dropTemps(running &r) {
  for (std::string *t : {&r.text, &r.map, &r.html})
    if (!t->empty()) dropTemp(*t);
}

// Puts the files of an expanded job in place and takes its result.
void batchrun::place(running &r) {
  const job &j = jobs_[r.index];
  // A batch that is being stopped puts no more files in place.
  if (stopSignal != 0) {
    dropTemps(r);
    return;
  }
  std::string text = outPath(j, ".jcl"), map = outPath(j, ".map");
  if (isMember(text) || isMember(map)) {
    dropTemps(r);
    removeOutputs(j);
    fail(r.index, outcome::failed,
         (isMember(text) ? text : map) + " is a job member of the batch; it is not overwritten");
    return;
  }
  std::string html = outPath(j, ".html");
  if (std::string why = linkBelow(o_.outDir, dirOf(text)); !why.empty()) {
    dropTemps(r);
    fail(r.index, outcome::failed, "cannot write its outputs: " + why);
    return;
  }
  if (rename(r.text.c_str(), text.c_str()) != 0 || rename(r.map.c_str(), map.c_str()) != 0 ||
      (!r.html.empty() && rename(r.html.c_str(), html.c_str()) != 0)) {
    std::string why = strerror(errno);
    dropTemps(r);
    removeOutputs(j);
    fail(r.index, outcome::failed, "cannot write its outputs in " + dirOf(text) + ": " + why);
    return;
  }
  forgetTemp(r.text);
  forgetTemp(r.map);
  forgetTemp(r.html);
  jobresult &res = results_[r.index];
  res.textLines = r.lines;
  res.mapRecords = r.records;
  res.missing = r.missing;
  res.written = true;
  if (o_.expand.werror && !r.warnings.empty()) {
    // As with expand --werror: the files are written, and the job counts as failed.
    fail(r.index, outcome::failed,
         std::to_string(r.warnings.size()) + (r.warnings.size() == 1 ? " warning" : " warnings") +
             " with --werror: " + withoutPrefix(r.warnings.front()));
    return;
  }
  res.result = outcome::ok;
  res.exitStatus = 0;
}

// Takes the end of a job's process; true when the job goes on with its report.
bool batchrun::finish(running &r, int status) {
  const job &j = jobs_[r.index];
  auto drop = [&]() {
    dropTemps(r);
    removeOutputs(j);
  };
  std::string what = r.reporting ? "its report: " : "";
  // What a process that crashed told, or one that failed with more than messages of its
  // own (a sanitizer's report, say), is shown whole.
  auto tellAll = [&]() {
    if (r.err.empty()) return;
    tell(r.err.back() == '\n' ? r.err : r.err + "\n");
  };
  if (WIFSIGNALED(status)) {
    drop();
    tellAll();
    int sig = WTERMSIG(status);
    fail(r.index, outcome::crashed,
         what + "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")" +
             (WCOREDUMP(status) ? ", core dumped" : ""));
    results_[r.index].exitStatus = 128 + sig;
    return false;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code != 0) {
    drop();
    std::vector<std::string> told;
    bool foreign = false;
    for (const std::string &line : linesOf(r.err)) {
      if (line.find("warning: ") != std::string::npos)
        told.push_back(line);
      else if (line.rfind("prejcl: ", 0) != 0)
        foreign = true;
    }
    if (foreign)
      tellAll();
    else if (!r.reporting)
      showWarnings(j, told);
    std::string why = lastMessage(r.err);
    if (why.rfind(j.path + ": ", 0) == 0) why = why.substr(j.path.size() + 2);  // named already
    if (why.empty()) why = "exit status " + std::to_string(code);
    fail(r.index, outcome::failed, what + why);
    results_[r.index].exitStatus = code;
    return false;
  }
  if (r.reporting) {
    place(r);
    return false;
  }
  // The expansion is done: whatever it told is a warning.
  r.warnings = linesOf(r.err);
  showWarnings(j, r.warnings);
  if (!countLines(r.text, &r.lines) || !countMap(r.map, &r.records, &r.missing)) {
    drop();
    fail(r.index, outcome::failed, "its text or line map cannot be read back");
    return false;
  }
  if (o_.html) {
    std::string why = o_.isolate ? startReport(r) : writeReport(r);
    if (why.empty() && o_.isolate) return true;
    if (!why.empty()) {
      drop();
      fail(r.index, outcome::failed, why);
      return false;
    }
  }
  place(r);
  return false;
}

void batchrun::drawBar() {
  if (!tty_) return;
  double t = now();
  if (t - lastBar_ < kBarSeconds) return;
  lastBar_ = t;
  size_t total = jobs_.size();
  int filled = total == 0 ? kBarWidth : static_cast<int>(done_ * kBarWidth / total);
  double elapsed = t - start_;
  char line[256];
  snprintf(line, sizeof line, "\r[%s%s] %zu/%zu done, %zu failed, %.1f jobs/s\x1b[K",
           std::string(static_cast<size_t>(filled), '#').c_str(),
           std::string(static_cast<size_t>(kBarWidth - filled), '.').c_str(), done_, total,
           failed_.load(), elapsed > 0 ? static_cast<double>(done_) / elapsed : 0.0);
  fputs(line, stderr);
  fflush(stderr);
  barShown = true;
}

// A worker process of the batch and what it has sent so far of its next result.
struct batchrun::worker {
  pid_t pid = -1;
  int fd = -1;
  std::string in;
};

// Starts worker process slot (forked: the batch has no threads and has never run the
// library, so neither has the worker, and each process it starts for a job begins with the
// run-wide state untouched); false with the reason when it cannot.  The stop signals wait
// until the worker has its own copy of the batch's handling of them.
bool batchrun::startWorker(size_t slot, std::vector<worker> *workers, std::string *error) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = strerror(errno);
    return false;
  }
  fflush(stdout);
  fflush(stderr);
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &before);
  pid_t batch = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    for (const worker &w : *workers) close(w.fd);
    // A batch that ends without a word (SIGKILL) stops its workers all the same.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != batch) stopSignal = SIGTERM;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    serve(slot, pipeFds[1]);
    for (const std::string &t : temps) unlink(t.c_str());
    _exit(0);
  }
  int err = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    *error = strerror(err);
    return false;
  }
  worker w;
  w.pid = pid;
  w.fd = pipeFds[0];
  workers->push_back(std::move(w));
  return true;
}

// The life of a worker process: it takes the next job until none is left or the batch is
// stopped, and sends the result of each to the batch on resultFd.
void batchrun::serve(size_t slot, int resultFd) {
  resultPipe = resultFd;
  std::string told;
  captured = &told;
  for (;;) {
    if (stopSignal != 0) return;
    uint64_t index = board_->next.fetch_add(1);
    if (index >= jobs_.size()) return;
    board_->current[slot].store(static_cast<int64_t>(index));
    runGuarded(index, &told, &batchrun::runJob);
    if (stopSignal != 0) return;
    const jobresult &r = results_[index];
    resultrecord rec{};
    rec.index = index;
    rec.result = static_cast<int32_t>(r.result);
    rec.exitStatus = r.exitStatus;
    rec.textLines = r.textLines;
    rec.mapRecords = r.mapRecords;
    rec.missing = r.missing;
    rec.written = r.written ? 1 : 0;
    rec.reasonSize = static_cast<uint32_t>(r.reason.size());
    rec.toldSize = static_cast<uint32_t>(told.size());
    std::string message(reinterpret_cast<const char *>(&rec), sizeof rec);
    message += r.reason;
    message += told;
    if (!writeAll(resultFd, message)) return;  // the batch is gone
    board_->current[slot].store(-1);
  }
}

// The jobs whose result the batch has not had fail for `reason`.
void batchrun::failUnreported(const std::string &reason) {
  for (size_t i = 0; i < jobs_.size(); ++i) {
    if (reported_[i]) continue;
    fail(i, outcome::failed, reason);
    reported_[i] = true;
    ++done_;
  }
  drawBar();
}

// Runs one job as `how` does, what it tells going to *told; a job that throws fails alone.
void batchrun::runGuarded(size_t index, std::string *told, void (batchrun::*how)(size_t)) {
  told->clear();
  try {
    (this->*how)(index);
  } catch (const std::bad_alloc &) {
    told->clear();
    fail(index, outcome::failed, "out of memory");
  } catch (const std::exception &e) {
    told->clear();
    fail(index, outcome::failed, std::string("internal error: ") + e.what());
  }
}

// Runs one job in this worker: its expand process, then (with --html) its report, each
// waited for here, and the files put in place.
void batchrun::runJob(size_t index) {
  running_.clear();
  if (!start(index)) return;
  char buf[16 * 1024];
  for (;;) {
    running &r = running_.back();
    bool killed = false, timedOut = false;
    for (;;) {
      if (stopSignal != 0 && !killed) {
        kill(r.pid, SIGTERM);
        killed = true;
      }
      if (!r.reporting && !killed && o_.timeout > 0 && now() - r.started > o_.timeout) {
        kill(r.pid, SIGKILL);
        killed = timedOut = true;
      }
      pollfd p{r.errFd, POLLIN, 0};
      if (poll(&p, 1, kPollMillis) <= 0) continue;
      ssize_t got = read(r.errFd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;  // the end of its messages: the process has ended, or is about to
      r.err.append(buf, std::min(static_cast<size_t>(got), kErrKeep - std::min(kErrKeep, r.err.size())));
    }
    close(r.errFd);
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut && stopSignal == 0) {
      dropTemps(r);
      removeOutputs(jobs_[r.index]);
      fail(r.index, outcome::timedOut, "stopped after " + timeoutText(o_.timeout) + " s (--timeout)");
      break;
    }
    if (stopSignal == 0 && finish(r, status)) continue;
    if (stopSignal != 0) dropTemps(r);
    break;
  }
  running_.clear();
}

// Takes what worker w has sent; false when it has ended.
bool batchrun::take(worker &w) {
  char buf[64 * 1024];
  ssize_t got = read(w.fd, buf, sizeof buf);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  w.in.append(buf, static_cast<size_t>(got));
  size_t at = 0;
  while (w.in.size() - at >= sizeof(resultrecord)) {
    resultrecord rec;
    memcpy(&rec, w.in.data() + at, sizeof rec);
    size_t size = sizeof rec + rec.reasonSize + rec.toldSize;
    if (w.in.size() - at < size) break;
    if (rec.index < jobs_.size() && !reported_[rec.index]) {
      jobresult &r = results_[rec.index];
      r.result = static_cast<outcome>(rec.result);
      r.exitStatus = rec.exitStatus;
      r.textLines = rec.textLines;
      r.mapRecords = rec.mapRecords;
      r.missing = rec.missing;
      r.written = rec.written != 0;
      r.reason.assign(w.in, at + sizeof rec, rec.reasonSize);
      tell(w.in.substr(at + sizeof rec + rec.reasonSize, rec.toldSize));
      reported_[rec.index] = true;
      ++done_;
      if (r.result != outcome::ok) ++failed_;
    }
    at += size;
  }
  w.in.erase(0, at);
  return true;
}

// A worker has ended (status as waitpid gives it) before its job was told: the job failed.
void batchrun::lost(size_t slot, int status) {
  int64_t index = board_->current[slot].load();
  if (index < 0 || static_cast<size_t>(index) >= jobs_.size() || reported_[static_cast<size_t>(index)])
    return;
  size_t i = static_cast<size_t>(index);
  std::string why;
  if (WIFSIGNALED(status))
    why = "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  else
    why = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  fail(i, outcome::crashed, "its worker process ended: " + why);
  reported_[i] = true;
  ++done_;
}

// The batch itself only starts the workers, takes their results, draws the progress bar
// and, once they have all ended, tells the jobs that none could run.
void batchrun::run(int workers) {
  reported_.assign(jobs_.size(), false);
  void *shared = mmap(nullptr, sizeof(jobboard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  std::string notRun;
  std::vector<worker> ws;
  if (shared == MAP_FAILED) {
    notRun = std::string("cannot start its process: ") + strerror(errno);
  } else {
    board_ = new (shared) jobboard;
    for (auto &c : board_->current) c.store(-1);
    for (size_t slot = 0; slot < static_cast<size_t>(workers) && stopSignal == 0; ++slot) {
      std::string error;
      if (!startWorker(slot, &ws, &error)) {
        if (ws.empty()) notRun = "cannot start its process: " + error;
        break;
      }
    }
  }
  std::vector<size_t> alive;
  for (size_t i = 0; i < ws.size(); ++i) alive.push_back(i);
  std::vector<pollfd> fds;
  bool killed = false;
  while (!alive.empty()) {
    if (stopSignal != 0 && !killed) {
      for (size_t i : alive) kill(ws[i].pid, SIGTERM);
      killed = true;
    }
    drawBar();
    fds.clear();
    for (size_t i : alive) fds.push_back({ws[i].fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), kPollMillis) <= 0) continue;
    // Ended workers leave the list from the back, so that the indexes before stay valid.
    for (size_t k = fds.size(); k-- > 0;) {
      if (fds[k].revents == 0) continue;
      size_t i = alive[k];
      if (take(ws[i])) continue;
      close(ws[i].fd);
      int status = 0;
      while (waitpid(ws[i].pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (stopSignal == 0) lost(i, status);
      alive.erase(alive.begin() + static_cast<long>(k));
    }
  }
  if (stopSignal == 0) failUnreported(notRun.empty() ? "not run: the worker processes of the batch have ended" : notRun);
  if (board_ != nullptr) {
    board_->~jobboard();
    munmap(shared, sizeof(jobboard));
    board_ = nullptr;
  }
  clearBar();
}

// The pool: each thread takes the next job from a counter, runs it to its end and hands the
// batch what is to be told of it; the batch tells it whole (never in the middle of the bar),
// counts it, and draws the progress bar.  A stop signal stops every run where it stands.
void batchrun::runThreads(int threads) {
  reported_.assign(jobs_.size(), false);
  std::atomic<size_t> next{0};
  std::atomic<int> active{0};
  std::mutex lock;
  std::condition_variable ended;
  std::deque<std::pair<size_t, std::string>> told;  // jobs done, with what they tell
  auto work = [&]() {
    std::string mine;
    captured = &mine;
    for (;;) {
      if (stopSignal != 0) break;
      size_t index = next.fetch_add(1);
      if (index >= jobs_.size()) break;
      runGuarded(index, &mine, &batchrun::runInThread);
      if (stopSignal != 0) break;
      std::lock_guard<std::mutex> guard(lock);
      told.emplace_back(index, mine);
      ended.notify_one();
    }
    captured = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    --active;
    ended.notify_one();
  };
  std::vector<std::thread> pool;
  std::string notRun;
  drawBar();
  for (int t = 0; t < threads && stopSignal == 0; ++t) {
    ++active;
    try {
      pool.emplace_back(work);
    } catch (const std::system_error &e) {
      --active;
      if (pool.empty()) notRun = std::string("cannot start its thread: ") + e.what();
      break;
    }
  }
  for (;;) {
    std::deque<std::pair<size_t, std::string>> ready;
    bool over;
    {
      std::unique_lock<std::mutex> guard(lock);
      ended.wait_for(guard, std::chrono::milliseconds(kPollMillis), [&] { return !told.empty() || active == 0; });
      ready.swap(told);
      over = active == 0;
    }
    for (auto &[index, text] : ready) {
      tell(text);
      reported_[index] = true;
      ++done_;
    }
    drawBar();
    if (over) break;
  }
  for (std::thread &t : pool) t.join();
  if (stopSignal == 0) failUnreported(notRun.empty() ? "not run: the threads of the batch have ended" : notRun);
  clearBar();
}

// ---- the summary ---------------------------------------------------------------------------

const char *outcomeName(outcome r) {
  switch (r) {
    case outcome::ok: return "ok";
    case outcome::crashed: return "crashed";
    case outcome::timedOut: return "timed_out";
    default: return "failed";
  }
}

std::string summaryText(const std::vector<job> &jobs, const std::vector<jobresult> &results) {
  std::string out = "job\tresult\ttext_lines\tmap_records\tmissing_members\treason\n";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const jobresult &r = results[i];
    out += tsvField(jobs[i].path);
    out += "\t";
    out += outcomeName(r.result);
    if (r.written)
      out += "\t" + std::to_string(r.textLines) + "\t" + std::to_string(r.mapRecords) + "\t" +
             std::to_string(r.missing) + "\t";
    else
      out += "\t\t\t\t";
    if (r.result != outcome::ok) out += tsvField(r.reason);
    out += "\n";
  }
  return out;
}

int numberOfProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

CLI::App *BATCH_addCommand(CLI::App &app, batchopts *o) {
  CLI::App *b = app.add_subcommand(
      "batch",
      "Expand many job members into OUTDIR, several at a time (on threads, or each in a\n"
      "process of its own with --isolate).");
  b->add_option("JOB", o->jobs,
                "Job members to expand; their outputs go to their paths below OUTDIR (a leading\n"
                "/ or ../ dropped)")
      ->type_name("");
  CLI::Option *list =
      b->add_option("--list", o->list,
                    "Expand the jobs that FILE names, one a line (- for standard input), each\n"
                    "optionally followed by expand options for that job alone (-L DIR, -B DIR,\n"
                    "--select-id N, flags; quoted as in a shell); blank lines and lines\n"
                    "beginning with # are passed over")
          ->type_name("FILE");
  CLI::Option *dir =
      b->add_option("--dir", o->dir,
                    "Expand the jobs in DIR and the directories below it, their folders mirrored\n"
                    "in OUTDIR. A file is a job when it has a JOB statement, or an EXEC statement\n"
                    "and no PROC statement first (or an EXEC after a PEND); names beginning with\n"
                    "a dot and OUTDIR are passed over")
          ->type_name("DIR");
  b->add_option("--glob", o->globs,
                "With --dir: take only files whose name matches PATTERN (shell pattern;\n"
                "repeatable, any may match)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  b->add_flag("--all-files", o->allFiles,
              "With --dir: take every regular file (that --glob lets through), not only jobs");
  b->add_option("-O,--out-dir", o->outDir, "Output directory (made when missing)")
      ->type_name("OUTDIR")
      ->default_str(o->outDir)
      ->check(CLI::Validator(
          [](std::string &s) { return s.empty() ? std::string("must not be empty") : std::string(); },
          ""));
  b->add_option("-j,--jobs", o->workers,
                "Jobs expanded at once, each on a thread of the batch (with --isolate: worker\n"
                "processes); default: the number of processors")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxWorkers));
  b->add_flag("--isolate", o->isolate,
              "Expand every job in a process of its own (for untrusted input: a job that\n"
              "crashes takes nothing else with it)");
  b->add_option("--timeout", o->timeout,
                "Stop a job that takes longer than SECONDS (0: no limit): it is told as\n"
                "timed out and leaves no files; the others go on")
      ->type_name("SECONDS")
      ->default_str("60")
      ->check(CLI::Range(0.0, 1e9));
  b->add_option_function<std::string>(
       "--shard",
       [o](const std::string &) { o->sharded = true; },
       "Expand only every N-th job of the sorted job list, starting at the K-th (0-based):\n"
       "for Slurm arrays, indexed Jobs and the like; the summary is then\n"
       "OUTDIR/summary-K-of-N.tsv")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [o](std::string &s) {
            long k = -1, n = -1;
            char tail = 0;
            if (s.find_first_not_of("0123456789/") != std::string::npos ||
                sscanf(s.c_str(), "%ld/%ld%c", &k, &n, &tail) != 2 || n < 1 || n > kMaxShards ||
                k < 0 || k >= n)
              return std::string("must be K/N with 0 <= K < N (for example 0/4), not " + s);
            o->shardIndex = k;
            o->shardCount = n;
            return std::string();
          },
          ""));
  b->add_flag("--html", o->html,
              "Also write NAME.html, the HTML report of each job (as expand --html makes it),\n"
              "and OUTDIR/index.html with every job and a link to its report");
  b->add_flag("--wait", o->wait,
              "When another batch is writing OUTDIR, wait until it is done (without it the\n"
              "batch fails at once)");
  b->add_flag("-q,--quiet", o->quiet, "Do not show the warnings of the jobs (members not found)");
  b->add_flag("--werror", o->expand.werror,
              "A job with any warning counts as failed (its files are still written)");
  addJobOptions(b, &o->expand);
  list->excludes(dir);
  b->footer(
      "For a job member NAME.EXT: NAME.jcl and NAME.map below OUTDIR, byte for byte as\n"
      "`prejcl expand` makes them. A job that fails, crashes or times out is told with its\n"
      "name and reason; the others go on.\n"
      "Examples:\n"
      "  prejcl batch --dir jobs -L proclib -L inclib -O out -j 8\n"
      "  prejcl batch --list jobs.txt -O out --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT\n"
      "OUTDIR/summary.tsv has a header line and one line per job: job, result (ok, failed,\n"
      "crashed, timed_out), text_lines, map_records, missing_members, reason.\n"
      "Exit status: 0 every job done, 1 a job failed (each is named), 2 usage error.");
  return b;
}

int BATCH_run(const batchopts &o) {
  int kinds = (o.jobs.empty() ? 0 : 1) + (o.list.empty() ? 0 : 1) + (o.dir.empty() ? 0 : 1);
  if (kinds != 1)
    return usage(kinds == 0 ? "batch: name the jobs: JOB..., --list FILE or --dir DIR"
                            : "batch: name the jobs in one way only: JOB..., --list FILE or --dir DIR");
  if ((!o.globs.empty() || o.allFiles) && o.dir.empty())
    return usage("batch: --glob and --all-files go with --dir");

  mode_t mask = umask(0);
  umask(mask);
  fileMode = 0666 & ~mask;
  std::string outDir = withoutTrailingSlashes(o.outDir);
  batchopts opts = o;
  opts.outDir = outDir;

  std::vector<job> jobs;
  if (!o.jobs.empty()) {
    for (const std::string &p : o.jobs) {
      job j;
      j.path = p;
      j.key = p;
      j.opts = o.expand;
      jobs.push_back(std::move(j));
    }
  } else if (!o.list.empty()) {
    if (int status = readList(o, &jobs); status != 0) return status;
  }

  fileid outId{};
  std::string root;
  if (!o.dir.empty()) {
    root = withoutTrailingSlashes(o.dir);
    struct stat st;
    if (stat(root.c_str(), &st) != 0) {
      say(o.dir + ": " + (errno == ENOENT ? std::string("no such directory") : strerror(errno)));
      return kExitFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
      say(o.dir + ": not a directory");
      return kExitFailed;
    }
  }
  if (std::string why = makeDirs(outDir); !why.empty()) {
    say("cannot make the output directory " + why);
    return kExitFailed;
  }
  if (std::string why = lockOutDir(o, outDir); !why.empty()) {
    say("batch: " + why);
    return kExitFailed;
  }
  idOf(outDir, &outId);
  if (!o.dir.empty()) {
    fileid rootId;
    if (idOf(root, &rootId) && rootId.dev == outId.dev && rootId.ino == outId.ino)
      return usage("batch: the output directory " + o.outDir + " is the job directory " + o.dir);
    if (int status = walkDir(o, root, "", outId, &jobs); status != 0) return status;
  }

  // Shards of one batch may share the output directory: each has a summary of its own.
  std::string suffix = o.sharded ? "-" + std::to_string(o.shardIndex) + "-of-" +
                                       std::to_string(o.shardCount)
                                 : "";
  std::string indexStem = "index" + suffix;
  nameJobs(&jobs, o.html ? indexStem : "");
  // Every job member of the whole list, other shards' too, is kept from being overwritten.
  std::set<fileid> members;
  for (const job &j : jobs) {
    fileid id;
    if (idOf(j.path, &id)) members.insert(id);
  }
  if (o.sharded) {
    std::vector<job> mine;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (static_cast<long>(i % static_cast<size_t>(o.shardCount)) == o.shardIndex)
        mine.push_back(std::move(jobs[i]));
    jobs = std::move(mine);
  }

  sweepLeftovers(outDir, jobs, {"summary" + suffix + ".tsv", indexStem + ".html"});
  catchStops();
  int workers = o.workers > 0 ? o.workers : numberOfProcessors();
  workers = std::max(1, std::min<int>(workers, static_cast<int>(std::max<size_t>(1, jobs.size()))));
  batchrun run(opts, jobs, std::move(members));
  if (o.isolate) {
    run.run(workers);
  } else {
    // A text past the file-size limit is a write that fails, and fails its job alone.
    signal(SIGXFSZ, SIG_IGN);
    run.runThreads(workers);
  }

  if (stopSignal != 0) {
    for (const std::string &t : temps) unlink(t.c_str());
    say("batch: stopped by signal " + std::to_string(stopSignal) + "; no summary written");
    int sig = stopSignal;
    signal(sig, SIG_DFL);
    raise(sig);
    return kExitFailed;
  }

  std::string summary = outDir + "/summary" + suffix + ".tsv";
  bool ok = run.failed() == 0;
  bool summaryWritten = true;
  if (std::string why = writeAtomically(summary, summaryText(jobs, run.results())); !why.empty()) {
    say(why);
    ok = false;
    summaryWritten = false;
  }
  if (o.html) {
    std::vector<IndexRow> rows;
    for (size_t i = 0; i < jobs.size(); ++i) {
      const jobresult &r = run.results()[i];
      rows.push_back({jobs[i].path, r.written ? hrefOf(jobs[i].stem + ".html") : "",
                      r.exitStatus, r.textLines, r.mapRecords, r.missing});
    }
    if (std::string why; !writeHtmlIndex(rows, outDir + "/" + indexStem + ".html", &why)) {
      say(why);
      ok = false;
    }
  }
  double secs = run.seconds();
  char figures[128];
  snprintf(figures, sizeof figures, "%zu %s: %zu done, %zu failed in %.2f s (%.1f jobs/s)",
           jobs.size(), jobs.size() == 1 ? "job" : "jobs", jobs.size() - run.failed(),
           run.failed(), secs, secs > 0 ? static_cast<double>(jobs.size()) / secs : 0.0);
  std::string line =
      std::string(figures) + (summaryWritten ? "; summary in " + summary : "; no summary written") + "\n";
  if (fputs(line.c_str(), stdout) < 0 || fflush(stdout) != 0) {
    say(std::string("cannot write standard output: ") + strerror(errno));
    ok = false;
  }
  return ok ? 0 : kExitFailed;
}
