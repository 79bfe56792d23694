// The file layer: members opened for reading by path over descriptors, and the split of a
// path into directory and file name.  A run opens the same procedure and INCLUDE members
// again at every call, so the bytes of small members of settled files are held in memory
// and read from there for as long as the file stays unchanged; a member changed too lately
// to be told apart from its next change is held for the run that read it only.  A member
// too large to be held keeps its descriptor for the rest of the run once closed, so that
// opening it again (an in-stream procedure of a large job is read from the job member at
// every call) costs no system call.
#include <errno.h>
#include <fcntl.h>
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
#include <utility>
#include <vector>

#include "prejcl/host/host.h"
#include "prejcl/host/inputs.h"

namespace {

constexpr size_t kPathSize = 256;  // out texts of COREUTIL_splitCoreFileName
constexpr int kTrackedFiles = 4096;  // descriptors whose offset is kept

// The offset of each member descriptor as this layer last left it, plus one; 0 when not
// known.  The reader seeks before every block it reads: a seek to an offset from the start
// is only noted, and the read then reads at that offset (pread), so that neither costs a
// system call of its own.  Kept per thread: a descriptor is read by the thread (the run)
// that opened it.
thread_local unsigned long long offsets[kTrackedFiles];

void track(long file, long long offset) {
  if (file >= 0 && file < kTrackedFiles) offsets[file] = offset < 0 ? 0 : static_cast<unsigned long long>(offset) + 1;
}

// ---- Held members ---------------------------------------------------------------------
constexpr long kHeldBase = 1L << 30;            // handles of held members: kHeldBase + slot
constexpr off_t kHeldMemberMax = 1 << 20;       // members up to this size are held
constexpr size_t kHeldTotalMax = 64u << 20;     // and this many bytes in all
constexpr size_t kLateTotalMax = 16u << 20;     // of members held for one run alone, per run
constexpr time_t kSettledSeconds = 1;           // only of files unchanged for this long

// The bytes of one member as they were read, with what tells that version of the file:
// any change to the file moves its change time (ctime) on.  A file changed within the
// clock's grain could change again without its times moving, so only files whose times lie
// back further than that are held.
struct held {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  timespec ctime;
  std::string bytes;
};

struct reading {
  std::shared_ptr<const held> member;  // null: a free slot
  long long pos;
};

// The held members are shared by the runs of every thread, under heldLock; a held member's
// bytes never change, so readings of it need no lock.  The open readings are the thread's.
std::map<std::string, std::shared_ptr<const held>> &heldMembers() {
  static std::map<std::string, std::shared_ptr<const held>> members;
  return members;
}
std::mutex heldLock;
size_t heldBytes = 0;

// The held members found unchanged in the run going on in this thread (APPFILE_runNumber):
// trusted for the rest of it without a look at their files.  Outside a run none is.  The
// members read in this run whose files changed too lately to be held for later runs are
// among them, their bytes counted in lateBytes.
struct checkedMembers {
  unsigned long run = 0;
  std::map<std::string, std::shared_ptr<const held>> members;
  size_t lateBytes = 0;
};
thread_local checkedMembers checkedThisRun;

std::shared_ptr<const held> checkedInRun(const char *path) {
  unsigned long run = APPFILE_runNumber();
  if (run == 0 || checkedThisRun.run != run) return nullptr;
  auto it = checkedThisRun.members.find(path);
  return it != checkedThisRun.members.end() ? it->second : nullptr;
}

void noteChecked(const char *path, const std::shared_ptr<const held> &member) {
  unsigned long run = APPFILE_runNumber();
  if (run == 0) return;
  if (checkedThisRun.run != run) {
    checkedThisRun.members.clear();
    checkedThisRun.lateBytes = 0;
    checkedThisRun.run = run;
  }
  checkedThisRun.members[path] = member;
}
thread_local std::vector<reading> readings;  // open held members, by slot

bool sameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool sameFile(const held &h, const struct stat &st) {
  return h.dev == st.st_dev && h.ino == st.st_ino && h.size == st.st_size && sameTime(h.mtime, st.st_mtim) &&
         sameTime(h.ctime, st.st_ctim);
}

reading *heldReading(long file) {
  if (file < kHeldBase || file - kHeldBase >= static_cast<long>(readings.size())) return nullptr;
  reading &r = readings[static_cast<size_t>(file - kHeldBase)];
  return r.member ? &r : nullptr;
}

// A handle reading the held member from its start; -1 when no slot can be had.
long openHeld(std::shared_ptr<const held> member) {
  size_t slot = 0;
  while (slot < readings.size() && readings[slot].member) ++slot;
  if (slot == readings.size()) readings.push_back({});
  readings[slot] = {std::move(member), 0};
  return kHeldBase + static_cast<long>(slot);
}

// The member's bytes from the descriptor, standing at its start, for a file that may be
// held; null when it may not or cannot be held, the descriptor then back at the start.  A
// file changed within the last kSettledSeconds is held for the run going on alone (as
// every member is trusted for the rest of the run once looked at), never for later runs.
std::shared_ptr<const held> hold(const char *path, int fd, const struct stat &st) {
  if (st.st_size > kHeldMemberMax) return nullptr;
  time_t now = time(nullptr);
  const bool settled = st.st_mtim.tv_sec + kSettledSeconds < now && st.st_ctim.tv_sec + kSettledSeconds < now;
  const unsigned long run = APPFILE_runNumber();
  if (!settled) {
    if (run == 0) return nullptr;
    size_t late = checkedThisRun.run == run ? checkedThisRun.lateBytes : 0;
    if (late + static_cast<size_t>(st.st_size) > kLateTotalMax) return nullptr;
  } else {
    std::lock_guard<std::mutex> guard(heldLock);
    if (heldBytes + static_cast<size_t>(st.st_size) > kHeldTotalMax) return nullptr;
  }
  auto h = std::make_shared<held>(held{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, {}});
  h->bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < h->bytes.size()) {
    ssize_t n = read(fd, h->bytes.data() + got, h->bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != h->bytes.size()) {
    lseek(fd, 0, SEEK_SET);
    return nullptr;
  }
  if (!settled) {
    noteChecked(path, h);
    checkedThisRun.lateBytes += h->bytes.size();
    return h;
  }
  std::lock_guard<std::mutex> guard(heldLock);
  if (heldBytes + h->bytes.size() > kHeldTotalMax) return h;  // read, but not kept
  auto &members = heldMembers();
  auto it = members.find(path);
  if (it != members.end()) {
    heldBytes -= it->second->bytes.size();
    members.erase(it);
  }
  members.emplace(path, h);
  heldBytes += h->bytes.size();
  noteChecked(path, h);
  return h;
}

// ---- Refused opens ----------------------------------------------------------------------
// Why the layer refused to open a file, kept for the caller to tell after the run, by the
// file's device and inode (so that any spelling of its path finds it), or by the path when
// it has none; a thread keeps the reasons of the most recent refusals of its runs only.
constexpr size_t kRefusalsMax = 4096;

struct refusalKeys {
  std::map<std::pair<dev_t, ino_t>, long> files;
  std::map<std::string, long> paths;
};

refusalKeys &refusals() {
  thread_local refusalKeys reasons;
  return reasons;
}

void refuse(const char *path, long reason) {
  try {
    refusalKeys &r = refusals();
    if (r.files.size() + r.paths.size() >= kRefusalsMax) {
      r.files.clear();
      r.paths.clear();
    }
    struct stat st;
    if (stat(path, &st) == 0)
      r.files[{st.st_dev, st.st_ino}] = reason != 0 ? reason : EIO;
    else
      r.paths[path] = reason != 0 ? reason : EIO;
  } catch (const std::bad_alloc &) {
    // The reason is not kept; the open is refused all the same.
  }
}

// An open that succeeds clears an earlier refusal of the file.
void accept(const char *path, const struct stat &st) {
  refusalKeys &r = refusals();
  if (r.files.empty() && r.paths.empty()) return;
  try {
    r.files.erase({st.st_dev, st.st_ino});
    r.paths.erase(path);
  } catch (const std::bad_alloc &) {
    // The old reason stays; it is asked for only of members that were not opened.
  }
}

// ---- Parked descriptors ----------------------------------------------------------------
// The descriptors of members not held, by path: those open in the run going on in this
// thread, and those closed in it and kept (parked) for the rest of the run, at most
// kParkedMax a thread and kParkedTotalMax in the process.  A parked one
// is taken again by the next open of its path in the run, trusted as every member is once
// looked at in a run; they are closed at the run's end, and whenever an open finds the
// descriptors used up.
constexpr size_t kParkedMax = 8;  // descriptors parked at once by a thread
// and by all threads together, so that the runs of a batch on many threads keep few
// descriptors from each other
constexpr int kParkedTotalMax = 32;
std::atomic<int> parkedTotal{0};

constexpr size_t kAheadSize = 64 << 10;  // bytes a member not held is read ahead

// A member descriptor of the run, with the bytes read ahead of the reader: a block is read
// from them while they hold it, and a block past them reads the next kAheadSize bytes.
struct member {
  int fd;
  std::string path;
  std::vector<char> ahead{};
  off_t aheadAt = 0;    // the offset of ahead's first byte
  size_t aheadLen = 0;  // bytes of it read (fewer than its size at the end of the file)
};

struct parkedFiles {
  unsigned long run = 0;
  std::vector<member> open;    // opened in the run, not held
  std::vector<member> parked;  // closed in the run, kept
};
thread_local parkedFiles parking;

void closeParked() {
  for (const member &m : parking.parked) {
    track(m.fd, -1);
    close(m.fd);
    parkedTotal.fetch_sub(1);
  }
  parking.parked.clear();
}

// The parking of the run going on: another run's parked descriptors are closed first.
parkedFiles *parkingOfRun() {
  unsigned long run = APPFILE_runNumber();
  if (run == 0) return nullptr;
  if (parking.run != run) {
    closeParked();
    parking.open.clear();
    parking.run = run;
  }
  return &parking;
}

member *openMember(long fd) {
  if (parking.run == 0 || parking.run != APPFILE_runNumber()) return nullptr;
  for (member &m : parking.open)
    if (m.fd == fd) return &m;
  return nullptr;
}

// Up to size bytes at pos from the member's bytes read ahead, reading ahead again when they
// do not hold them; -1 on a failed read, -2 when nothing could be read ahead (no memory).
long readAhead(member *m, off_t pos, char *buffer, size_t size) {
  bool held = pos >= m->aheadAt && pos <= m->aheadAt + static_cast<off_t>(m->aheadLen) &&
              (pos + static_cast<off_t>(size) <= m->aheadAt + static_cast<off_t>(m->aheadLen) ||
               m->aheadLen < m->ahead.size());  // the end of the file is in them
  if (!held) {
    if (m->ahead.size() != kAheadSize) {
      try {
        m->ahead.resize(kAheadSize);
      } catch (const std::bad_alloc &) {
        return -2;
      }
    }
    ssize_t n;
    do {
      n = pread(m->fd, m->ahead.data(), m->ahead.size(), pos);
    } while (n < 0 && errno == EINTR);
    m->aheadAt = pos;
    m->aheadLen = n < 0 ? 0 : static_cast<size_t>(n);
    if (n < 0) return -1;
  }
  size_t from = static_cast<size_t>(pos - m->aheadAt);
  size_t n = std::min(size, m->aheadLen - from);
  memcpy(buffer, m->ahead.data() + from, n);
  return static_cast<long>(n);
}

// The parked descriptor of path taken again, -1 when there is none.
int unpark(const char *path) {
  parkedFiles *p = parkingOfRun();
  if (p == nullptr) return -1;
  for (size_t i = 0; i < p->parked.size(); ++i) {
    if (p->parked[i].path != path) continue;
    int fd = p->parked[i].fd;
    p->open.push_back(std::move(p->parked[i]));  // throws with nothing moved
    p->parked.erase(p->parked.begin() + static_cast<long>(i));
    parkedTotal.fetch_sub(1);
    return fd;
  }
  return -1;
}

void copyCut(char *dst, const char *src, size_t length) {
  if (length > kPathSize - 1) length = kPathSize - 1;
  memcpy(dst, src, length);
  dst[length] = '\0';
}

}  // namespace

