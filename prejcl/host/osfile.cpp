// The output files of a run: created or truncated, written whole, closed, removed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "prejcl/host/host.h"

extern "C" {

long OSFILE_create(const char *path) {
  if (!path || !*path) return -1;
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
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
      return -1;
    }
    if (n == 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long OSFILE_close(long fd) {
  if (fd < 0) return -1;
  return close(static_cast<int>(fd)) == 0 ? 0 : -1;
}

long OSFILE_remove(const char *path) {
  if (!path) return -1;
  return unlink(path) == 0 ? 0 : -1;
}

long OSFILE_isRegularOrAbsent(const char *path) {
  if (!path || !*path) return 0;
  struct stat st;
  if (stat(path, &st) == 0) return S_ISREG(st.st_mode) ? 1 : 0;
  // A dangling link is not absent: creating the file would write where it points.
  if (errno != ENOENT) return 0;
  return lstat(path, &st) == 0 ? 0 : 1;
}

}  // extern "C"
