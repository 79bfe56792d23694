// The output files of a run: written under a temporary name beside their target and renamed
// into place when whole, or written directly to a character device; never anything else.
//
// A target that exists is followed through its symbolic links: the temporary file is made
// in the directory of the file the link names, and the rename replaces that file, keeping
// its permission bits.  The temporary name is ".NAME.prejcl-XXXXXX" (NAME the target's file
// name, XXXXXX six random characters) in that directory; a process killed outright leaves
// it behind, and nothing but its own run ever writes it.  A file being written may be read
// back and patched in place at a byte offset before it is renamed.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "prejcl/host/host.h"
#include "prejcl/host/paths.h"

namespace {

constexpr size_t kTempPathMax = PATH_MAX;
constexpr int kTempSlots = 512;  // temporary files open at once in a process (two a run)

// Temporary files not yet renamed or removed, in fixed storage so that a signal handler can
// remove them (OSFILE_removeTemps).  A slot is claimed (kSlotClaimed) by one thread, its
// path written, then marked kSlotHeld; the handler removes held slots only.
enum : int { kSlotFree = 0, kSlotClaimed = 1, kSlotHeld = 2 };
char tempPaths[kTempSlots][kTempPathMax];
std::atomic<int> tempUsed[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free, "slots are read in signal handlers");

// The first write failure since OSFILE_clearFailure on this thread: its errno and the
// target written.
thread_local int failedErrno = 0;
thread_local char failedTarget[kTempPathMax];

// Descriptor -> target, for telling which file a failed write was for.
constexpr int kTrackedFds = 1024;
std::atomic<const char *> fdTargets[kTrackedFds];

// The temporary files of this thread that replace a file which exists, with that file.
// Written behind the run, such a file's bytes are sent on to the disk as they are written
// (putting it in place would otherwise send them all at once), and the replaced file's
// pages are let go from memory meanwhile (putting it in place would otherwise drop them
// all then): neither changes what either file holds.
struct replacing {
  long fd = -1;
  std::string path;  // the file replaced
  dev_t device = 0;
  ino_t inode = 0;
};
constexpr size_t kReplacings = 8;
thread_local replacing replacings[kReplacings];

void forgetReplacing(long fd) {
  for (replacing &r : replacings)
    if (r.fd == fd) r = replacing{};
}


void noteFailureOf(const char *target, int err) {
  if (failedErrno != 0) return;
  failedErrno = err != 0 ? err : EIO;
  snprintf(failedTarget, sizeof failedTarget, "%s", target ? target : "");
}

void noteFailure(long fd, int err) {
  noteFailureOf(fd >= 0 && fd < kTrackedFds ? fdTargets[fd].load() : nullptr, err);
}

// A slot claimed for the calling thread; -1 when all are taken.
int claimSlot() {
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = kSlotFree;
    if (tempUsed[i].compare_exchange_strong(expected, kSlotClaimed)) return i;
  }
  return -1;
}

// While temporary files are put in place one after the other, the signals that stop a
// process are held back from the calling thread, so that a stop between two renames cannot
// leave one file of a run in place without the other; they are delivered once no temporary
// file of the thread is left.
thread_local sigset_t heldMask;
thread_local bool holding = false;

void holdStops() {
  if (holding) return;
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, sig);
  holding = pthread_sigmask(SIG_BLOCK, &stops, &heldMask) == 0;
}

// The slots held by the calling thread (a thread commits or discards its own files).
thread_local int ownSlots[kTempSlots];
thread_local int ownCount = 0;

void holdSlot(int slot) {
  if (ownCount < kTempSlots) ownSlots[ownCount++] = slot;
}

void dropSlot(const char *temp) {
  for (int k = 0; k < ownCount; ++k) {
    int i = ownSlots[k];
    if (strcmp(tempPaths[i], temp) == 0) {
      tempUsed[i].store(kSlotFree);
      ownSlots[k] = ownSlots[--ownCount];
      break;
    }
  }
  if (!holding || ownCount > 0) return;
  holding = false;
  pthread_sigmask(SIG_SETMASK, &heldMask, nullptr);
}

