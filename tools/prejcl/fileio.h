// Files as the command line writes them itself (its messages, the summary of a batch): whole
// writes, temporary files beside their targets, and files put in place whole.  (The pages of
// the viewer are outputs the user names: they are written as the text and map are, through
// the host layer.)
#ifndef PREJCL_TOOLS_FILEIO_H
#define PREJCL_TOOLS_FILEIO_H

#include <stddef.h>

#include <string>

// Writes every byte (again after a partial write or EINTR); false on an error.
bool FILEIO_writeAll(int fd, const char *data, size_t size);
inline bool FILEIO_writeAll(int fd, const std::string &data) { return FILEIO_writeAll(fd, data.data(), data.size()); }

// Creates a new empty file "DIR/.NAME.XXXXXX" beside `path` (XXXXXX six random characters),
// with the bits 0666 less the umask as any file of the user; the umask itself is never
// changed, so threads creating files meanwhile are not affected.  Its descriptor (close on
// exec) with its path in *temp, or -1 with errno.
int FILEIO_createTemp(const std::string &path, std::string *temp);

// Who keeps the temporary files of a process for a signal handler to remove: told of each
// one when it is made and when it is gone (renamed into place or removed).
struct FILEIO_tempwatch {
  void (*made)(const std::string &temp);
  void (*gone)(const std::string &temp);
};

// Writes `content` to `path` under a temporary file beside it (FILEIO_createTemp), flushed
// to the disk first with `sync`, and renames it into place; nothing is left of it on
// failure, and false with "cannot write PATH: reason" in *error.  `watch`, when given, is
// told of the temporary file.
bool FILEIO_writeAtomically(const std::string &path, const std::string &content, bool sync,
                            const FILEIO_tempwatch *watch, std::string *error);

#endif
