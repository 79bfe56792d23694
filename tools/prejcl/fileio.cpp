// Whole writes, temporary files and files put in place whole, for the command line's own files.
#include "fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::string dirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FILEIO_writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int FILEIO_createTemp(const std::string &path, std::string *temp) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned long> counter{0};
  std::string base = dirOf(path) + "/." + baseOf(path) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      unsigned long mix = static_cast<unsigned long>(ts.tv_nsec) ^ static_cast<unsigned long>(getpid()) << 20 ^
                          ++counter * 2654435761UL;
      for (unsigned char &b : bytes) b = static_cast<unsigned char>(mix >>= 5);
    }
    std::string name = base;
    for (unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
    int fd;
    do {
      fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) *temp = name;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool FILEIO_writeAtomically(const std::string &path, const std::string &content, bool sync,
                            const FILEIO_tempwatch *watch, std::string *error) {
  std::string temp;
  int fd = FILEIO_createTemp(path, &temp);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  if (watch != nullptr) watch->made(temp);
  errno = 0;
  bool ok = FILEIO_writeAll(fd, content) && (!sync || fsync(fd) == 0);
  int err = ok ? 0 : errno != 0 ? errno : ENOSPC;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    *error = "cannot write " + path + ": " + strerror(err);
  }
  if (watch != nullptr) watch->gone(temp);
  return ok;
}