extern "C" {

void COREAPI_forgetMembers(void) {
  closeParked();
  parking.open.clear();
  parking.run = 0;
  checkedThisRun.members.clear();
  checkedThisRun.lateBytes = 0;
  checkedThisRun.run = 0;
}

long COREAPI_open(long, const char *path, long, long) {
  if (!path || !*path) return -1;
  try {
    std::shared_ptr<const held> kept;
    // A member held is checked against its file once per run.
    if (std::shared_ptr<const held> checked = checkedInRun(path)) return openHeld(std::move(checked));
    {
      std::lock_guard<std::mutex> guard(heldLock);
      auto &members = heldMembers();
      auto it = members.find(path);
      if (it != members.end()) kept = it->second;
    }
    if (kept) {
      struct stat st;
      if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && sameFile(*kept, st)) {
        HOST_noteInput(path, st, false);
        accept(path, st);
        noteChecked(path, kept);
        return openHeld(std::move(kept));
      }
      std::lock_guard<std::mutex> guard(heldLock);
      auto &members = heldMembers();
      auto it = members.find(path);
      if (it != members.end() && it->second == kept) {
        heldBytes -= kept->bytes.size();
        members.erase(it);
      }
    }
    // A member not held, closed earlier in the run, is taken as it was left.
    int fd = unpark(path);
    if (fd >= 0) return fd;
  } catch (const std::bad_alloc &) {
    // Read from the file itself.
  }
  // Opened without blocking so that a FIFO cannot hold the run; only plain files are
  // members, so anything else is refused once its kind is known.
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The descriptors parked give way to a member that needs one.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !parking.parked.empty()) {
      closeParked();
      errno = EINTR;
    }
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    refuse(path, errno);
    return -1;
  }
  struct stat st;
  // A member larger than the bound is not read at all: reading it would take the run's
  // time and memory and still not make a text anyone could use.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > COREAPI_MEMBER_MAX) {
    long reason = errno;
    if (S_ISREG(st.st_mode)) reason = EFBIG;
    else if (reason == 0 || reason == EINTR) reason = EINVAL;
    close(fd);
    refuse(path, reason);
    return -1;
  }
  HOST_noteInput(path, st, false);
  accept(path, st);
  // O_NONBLOCK stays set: it has no effect on the reads of a plain file.
  try {
    if (std::shared_ptr<const held> h = hold(path, fd, st)) {
      long handle = openHeld(std::move(h));
      close(fd);
      return handle;
    }
  } catch (const std::bad_alloc &) {
    lseek(fd, 0, SEEK_SET);
  }
  track(fd, 0);
  try {
    if (parkedFiles *p = parkingOfRun()) p->open.push_back(member{fd, path});
  } catch (const std::bad_alloc &) {
    // Closed for good when it is closed.
  }
  return fd;
}

