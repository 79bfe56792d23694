// Member search: a member is a plain file named as the member, or the member name followed
// by "." and an extension, without regard to case, in a library directory or along the
// view's default search directories.  Directory listings are kept per directory while the
// directory stays unchanged, checked once per run; a directory is listed at most once a run.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prejcl/host/host.h"
#include "prejcl/host/inputs.h"

namespace {

constexpr size_t kPathSize = 256;       // outPath and outSecond
constexpr size_t kCachedDirs = 256;     // listings kept at most
constexpr time_t kSettledSeconds = 1;   // a listing is kept only of a directory this old

// The runs begun so far in the process, and the run going on in this thread (0 outside a run).
std::atomic<unsigned long> runs{0};
thread_local unsigned long current = 0;

struct listing {
  dev_t dev;
  ino_t ino;
  timespec mtime;
  timespec ctime;
  std::vector<std::string> names;  // in byte order
  // Per name: a plain file as the listing found it, in a directory whose files can be
  // reached.  While the directory is unchanged such a name still is a plain file, so its
  // lookup needs no stat of its own.
  std::vector<bool> plain;
  // Folded names with their index in names, in order: the candidates of a member are the
  // runs of the folded member name and of the folded name followed by ".".
  std::vector<std::pair<std::string, size_t>> folded;
};

// The kept listings are shared by the runs of every thread, under cacheLock; a listing
// never changes once made, and one in use stays alive while it is dropped from the cache.
std::map<std::string, std::shared_ptr<const listing>> &cache() {
  static std::map<std::string, std::shared_ptr<const listing>> dirs;
  return dirs;
}
std::mutex cacheLock;

// The kept listings found unchanged in the run going on in this thread: trusted for the rest
// of it without a look at the directory.
thread_local std::map<std::string, std::shared_ptr<const listing>> checkedInRun;

// The directories whose listing was refused to the runs of this thread (by device and
// inode), with the errno of the last refusal.
constexpr size_t kRefusalsMax = 1024;

std::map<std::pair<dev_t, ino_t>, long> &refusedListings() {
  thread_local std::map<std::pair<dev_t, ino_t>, long> dirs;
  return dirs;
}

void refusedListing(const struct stat &st, int err) {
  try {
    auto &r = refusedListings();
    if (r.size() >= kRefusalsMax) r.clear();
    r[{st.st_dev, st.st_ino}] = err != 0 ? err : EIO;
  } catch (const std::bad_alloc &) {
    // Not kept; the listing is refused all the same.
  }
}

bool sameTime(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A member name is one plain file name: nothing that could name a file elsewhere.
bool plainName(const char *member) {
  if (!member || !*member || member[0] == '.') return false;
  size_t n = 0;
  for (const char *p = member; *p; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == 127 || c == '/' || c == '\\') return false;
  }
  return n < kPathSize;
}

// The directory a library text names: separators "\" read as "/", a relative path taken
// from the base directory, trailing separators dropped.
std::string resolve(const dbview *view, const char *library) {
  std::string dir(library);
  std::replace(dir.begin(), dir.end(), '\\', '/');
  const char *base = DBVIEW_baseDir(view);
  if (dir.front() != '/' && *base) dir = base + dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string folded(std::string_view s) {
  std::string f(s);
  for (char &c : f) c = fold(c);
  return f;
}

// The listing of dir, from the kept ones while the directory is unchanged; null when it
// cannot be read.
std::shared_ptr<const listing> listDir(const std::string &dir) {
  if (current != 0) {
    auto c = checkedInRun.find(dir);
    if (c != checkedInRun.end()) return c->second;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::lock_guard<std::mutex> guard(cacheLock);
    cache().erase(dir);
    return nullptr;
  }
  // Noted as an input once in a run: a listing checked in this run was noted then.
  HOST_noteInput(dir.c_str(), st, true);
  std::shared_ptr<const listing> kept;
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    auto &dirs = cache();
    auto it = dirs.find(dir);
    if (it != dirs.end()) {
      const listing &l = *it->second;
      if (l.dev == st.st_dev && l.ino == st.st_ino && sameTime(l.mtime, st.st_mtim) &&
          sameTime(l.ctime, st.st_ctim))
        kept = it->second;
      else
        dirs.erase(it);
    }
  }
  if (kept) {
    if (current != 0) checkedInRun[dir] = kept;
    return kept;
  }
  DIR *d = opendir(dir.c_str());
  if (!d) {
    refusedListing(st, errno);
    return nullptr;
  }
  listing l{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}, {}, {}};
  std::vector<std::pair<std::string, bool>> entries;
  bool searchable = access(dir.c_str(), X_OK) == 0;
  try {
    while (const dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;  // never a member, and never "." or ".."
      entries.emplace_back(e->d_name, searchable && e->d_type == DT_REG);
    }
  } catch (...) {
    closedir(d);
    throw;
  }
  closedir(d);
  std::sort(entries.begin(), entries.end());
  l.names.reserve(entries.size());
  l.plain.reserve(entries.size());
  for (auto &entry : entries) {
    l.names.push_back(std::move(entry.first));
    l.plain.push_back(entry.second);
  }
  l.folded.reserve(l.names.size());
  for (size_t i = 0; i < l.names.size(); ++i) l.folded.emplace_back(folded(l.names[i]), i);
  std::sort(l.folded.begin(), l.folded.end());
  // Within a run every listing is trusted for the rest of it, so a directory is listed once
  // a run however new it is.  A directory changed within the clock's grain could change
  // again without its time moving: its listing is not kept for later runs.
  auto made = std::make_shared<const listing>(std::move(l));
  if (current != 0) checkedInRun[dir] = made;
  time_t now = time(nullptr);
  if (st.st_mtim.tv_sec + kSettledSeconds < now && st.st_ctim.tv_sec + kSettledSeconds < now) {
    std::lock_guard<std::mutex> guard(cacheLock);
    auto &dirs = cache();
    if (dirs.size() >= kCachedDirs) dirs.clear();
    dirs[dir] = made;
  }
  return made;
}

