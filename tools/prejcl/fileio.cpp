// Whole writes, temporary files and files put in place whole, for the command line's own files.
#include "fileio.h"

#include "prejcl/host/host.h"
#include "prejcl/host/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

bool FILEIO_writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure too; going round again could loop without end.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int FILEIO_createTemp(const std::string &path, std::string *temp) {
  // The temporary file lies in the target's own directory, so the later rename stays within one
  // file system and replaces the target in one step.
  std::string name = HOST_dirPart(path) + "/." + HOST_namePart(path) + ".XXXXXX";
  long fd = OSFILE_createUnique(name.data());
  if (fd >= 0) *temp = name;
  return static_cast<int>(fd);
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
  // Cleared because a write returning 0 sets no errno; the reason then falls back to ENOSPC.
  errno = 0;
  bool ok = FILEIO_writeAll(fd, content) && (!sync || fsync(fd) == 0);
  int err = ok ? 0 : errno != 0 ? errno : ENOSPC;
  // Closing can report a delayed write error, but an earlier failure keeps its own reason.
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
  // Told only after the rename or unlink, so no file still present goes unwatched.
  if (watch != nullptr) watch->gone(temp);
  return ok;
}