long COREAPI_seek(long, long file, long offset, long whence) {
  if (file < 0) return -1;
  int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  if (file >= kHeldBase) {
    reading *r = heldReading(file);
    if (r == nullptr) return -1;
    long long from = how == SEEK_SET ? 0 : how == SEEK_CUR ? r->pos : static_cast<long long>(r->member->bytes.size());
    if (offset < 0 && -static_cast<long long>(offset) > from) return -1;
    r->pos = from + offset;
    return static_cast<long>(r->pos);
  }
  // Noted only: the next read reads at the offset.
  if (how == SEEK_SET && offset >= 0 && file < kTrackedFiles && offsets[file] != 0) {
    offsets[file] = static_cast<unsigned long long>(offset) + 1;
    return offset;
  }
  if (how == SEEK_CUR && file < kTrackedFiles && offsets[file] != 0) {
    long long at = static_cast<long long>(offsets[file] - 1) + offset;
    if (at < 0) return -1;
    offsets[file] = static_cast<unsigned long long>(at) + 1;
    return static_cast<long>(at);
  }
  off_t at = lseek(static_cast<int>(file), static_cast<off_t>(offset), how);
  track(file, at);
  return at < 0 ? -1 : static_cast<long>(at);
}

long COREAPI_read(long, long file, void *buffer, long size) {
  if (file < 0 || !buffer || size < 0) return -1;
  if (file >= kHeldBase) {
    reading *r = heldReading(file);
    if (r == nullptr) return -1;
    long long left = static_cast<long long>(r->member->bytes.size()) - r->pos;
    long n = left <= 0 ? 0 : left < size ? static_cast<long>(left) : size;
    if (n > 0) memcpy(buffer, r->member->bytes.data() + r->pos, static_cast<size_t>(n));
    r->pos += n;
    return n;
  }
  if (size == 0) return 0;
  ssize_t n;
  bool known = file < kTrackedFiles && offsets[file] != 0;
  if (member *m = known ? openMember(file) : nullptr) {
    long got = readAhead(m, static_cast<off_t>(offsets[file] - 1), static_cast<char *>(buffer), static_cast<size_t>(size));
    if (got != -2) {
      offsets[file] = got < 0 ? 0 : offsets[file] + static_cast<unsigned long long>(got);
      return got;
    }
  }
  do {
    n = known ? pread(static_cast<int>(file), buffer, static_cast<size_t>(size), static_cast<off_t>(offsets[file] - 1))
              : read(static_cast<int>(file), buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  if (file < kTrackedFiles && offsets[file] != 0) {
    if (n < 0)
      offsets[file] = 0;
    else
      offsets[file] += static_cast<unsigned long long>(n);
  }
  return n < 0 ? -1 : static_cast<long>(n);
}

long COREAPI_close(long, long file) {
  if (file < 0) return -1;
  if (file >= kHeldBase) {
    reading *r = heldReading(file);
    if (r == nullptr) return -1;
    r->member.reset();
    return 0;
  }
  // A member of the run going on is parked while there is room; its offset stays known.
  if (parking.run != 0 && parking.run == APPFILE_runNumber()) {
    for (size_t i = 0; i < parking.open.size(); ++i) {
      if (parking.open[i].fd != file) continue;
      member m = std::move(parking.open[i]);
      parking.open.erase(parking.open.begin() + static_cast<long>(i));
      if (parking.parked.size() >= kParkedMax) break;
      if (parkedTotal.fetch_add(1) >= kParkedTotalMax) {
        parkedTotal.fetch_sub(1);
        break;
      }
      try {
        parking.parked.push_back(std::move(m));
        return 0;
      } catch (const std::bad_alloc &) {
        parkedTotal.fetch_sub(1);
        break;
      }
    }
  }
  track(file, -1);
  return close(static_cast<int>(file)) == 0 ? 0 : -1;
}

long COREAPI_refusal(const char *path) {
  if (!path) return 0;
  const refusalKeys &r = refusals();
  struct stat st;
  try {
    if (stat(path, &st) == 0) {
      auto it = r.files.find({st.st_dev, st.st_ino});
      return it == r.files.end() ? 0 : it->second;
    }
    auto it = r.paths.find(path);
    return it == r.paths.end() ? 0 : it->second;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

long COREUTIL_splitCoreFileName(const char *path, char *outDir, char *outName) {
  if (!path) {
    if (outName) outName[0] = '\0';
    if (outDir) outDir[0] = '\0';
    return 0;
  }
  const char *sep = strrchr(path, '/');
  const char *back = strrchr(path, '\\');
  if (!sep || (back && back > sep)) sep = back;
  const char *name = sep ? sep + 1 : path;
  if (outName) copyCut(outName, name, strlen(name));
  if (outDir) copyCut(outDir, path, sep ? static_cast<size_t>(sep - path) : 0);
  return 1;
}

}  // extern "C"
