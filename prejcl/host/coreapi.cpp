// The file layer: members opened for reading by path over descriptors, and the split of a
// path into directory and file name.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "prejcl/host/host.h"

namespace {

constexpr size_t kPathSize = 256;  // out texts of COREUTIL_splitCoreFileName
constexpr int kTrackedFiles = 4096;  // descriptors whose offset is kept

// The offset of each member descriptor as this layer last left it, plus one; 0 when not
// known.  The reader seeks before every block it reads, nearly always to where the
// descriptor stands already: such a seek is answered without a system call.
unsigned long long offsets[kTrackedFiles];

void track(long file, long long offset) {
  if (file >= 0 && file < kTrackedFiles) offsets[file] = offset < 0 ? 0 : static_cast<unsigned long long>(offset) + 1;
}

void copyCut(char *dst, const char *src, size_t length) {
  if (length > kPathSize - 1) length = kPathSize - 1;
  memcpy(dst, src, length);
  dst[length] = '\0';
}

}  // namespace

extern "C" {

long COREAPI_open(long, const char *path, long, long) {
  if (!path || !*path) return -1;
  // Opened without blocking so that a FIFO cannot hold the run; only plain files are
  // members, so anything else is refused once its kind is known.
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // O_NONBLOCK stays set: it has no effect on the reads of a plain file.
  track(fd, 0);
  return fd;
}

long COREAPI_seek(long, long file, long offset, long whence) {
  if (file < 0) return -1;
  int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  if (how == SEEK_SET && offset >= 0 && file < kTrackedFiles &&
      offsets[file] == static_cast<unsigned long long>(offset) + 1)
    return offset;
  off_t at = lseek(static_cast<int>(file), static_cast<off_t>(offset), how);
  track(file, at);
  return at < 0 ? -1 : static_cast<long>(at);
}

long COREAPI_read(long, long file, void *buffer, long size) {
  if (file < 0 || !buffer || size < 0) return -1;
  if (size == 0) return 0;
  ssize_t n;
  do {
    n = read(static_cast<int>(file), buffer, static_cast<size_t>(size));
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
  track(file, -1);
  return close(static_cast<int>(file)) == 0 ? 0 : -1;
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