// Creates the file `name`, whose last six characters "XXXXXX" are replaced by random ones
// until a name no file has is found.  Unlike mkostemp it creates the file with the bits
// 0666, so that the umask (and a default ACL of the directory) apply to it as to any file
// the user makes; O_EXCL never follows a link at the name.
int createUnique(char *name) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  size_t len = strlen(name);
  if (len < 6 || strcmp(name + len - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(getpid()) << 20 ^
                          ++counter * 2654435761UL;
      for (unsigned char &b : bytes) b = static_cast<unsigned char>(mix >>= 5);
    }
    for (int i = 0; i < 6; ++i) name[len - 6 + i] = kChars[bytes[i] % (sizeof kChars - 1)];
    int fd;
    do {
      fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The path as the file system will resolve it: the directory's real path and the file name,
// the file itself followed when it exists.
std::string resolvedPath(const char *path) {
  char buf[PATH_MAX];
  if (realpath(path, buf) != nullptr) return buf;
  std::string p = path;
  if (realpath(HOST_dirPart(p).c_str(), buf) == nullptr) return p;
  std::string dir = buf;
  return (dir == "/" ? "" : dir) + "/" + HOST_namePart(p);
}

// The kind of output the path names, with the status of the file it names when there is one.
long kindOf(const char *path, struct stat *st) {
  if (!path || !*path) return OSFILE_TARGET_OTHER;
  if (stat(path, st) == 0) {
    if (S_ISREG(st->st_mode)) return OSFILE_TARGET_FILE;
    if (S_ISCHR(st->st_mode)) return OSFILE_TARGET_DEVICE;
    return S_ISDIR(st->st_mode) ? OSFILE_TARGET_DIRECTORY : OSFILE_TARGET_OTHER;
  }
  // A dangling link is not absent: creating the file would write where it points.
  if (errno != ENOENT) return OSFILE_TARGET_OTHER;
  struct stat link;
  return lstat(path, &link) == 0 ? OSFILE_TARGET_OTHER : OSFILE_TARGET_ABSENT;
}

constexpr char kTempMark[] = ".prejcl-XXXXXX";  // after ".NAME" in a temporary file's name

// The file a temporary file made by createFor replaces: its directory and NAME, as the
// target was resolved when the file was made; false when temp has no such name.
bool replacedBy(const char *temp, std::string *real) {
  std::string t = temp;
  size_t slash = t.rfind('/');
  size_t mark = sizeof kTempMark - 1;
  if (slash == std::string::npos || t.size() < slash + 2 + mark || t[slash + 1] != '.' ||
      t.compare(t.size() - mark, mark - 6, kTempMark, mark - 6) != 0)
    return false;
  *real = t.substr(0, slash == 0 ? 1 : slash) + "/" + t.substr(slash + 2, t.size() - mark - slash - 2);
  return true;
}

// A descriptor writing the target: its temporary file, or the device itself.
long createFor(const char *target, char *outTemp, size_t tempSize) {
  struct stat st;
  long kind = kindOf(target, &st);
  int fd = -1;
  if (kind == OSFILE_TARGET_DEVICE) {
    // A device is written as it is: it has no contents to keep whole.
    do {
      fd = open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else if (kind == OSFILE_TARGET_FILE || kind == OSFILE_TARGET_ABSENT) {
    std::string real = target;
    mode_t mode = 0;
    if (kind == OSFILE_TARGET_FILE) {
      // The temporary file goes beside the file the target names (a link's own file); the
      // status is that file's either way.
      if (!HOST_fileNamed(target, &real)) return -1;
      mode = st.st_mode & 07777;
    }
    std::string temp = HOST_dirPart(real) + "/." + HOST_namePart(real) + kTempMark;
    if (temp.size() >= tempSize || temp.size() >= kTempPathMax) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int slot = claimSlot();
    if (slot < 0) {
      errno = EMFILE;
      return -1;
    }
    memcpy(outTemp, temp.c_str(), temp.size() + 1);
    // A stop between the file's creation and its record would leave the file behind: the
    // stop signals wait until the file is recorded, and its removal with it.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, sig);
    bool blocked = pthread_sigmask(SIG_BLOCK, &stops, &before) == 0;
    fd = createUnique(outTemp);
    if (fd >= 0) {
      memcpy(tempPaths[slot], outTemp, temp.size() + 1);
      tempUsed[slot].store(kSlotHeld);
      holdSlot(slot);
    }
    if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
      int err = errno;
      tempUsed[slot].store(kSlotFree);
      outTemp[0] = '\0';
      errno = err;
      return -1;
    }
    if (kind == OSFILE_TARGET_FILE) {
      fchmod(fd, mode);
      forgetReplacing(fd);
      for (replacing &r : replacings) {
        if (r.fd != -1) continue;
        r = replacing{fd, real, st.st_dev, st.st_ino};
        break;
      }
    }
  } else {
    errno = kind == OSFILE_TARGET_DIRECTORY ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}


// ---- Writing behind -------------------------------------------------------------------
//
// A thread of the calling thread's own writes the bytes handed over while the caller goes
// on; each file has at most one write handed over at a time, and the writes are made in the
// order they were handed over.  A failure is kept with its file, noted on the calling thread
// (as OSFILE_write notes it) when the caller next waits for that file, and nothing more of
// the file is written.

constexpr size_t kBehindFiles = 4;  // files one thread writes behind at once

struct behindfile {
  long fd = -1;
  std::vector<ospiece> pieces;  // the write handed over (empty: none)
  unsigned long turn = 0;       // its place in the order of hand-overs
  bool queued = false;          // handed over, not taken yet
  bool busy = false;            // being written
  int err = 0;                  // the first failure (sticky)
  bool told = false;            // the failure was noted on the calling thread
  bool replaces = false;        // the file replaces one that exists (see replacing)
  std::string replaced;         // that file, not opened yet (empty: opened, or none)
  dev_t device = 0;
  ino_t inode = 0;
  int old = -1;                 // the replaced file, while its pages are let go
  off_t oldAt = 0;              // of its bytes, those before this are let go
  off_t oldSize = 0;
};

// The pages of a replaced file are let go a slice after each write, so that a large one
// never holds up the next write for long.
constexpr off_t kLetGoSlice = 4 << 20;

// The replaced file opened for letting its pages go, with its size: only the plain file that
// was there when the temporary was made; -1 for any other.
int openReplaced(const std::string &path, dev_t device, ino_t inode, off_t *size) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode) {
    *size = st.st_size;
    return fd;
  }
  close(fd);
  return -1;
}

// Lets the next slice of the replaced file's pages go from memory (those not on the disk yet
// stay); closes it after the last.
void letGoSlice(behindfile *f) {
  if (f->old < 0) return;
  posix_fadvise(f->old, f->oldAt, kLetGoSlice, POSIX_FADV_DONTNEED);
  f->oldAt += kLetGoSlice;
  if (f->oldAt < f->oldSize) return;
  close(f->old);
  f->old = -1;
}

void endLetGo(behindfile *f) {
  if (f->old >= 0) close(f->old);
  f->old = -1;
}

// Writes the pieces whole, one system call for as many as it takes; 0 or the errno.
int writePieces(int fd, const ospiece *pieces, size_t count) {
  constexpr size_t kMaxVectors = 64;
  struct iovec vectors[kMaxVectors];
  size_t next = 0, offset = 0;  // the first piece not yet written whole, and its bytes written
  while (next < count) {
    size_t n = 0;
    for (size_t i = next; i < count && n < kMaxVectors; ++i, ++n) {
      size_t skip = i == next ? offset : 0;
      vectors[n].iov_base = const_cast<char *>(static_cast<const char *>(pieces[i].data) + skip);
      vectors[n].iov_len = pieces[i].size - skip;
    }
    ssize_t done = writev(fd, vectors, static_cast<int>(n));
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return EIO;
    auto left = static_cast<size_t>(done);
    while (next < count && left >= pieces[next].size - offset) {
      left -= pieces[next].size - offset;
      offset = 0;
      ++next;
    }
    offset += left;
  }
  return 0;
}

struct behind {
  std::mutex lock;
  std::condition_variable work;  // for the writer: a write handed over, or the end
  std::condition_variable done;  // for the caller: a write made
  behindfile files[kBehindFiles];
  unsigned long turns = 0;
  bool ending = false;
  pthread_t thread{};
  bool started = false;

  void run() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      behindfile *next = nullptr;
      for (behindfile &f : files)
        if (f.queued && (next == nullptr || f.turn < next->turn)) next = &f;
      if (next == nullptr) {
        if (ending) return;
        work.wait(held);
        continue;
      }
      next->queued = false;
      next->busy = true;
      int fd = static_cast<int>(next->fd);
      std::string replaced;
      replaced.swap(next->replaced);
      held.unlock();
      // While the file is busy, its fields other than the queue's are this thread's.
      int err = writePieces(fd, next->pieces.data(), next->pieces.size());
      // Every page of the file not yet on its way to the disk, those written in place too.
      if (err == 0 && next->replaces) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      if (!replaced.empty()) next->old = openReplaced(replaced, next->device, next->inode, &next->oldSize);
      letGoSlice(next);
      held.lock();
      next->busy = false;
      next->pieces.clear();
      if (err != 0 && next->err == 0) next->err = err;
      done.notify_all();
    }
  }

  // Waits until the file has no write handed over or being made.
  void settle(std::unique_lock<std::mutex> &held, behindfile &f) {
    done.wait(held, [&f] { return !f.queued && !f.busy; });
  }

  behindfile *fileOf(long fd) {
    for (behindfile &f : files)
      if (f.fd == fd) return &f;
    return nullptr;
  }

  ~behind() {
    {
      std::lock_guard<std::mutex> held(lock);
      ending = true;
    }
    work.notify_all();
    if (started) pthread_join(thread, nullptr);
    for (behindfile &f : files) endLetGo(&f);
  }
};

