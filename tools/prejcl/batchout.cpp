// The files of a batch: its output directories, its temporary files (removed at every way
// out), its outputs read back for the summary, the lock of the output directory, and the
// summary itself.
#include "batchout.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fileio.h"
#include "mapfile.h"

namespace batchcmd {

// The batch's own file bookkeeping (temps, the temporary-name tag) is shared by the threads
// of the pool under this lock.
std::recursive_mutex filesLock;

namespace {

// Directories made or found by makeDirs and makeDirsBelow, under their own lock.
std::mutex dirsLock;
std::set<std::string> madeDirs;

}  // namespace

// Makes the directory and those above it; the reason on failure.
std::string makeDirs(const std::string &path) {
  std::lock_guard<std::mutex> guard(dirsLock);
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
// on failure.  Each directory is made and looked at once in a batch: one made or found
// before (by this job or another, as a directory of its own) is taken as it is.  No lock is
// held while a directory is made, so that threads making different ones do not wait for
// each other; two making the same one at once find it made, as a directory.
std::string makeDirsBelow(const std::string &outDir, const std::string &dir) {
  auto made = [](const std::string &d) {
    std::lock_guard<std::mutex> guard(dirsLock);
    return madeDirs.count(d) > 0;
  };
  auto keep = [](const std::string &d) {
    std::lock_guard<std::mutex> guard(dirsLock);
    madeDirs.insert(d);
  };
  if (made(dir)) return "";
  size_t at = outDir.size();
  while (at < dir.size()) {
    size_t end = dir.find('/', at + 1);
    if (end == std::string::npos) end = dir.size();
    std::string part = dir.substr(0, end);
    at = end;
    if (made(part)) continue;
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return part + ": " + strerror(errno);
    struct stat st;
    if (lstat(part.c_str(), &st) != 0) return part + ": " + strerror(errno);
    if (S_ISLNK(st.st_mode)) return part + ": is a symbolic link; the batch writes nothing through it";
    if (!S_ISDIR(st.st_mode)) return part + ": not a directory";
    keep(part);
  }
  keep(dir);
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
// the reason.
std::string makeTemp(const std::string &path, std::string *error) {
  std::string t;
  int fd = FILEIO_createTemp(path, &t);
  if (fd < 0) {
    *error = "cannot make a file in " + dirOf(path) + ": " + strerror(errno);
    return "";
  }
  close(fd);
  std::lock_guard<std::recursive_mutex> guard(filesLock);
  temps.insert(t);
  return t;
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

namespace {

void keepTemp(const std::string &path) {
  std::lock_guard<std::recursive_mutex> guard(filesLock);
  temps.insert(path);
}

const FILEIO_tempwatch kBatchTemps = {keepTemp, forgetTemp};

}  // namespace

std::string writeAtomically(const std::string &path, const std::string &data) {
  std::string error;
  return FILEIO_writeAtomically(path, data, true, &kBatchTemps, &error) ? "" : error;
}

void dropAllTemps() {
  std::lock_guard<std::recursive_mutex> guard(filesLock);
  for (const std::string &t : temps) unlink(t.c_str());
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
  // The buffer is the thread's own, kept from job to job and never cleared: every byte looked
  // at has been read first.
  constexpr size_t kRecordsPerRead = 256;
  constexpr size_t kBufferSize = kRecordsPerRead * kMapRecordSize;
  thread_local std::unique_ptr<unsigned char[]> kept;
  if (!kept) kept.reset(new unsigned char[kBufferSize]);
  unsigned char *buffer = kept.get();
  long r = 0, m = 0;
  size_t fill = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer + fill, kBufferSize - fill);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    fill += static_cast<size_t>(n);
    size_t whole = fill - fill % kMapRecordSize;
    for (size_t at = 0; at < whole; at += kMapRecordSize) {
      const unsigned char *p = buffer + at;
      ++r;
      uint16_t kind = static_cast<uint16_t>(p[kMapSourceKindOffset] | p[kMapSourceKindOffset + 1] << 8);
      if (p[kMapNameOffset] == 0 && p[kMapMemberNameOffset] != 0 && (kind == kMapKindProc || kind == kMapKindInclude))
        ++m;
    }
    memmove(buffer, buffer + whole, fill - whole);
    fill -= whole;
  }
  close(fd);
  *records = r;
  *missing = m;
  return ok && fill == 0;
}

// ---- the lock of the output directory -------------------------------------------------------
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
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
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
  // Directory -> the stems of its jobs' outputs; the names are made only for a directory
  // that is there.
  std::map<std::string, std::vector<std::string>> stems;
  stems[outDir];
  for (const job &j : jobs) {
    std::string stem = outDir + "/" + j.stem;
    stems[dirOf(stem)].push_back(baseOf(stem));
  }
  // Directories below outDir found not to be there: nothing below them is either.
  std::set<std::string> missing;
  auto belowMissing = [&](const std::string &dir) {
    for (size_t at = dir.find('/', outDir.size() + 1); at != std::string::npos; at = dir.find('/', at + 1))
      if (missing.count(dir.substr(0, at)) > 0) return true;
    return false;
  };
  for (const auto &[dir, dirStems] : stems) {
    // A directory that is not there (all of them, in a new output directory) holds nothing;
    // one that is is looked at only when it is reached through no link below outDir.
    if (dir.size() > outDir.size() && belowMissing(dir)) continue;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // The highest directory of its path that is not there spares the look at the others
      // below it.
      if (errno == ENOENT && dir.size() > outDir.size()) {
        for (size_t at = dir.find('/', outDir.size() + 1);; at = dir.find('/', at + 1)) {
          std::string part = dir.substr(0, at);
          struct stat st;
          if (lstat(part.c_str(), &st) != 0 && errno == ENOENT) {
            missing.insert(part);
            break;
          }
          if (at == std::string::npos) break;
        }
      }
      continue;
    }
    DIR *d = linkBelow(outDir, dir).empty() ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
      close(fd);
      continue;
    }
    std::set<std::string> names;  // the output file names in dir
    if (dir == outDir) names.insert(own.begin(), own.end());
    for (const std::string &stem : dirStems)
      for (const char *ext : {".jcl", ".map", ".html"}) names.insert(stem + ext);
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

// ---- the summary ---------------------------------------------------------------------------

namespace {

const char *outcomeName(outcome r) {
  switch (r) {
    case outcome::ok: return "ok";
    case outcome::crashed: return "crashed";
    case outcome::timedOut: return "timed_out";
    default: return "failed";
  }
}

}  // namespace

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

}  // namespace batchcmd
