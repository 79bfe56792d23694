// The inputs of a run: every file the file layer or the profile functions opened and every
// directory the member search listed, so that no output of the run replaces one of them.
// A file in a listed directory is a member the run may read (any name can be a member's);
// hidden files (names beginning with ".") never are.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>

#include "prejcl/host/host.h"
#include "prejcl/host/inputs.h"
#include "prejcl/host/paths.h"

namespace {

using fileKey = std::pair<dev_t, ino_t>;

struct inputs {
  std::map<fileKey, std::string> files;
  std::map<fileKey, std::string> dirs;
};

// The inputs of the run on the calling thread.
inputs &known() {
  thread_local inputs in;
  return in;
}

// The text into out, cut to fit its size.
void copyOut(char *out, size_t size, const std::string &text) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

void HOST_noteInput(const char *path, const struct stat &st, bool directory) {
  try {
    auto &to = directory ? known().dirs : known().files;
    to.emplace(fileKey{st.st_dev, st.st_ino}, path);
  } catch (...) {
    // Without memory the input is not remembered; the rest of the run is refused memory too.
  }
}

extern "C" {

void OSFILE_beginInputs(void) {
  known().files.clear();
  known().dirs.clear();
}

void OSFILE_noteInput(const char *path, long isDirectory) {
  if (!path || !*path) return;
  struct stat st;
  if (stat(path, &st) == 0) HOST_noteInput(path, st, isDirectory != 0);
}

long OSFILE_inputNamed(const char *path, char *outInput, size_t size) {
  copyOut(outInput, size, "");
  if (!path || !*path) return 0;
  struct stat st;
  if (stat(path, &st) != 0) return 0;  // a new file replaces nothing
  try {
    const inputs &in = known();
    auto file = in.files.find({st.st_dev, st.st_ino});
    if (file != in.files.end()) {
      copyOut(outInput, size, file->second);
      return 1;
    }
    if (in.dirs.empty() || !S_ISREG(st.st_mode)) return 0;
    // The directory that holds the file and its name there.
    std::string real;
    if (HOST_fileNamed(path, &real) && HOST_namePart(real)[0] != '.') {
      struct stat dir;
      if (stat(HOST_dirPart(real).c_str(), &dir) == 0) {
        auto d = in.dirs.find({dir.st_dev, dir.st_ino});
        if (d != in.dirs.end()) {
          copyOut(outInput, size, d->second + "/" + HOST_namePart(real));
          return 1;
        }
      }
    }
    // Another name of the same file may stand in a listed directory.
    if (st.st_nlink < 2) return 0;
    for (const auto &[key, dirPath] : in.dirs) {
      if (key.first != st.st_dev) continue;
      DIR *d = opendir(dirPath.c_str());
      if (!d) continue;
      std::string hit;
      while (const dirent *e = readdir(d)) {
        if (e->d_name[0] != '.' && e->d_ino == st.st_ino) {
          hit = dirPath + "/" + e->d_name;
          break;
        }
      }
      closedir(d);
      if (!hit.empty()) {
        copyOut(outInput, size, hit);
        return 1;
      }
    }
  } catch (...) {
    return 0;
  }
  return 0;
}

}  // extern "C"
