// Profile (INI) files read as the Windows profile functions read them: [section] and key
// names without regard to case, the first section and the first key of a name winning,
// blanks around keys and values trimmed, one pair of enclosing quotes removed, lines that
// begin with ";" taken as comments; and whether a path has an entry at all.  A file is read
// and indexed once and looked up in the index for as long as its status is unchanged; only
// plain files within the size bound are read at all.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "prejcl/host/host.h"
#include "prejcl/host/inputs.h"

namespace {

constexpr unsigned long kAttrDirectory = 0x10;
constexpr unsigned long kAttrNormal = 0x80;
constexpr unsigned long kIntBuffer = 256;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

constexpr size_t kCachedProfiles = 16;  // indexed profile files kept at most
std::atomic<long> filesRead{0};         // profile files read and indexed so far
// The indexed files kept, shared by the runs of every thread under keptLock.
std::mutex keptLock;

// One profile file as read: what tells that version of the file, and its entries indexed
// by folded section and key names (the first section of a name, the first key in it).
struct profile {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  timespec ctime;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;
};

bool sameTime(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string folded(std::string_view s) {
  std::string f(s);
  for (char &c : f) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return f;
}

// The state of the profile file and, when it is usable, its descriptor (opened without
// blocking, so that a FIFO cannot hold the run) and status.
long openProfile(const char *fileName, int *outFd, struct stat *st) {
  *outFd = -1;
  if (!fileName || !*fileName) return PROFILE_ABSENT;
  int fd;
  do {
    fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PROFILE_ABSENT;
    struct stat any;
    if (stat(fileName, &any) == 0 && !S_ISREG(any.st_mode)) return PROFILE_NOT_REGULAR;
    return PROFILE_UNREADABLE;
  }
  long state = PROFILE_USABLE;
  if (fstat(fd, st) != 0) state = PROFILE_UNREADABLE;
  else if (!S_ISREG(st->st_mode)) state = PROFILE_NOT_REGULAR;
  else if (st->st_size > PROFILE_SIZE_MAX) state = PROFILE_TOO_LARGE;
  if (state != PROFILE_USABLE) {
    close(fd);
    return state;
  }
  *outFd = fd;
  return state;
}

// Reads at most the bound; false when the file cannot be read or has grown past it.
bool readBounded(int fd, std::string *text) {
  char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (text->size() + static_cast<size_t>(n) > static_cast<size_t>(PROFILE_SIZE_MAX)) return false;
    text->append(block, static_cast<size_t>(n));
  }
}

// Indexes the text of a profile file.
void index(std::string_view text, profile *p) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::unordered_map<std::string, std::string> *current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        // Only the first section of a name counts.
        auto [it, fresh] = p->sections.try_emplace(folded(trim(line.substr(1, close - 1))));
        current = fresh ? &it->second : nullptr;
        continue;
      }
    }
    if (current == nullptr) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    current->try_emplace(folded(trim(line.substr(0, eq))), value);
  }
}

// The indexed file, read once while it stays unchanged; null when it cannot be used.  Runs
// on other threads may read the same file at the same time: the one indexed last is kept.
std::shared_ptr<const profile> load(const char *fileName) {
  static std::map<std::string, std::shared_ptr<const profile>> kept;
  int fd;
  struct stat st;
  if (openProfile(fileName, &fd, &st) != PROFILE_USABLE) return nullptr;
  HOST_noteInput(fileName, st, false);
  {
    std::lock_guard<std::mutex> guard(keptLock);
    auto it = kept.find(fileName);
    if (it != kept.end()) {
      const profile &p = *it->second;
      if (p.dev == st.st_dev && p.ino == st.st_ino && p.size == st.st_size && sameTime(p.mtime, st.st_mtim) &&
          sameTime(p.ctime, st.st_ctim)) {
        close(fd);
        return it->second;
      }
      kept.erase(it);
    }
  }
  std::string text;
  bool read = readBounded(fd, &text);
  close(fd);
  ++filesRead;
  if (!read) return nullptr;
  auto p = std::make_shared<profile>(profile{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, {}});
  index(text, p.get());
  std::lock_guard<std::mutex> guard(keptLock);
  if (kept.size() >= kCachedProfiles) kept.clear();
  kept[fileName] = p;
  return p;
}

// The value of key in section, when the file has one.
std::optional<std::string> lookup(const char *section, const char *key, const char *fileName) {
  if (!section || !key || !fileName) return std::nullopt;
  std::shared_ptr<const profile> p = load(fileName);
  if (!p) return std::nullopt;
  auto s = p->sections.find(folded(section));
  if (s == p->sections.end()) return std::nullopt;
  auto k = s->second.find(folded(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

unsigned long copyOut(std::string_view value, char *out, unsigned long size) {
  if (!out || size == 0) return 0;
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<unsigned long>(n);
}

}  // namespace

extern "C" {

unsigned long GetPrivateProfileStringA(const char *section, const char *key,
                                       const char *defaultValue, char *out,
                                       unsigned long size, const char *fileName) {
  try {
    if (std::optional<std::string> value = lookup(section, key, fileName))
      return copyOut(*value, out, size);
  } catch (const std::bad_alloc &) {
    // No memory to read the file: as if it had no such key.
  }
  // Trailing blanks of the default are dropped, as the Windows function does.
  std::string_view fallback = defaultValue ? defaultValue : "";
  while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
    fallback.remove_suffix(1);
  return copyOut(fallback, out, size);
}

unsigned int GetPrivateProfileIntA(const char *section, const char *key, int defaultValue,
                                   const char *fileName) {
  char value[kIntBuffer];
  if (GetPrivateProfileStringA(section, key, "", value, sizeof value, fileName) == 0)
    return static_cast<unsigned int>(defaultValue);
  // The leading sign and digits count; whatever follows them is ignored.
  const char *p = value;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned int n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10u + static_cast<unsigned int>(*p - '0');
  return negative ? 0u - n : n;
}

long PROFILE_readCount(void) { return filesRead.load(); }

long PROFILE_state(const char *fileName) {
  int fd;
  struct stat st;
  long state = openProfile(fileName, &fd, &st);
  if (fd >= 0) close(fd);
  return state;
}

unsigned long GetFileAttributesA(const char *path) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrNormal;
}

}  // extern "C"