void *runBehind(void *b) {
  static_cast<behind *>(b)->run();
  return nullptr;
}

thread_local std::unique_ptr<behind> writer;

// The calling thread's writer, made with its thread at the first hand-over; null when no
// thread could be made (the caller then writes the bytes itself).
behind *behindWriter() {
  if (writer) return writer.get();
  std::unique_ptr<behind> made(new (std::nothrow) behind);
  if (!made) return nullptr;
  // The thread takes no signals: a stop is for the threads that make the run's files.
  sigset_t all, before;
  sigfillset(&all);
  bool blocked = pthread_sigmask(SIG_BLOCK, &all, &before) == 0;
  made->started = pthread_create(&made->thread, nullptr, runBehind, made.get()) == 0;
  if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!made->started) made.reset();
  writer = std::move(made);
  return writer.get();
}

// Waits for the write handed over for fd and gives 1 when every write of it so far was
// whole (the first failure noted on the calling thread, once); with release, the file is
// forgotten by the writer.
long settleFile(long fd, bool release) {
  if (!writer) return 1;
  std::unique_lock<std::mutex> held(writer->lock);
  behindfile *f = writer->fileOf(fd);
  if (f == nullptr) return 1;
  writer->settle(held, *f);
  int err = f->err;
  if (err != 0 && !f->told) {
    f->told = true;
    noteFailure(fd, err);
  }
  if (release) {
    endLetGo(f);
    *f = behindfile{};
  }
  return err == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

long OSFILE_createUnique(char *name) { return name ? createUnique(name) : -1; }

long OSFILE_create(const char *path) {
  if (!path || !*path) return -1;
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

long OSFILE_targetKind(const char *path) {
  struct stat st;
  return kindOf(path, &st);
}

long OSFILE_createTemp(const char *target, char *outTemp, size_t tempSize) {
  if (!target || !*target || !outTemp || tempSize == 0) return -1;
  outTemp[0] = '\0';
  long fd = createFor(target, outTemp, tempSize);
  if (fd < 0) {
    noteFailureOf(target, errno);
    return -1;
  }
  if (fd < kTrackedFds) fdTargets[fd].store(target);
  return fd;
}

long OSFILE_commitTemp(const char *temp, const char *target) {
  if (!temp || !target) return -1;
  if (!*temp) return 0;  // written to a device
  // The temporary file replaces the file its creation resolved the target to, which its
  // name tells; the target is not looked up again.
  std::string real;
  if (!replacedBy(temp, &real)) {
    real = target;
    char resolved[PATH_MAX];
    if (OSFILE_targetKind(target) == OSFILE_TARGET_FILE && realpath(target, resolved) != nullptr) real = resolved;
  }
  holdStops();
  int rc = rename(temp, real.c_str());
  int err = errno;
  if (rc != 0) unlink(temp);
  dropSlot(temp);
  errno = err;
  return rc == 0 ? 0 : -1;
}

long OSFILE_discardTemp(const char *temp) {
  if (!temp || !*temp) return 0;
  long rc = unlink(temp) == 0 ? 0 : -1;
  dropSlot(temp);
  return rc;
}

void OSFILE_removeTemps(void) {
  // Called from signal handlers: unlink alone.
  for (int i = 0; i < kTempSlots; ++i)
    if (tempUsed[i].load() == kSlotHeld) unlink(tempPaths[i]);
}

long OSFILE_write(long fd, const void *data, size_t size) {
  if (fd < 0 || (!data && size > 0)) return -1;
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  // A write may take only part of the bytes; the rest follows until all are written.
  while (done < size) {
    ssize_t n = write(static_cast<int>(fd), p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      noteFailure(fd, errno);
      return -1;
    }
    if (n == 0) {
      noteFailure(fd, EIO);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long OSFILE_writeBehind(long fd, const ospiece *pieces, size_t count) {
  if (fd < 0 || (!pieces && count > 0)) return 0;
  behind *b = behindWriter();
  behindfile *f = nullptr;
  if (b != nullptr) {
    std::unique_lock<std::mutex> held(b->lock);
    f = b->fileOf(fd);
    if (f == nullptr) f = b->fileOf(-1);
    if (f != nullptr) {
      b->settle(held, *f);
      if (f->fd != fd) {
        f->fd = fd;
        for (const replacing &r : replacings) {
          if (r.fd != fd) continue;
          f->replaces = true;
          f->device = r.device;
          f->inode = r.inode;
          try {
            f->replaced = r.path;
          } catch (const std::bad_alloc &) {
            f->replaced.clear();
          }
        }
      }
      if (f->err != 0) {
        if (!f->told) {
          f->told = true;
          noteFailure(fd, f->err);
        }
        return 0;
      }
      try {
        f->pieces.assign(pieces, pieces + count);
      } catch (const std::bad_alloc &) {
        f = nullptr;  // written here, below, once the earlier writes are made
      }
      if (f != nullptr) {
        f->turn = ++b->turns;
        f->queued = true;
        held.unlock();
        b->work.notify_one();
        return 1;
      }
    }
  }
  // No thread to write behind, or no room with it: the bytes are written here and now.
  if (settleFile(fd, false) != 1) return 0;
  return OSFILE_writePieces(fd, pieces, count);
}

long OSFILE_writePieces(long fd, const ospiece *pieces, size_t count) {
  if (fd < 0 || (!pieces && count > 0)) return 0;
  if (int err = writePieces(static_cast<int>(fd), pieces, count); err != 0) {
    noteFailure(fd, err);
    return 0;
  }
  return 1;
}

long OSFILE_writeWait(long fd) { return fd < 0 ? 0 : settleFile(fd, false); }

void OSFILE_endWriteBehind(void) { writer.reset(); }

long OSFILE_readAt(long fd, void *data, size_t size, long offset) {
  if (fd < 0 || offset < 0 || (!data && size > 0)) return -1;
  if (settleFile(fd, false) != 1) return -1;
  char *p = static_cast<char *>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(static_cast<int>(fd), p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      noteFailure(fd, errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long OSFILE_writeAt(long fd, const void *data, size_t size, long offset) {
  if (fd < 0 || offset < 0 || (!data && size > 0)) return -1;
  if (settleFile(fd, false) != 1) return -1;
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(static_cast<int>(fd), p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      noteFailure(fd, errno);
      return -1;
    }
    if (n == 0) {
      noteFailure(fd, EIO);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long OSFILE_close(long fd) {
  if (fd < 0) return -1;
  // A file written behind is closed once its writes are made; a failed one is not whole.
  bool whole = settleFile(fd, true) == 1;
  if (close(static_cast<int>(fd)) != 0) {
    noteFailure(fd, errno);
    whole = false;
  }
  if (fd < kTrackedFds) fdTargets[fd].store(nullptr);
  forgetReplacing(fd);
  return whole ? 0 : -1;
}

long OSFILE_remove(const char *path) {
  if (!path) return -1;
  return unlink(path) == 0 ? 0 : -1;
}

long OSFILE_isRegularOrAbsent(const char *path) {
  long kind = OSFILE_targetKind(path);
  return kind == OSFILE_TARGET_FILE || kind == OSFILE_TARGET_ABSENT ? 1 : 0;
}

long OSFILE_failure(char *outTarget, size_t size) {
  if (outTarget && size > 0) snprintf(outTarget, size, "%s", failedTarget);
  return failedErrno;
}

void OSFILE_clearFailure(void) {
  failedErrno = 0;
  failedTarget[0] = '\0';
}

long OSFILE_sameTarget(const char *a, const char *b) {
  const char *paths[] = {a, b};
  return OSFILE_anySameTarget(paths, 2);
}

long OSFILE_anySameTarget(const char *const *paths, size_t count) {
  if (!paths) return 0;
  // Each path is looked up once, however many others it is compared with.
  constexpr size_t kMax = 8;
  struct target {
    const char *path;
    bool has;
    bool absent;
    struct stat st;
  } t[kMax];
  if (count > kMax) {
    for (size_t i = 0; i < count; ++i)
      for (size_t k = i + 1; k < count; ++k)
        if (OSFILE_sameTarget(paths[i], paths[k]) == 1) return 1;
    return 0;
  }
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!paths[i] || !*paths[i]) continue;  // no path names no file
    target &x = t[n++];
    x.path = paths[i];
    x.has = stat(x.path, &x.st) == 0;
    // A path without any entry (not even a link that leads nowhere) names a file yet to be
    // made under its own name.
    struct stat link;
    x.absent = !x.has && lstat(x.path, &link) != 0 && errno == ENOENT;
  }
  auto same = [](const target &a, const target &b) {
    if (a.has && b.has) return a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
    // No file that exists, and no other name, is a target yet to be made.  Only two such
    // paths of the same name need their directories resolved.
    if ((a.absent && b.has) || (b.absent && a.has)) return false;
    try {
      if (a.absent && b.absent && HOST_namePart(a.path) != HOST_namePart(b.path)) return false;
      return resolvedPath(a.path) == resolvedPath(b.path);
    } catch (...) {
      return strcmp(a.path, b.path) == 0;
    }
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t k = i + 1; k < n; ++k)
      if (same(t[i], t[k])) return 1;
  return 0;
}

}  // extern "C"

std::string HOST_dirPart(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string HOST_namePart(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HOST_fileNamed(const char *path, std::string *out) {
  struct stat entry;
  if (lstat(path, &entry) == 0 && !S_ISLNK(entry.st_mode)) {
    *out = path;
    return true;
  }
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return false;
  *out = resolved;
  return true;
}
