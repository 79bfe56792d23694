// Paths split and resolved as the host layer's file functions take them, for the host layer
// and the programs built on it (not part of the library's interface).
#ifndef PREJCL_HOST_PATHS_H
#define PREJCL_HOST_PATHS_H

#include <string>

// The directory part of path: "." when it has no slash, "/" for a name at the root.
std::string HOST_dirPart(const std::string &path);

// The name after the last slash of path (all of it when it has none).
std::string HOST_namePart(const std::string &path);

// The path by which the file that path names stands in its directory: path itself when it
// names no link (the file system follows the links of its directories as it goes), else the
// link resolved to the file it leads to; false when that cannot be resolved.
bool HOST_fileNamed(const char *path, std::string *out);

#endif