// Indexes (into names) of the names that fold to key, or begin with key when prefix is set.
void collect(const listing &l, const std::string &key, bool prefix, std::vector<size_t> *out) {
  auto it = std::lower_bound(l.folded.begin(), l.folded.end(),
                             std::pair<std::string, size_t>(key, 0));
  for (; it != l.folded.end(); ++it) {
    bool hit = prefix ? it->first.compare(0, key.size(), key) == 0 : it->first == key;
    if (!hit) break;
    out->push_back(it->second);
  }
}

void copyCut(char *dst, const std::string &src) {
  size_t n = std::min(src.size(), kPathSize - 1);
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The files that may be the member in one directory, in the order the search tries them:
// the exact name first, then the others in byte order; with each, whether the listing saw a
// plain file.  Paths that do not fit the out path are left out.
std::vector<std::pair<std::string, bool>> candidates(const listing &l, const std::string &dir, const char *member) {
  std::string key = folded(member);
  std::vector<size_t> order;
  collect(l, key, false, &order);
  collect(l, key + ".", true, &order);
  std::sort(order.begin(), order.end());
  auto exact = std::find_if(order.begin(), order.end(), [&](size_t i) { return l.names[i] == member; });
  if (exact != order.end()) std::rotate(order.begin(), exact, exact + 1);
  std::vector<std::pair<std::string, bool>> out;
  for (size_t i : order) {
    std::string path = dir == "/" ? "/" + l.names[i] : dir + "/" + l.names[i];
    if (path.size() < kPathSize) out.emplace_back(std::move(path), l.plain[i]);
  }
  return out;
}

bool isPlainFile(const std::string &path, bool listedPlain) {
  struct stat st;
  return listedPlain || (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

// The lookups of the run going on in this thread, by directory and member ("dir\0member"):
// a listing is trusted for the rest of a run, so a lookup that needed nothing but the
// listing (no stat of a name it did not see as a plain file) gives the same result again.
struct lookup {
  bool found;
  std::string path;
  std::string second;
};
thread_local std::unordered_map<std::string, lookup> lookedUpInRun;

void remember(std::string &&key, lookup &&result) {
  try {
    lookedUpInRun.emplace(std::move(key), std::move(result));
  } catch (const std::bad_alloc &) {
    // Not kept: the next lookup reads the listing again.
  }
}

// Looks for the member in one directory: the first candidate that is a plain file.
bool findIn(const std::string &dir, const char *member, char *outPath, char *outSecond) {
  std::string key;
  if (current != 0) {
    key = dir;
    key.push_back('\0');
    key += member;
    auto kept = lookedUpInRun.find(key);
    if (kept != lookedUpInRun.end()) {
      if (!kept->second.found) return false;
      copyCut(outPath, kept->second.path);
      if (outSecond) copyCut(outSecond, kept->second.second);
      return true;
    }
  }
  std::shared_ptr<const listing> l = listDir(dir);
  if (!l) return false;
  bool listedOnly = true;  // every candidate tried was a plain file by the listing
  for (const auto &[path, plain] : candidates(*l, dir, member)) {
    if (!plain) listedOnly = false;
    if (!isPlainFile(path, plain)) continue;
    std::string second = path.substr(path.rfind('/') + 1);
    copyCut(outPath, path);
    if (outSecond) copyCut(outSecond, second);
    if (current != 0 && listedOnly) remember(std::move(key), lookup{true, path, std::move(second)});
    return true;
  }
  if (current != 0 && listedOnly) remember(std::move(key), lookup{false, {}, {}});
  return false;
}

}  // namespace

extern "C" {

void APPFILE_beginRun(void) {
  current = ++runs;
  if (current == 0) current = ++runs;  // 0 stays the mark of no run
  checkedInRun.clear();
  lookedUpInRun.clear();
}

void APPFILE_endRun(void) {
  current = 0;
  COREAPI_forgetMembers();
  checkedInRun.clear();
  lookedUpInRun.clear();
}

unsigned long APPFILE_runNumber(void) { return current; }

long APPFILE_libraryDir(const dbview *view, const char *library, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!library || !*library) return 0;
  try {
    std::string dir = resolve(view, library);
    if (dir.size() >= size) return 0;
    memcpy(out, dir.c_str(), dir.size() + 1);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

long APPFILE_findSourceFile(dbview *view, const char *library, const char *member, long,
                            char *outPath, char *outSecond, long flag, void *, void *,
                            uint32_t) {
  if (!outPath) return 0;
  outPath[0] = '\0';
  if (outSecond) outSecond[0] = '\0';
  if (!plainName(member)) return 0;
  try {
    if (flag) {
      if (!library || !*library) return 0;
      return findIn(resolve(view, library), member, outPath, outSecond) ? 1 : 0;
    }
    if (!view) return 0;
    for (long i = 0, n = DBVIEW_searchDirCount(view); i < n; ++i) {
      const char *dir = DBVIEW_searchDir(view, i);
      if (*dir && findIn(resolve(view, dir), member, outPath, outSecond)) return 1;
    }
  } catch (const std::bad_alloc &) {
    outPath[0] = '\0';
    if (outSecond) outSecond[0] = '\0';
  }
  return 0;
}

long APPFILE_listingRefusal(dbview *view, const char *dir) {
  if (!dir || !*dir) return 0;
  try {
    struct stat st;
    if (stat(resolve(view, dir).c_str(), &st) != 0) return 0;
    auto &r = refusedListings();
    auto it = r.find({st.st_dev, st.st_ino});
    return it == r.end() ? 0 : it->second;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

long APPFILE_probeMember(dbview *view, const char *dir, const char *member, char *outPath) {
  if (outPath) outPath[0] = '\0';
  if (!plainName(member)) return APPFILE_BAD_NAME;
  if (!dir || !*dir) return APPFILE_NONE;
  try {
    std::string d = resolve(view, dir);
    std::shared_ptr<const listing> l = listDir(d);
    if (!l) return APPFILE_NONE;
    auto found = candidates(*l, d, member);
    if (found.empty()) return APPFILE_NONE;
    // The search takes the first plain file; without one, the first name is told.
    auto taken = std::find_if(found.begin(), found.end(), [](const auto &c) { return isPlainFile(c.first, c.second); });
    if (outPath) copyCut(outPath, taken != found.end() ? taken->first : found.front().first);
    struct stat st;
    if (taken == found.end()) {
      const std::string &first = found.front().first;
      bool broken = lstat(first.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(first.c_str(), &st) != 0;
      return broken ? APPFILE_BROKEN_LINK : APPFILE_NOT_REGULAR;
    }
    if (stat(taken->first.c_str(), &st) != 0) return APPFILE_NONE;
    if (access(taken->first.c_str(), R_OK) != 0) return APPFILE_UNREADABLE;
    if (st.st_size > COREAPI_MEMBER_MAX) return APPFILE_TOO_LARGE;
    return APPFILE_USABLE;
  } catch (const std::bad_alloc &) {
    return APPFILE_NONE;
  }
}

}  // extern "C"
