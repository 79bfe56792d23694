// The procedure registry: in-stream procedures met in the job, and the lookup that finds a
// called procedure in-stream, along the library search order or by the host's default search.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prejcl/input/input.h"
#include "prejcl/procs/procs.h"
#include "prejcl/statements/statements.h"

namespace {

// Procedure names are compared without regard to case.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// One registry entry taken apart.  The entry is "name path kind": the name ends at the first
// blank and the kind follows the last one, so a member path that holds blanks survives whole.
struct entry {
  std::string_view name;
  std::string path;
  int32_t kind = 0;
};

bool splitEntry(const char *text, entry *out) {
  if (text == nullptr) return false;
  std::string_view e(text);
  size_t first = e.find(' ');
  size_t last = e.rfind(' ');
  if (first == std::string_view::npos || last == first) return false;
  out->name = e.substr(0, first);
  out->path.assign(e.substr(first + 1, last - first - 1));
  out->kind = static_cast<int32_t>(std::strtol(text + last + 1, nullptr, 10));
  return true;
}

void appendLineMapName(const char *path) {
  void *slot = nullptr;
  if (CONTNR_getForUpdate(lineMapNames, CONTNR_count(lineMapNames), &slot) == 1 && slot != nullptr)
    PREJCL_copyField(static_cast<char *>(slot), kPathSize, path);
}

}  // namespace

// In-stream procedure: //name PROC ... up to // PEND, registered and passed over unwritten.
int32_t PREJCL_registerInstreamProc(jclfile *ctx) {
  char label[kLineSize] = {};
  if (!PREJCL_isProcStatement(ctx, label)) return 0;
  jclfile *inner = ctx;
  while (inner->include != nullptr) inner = inner->include;
  char text[kLineSize + kPathSize + 32];
  std::snprintf(text, sizeof text, "%s %s %ld", label, inner->path, static_cast<long>(inner->sourceKind));
  SET_add(runState->instreamProcs, reinterpret_cast<intptr_t>(text));
  // The definition is read again from its member when the procedure is called.
  while (PREJCL_readLine(ctx, 1)) {
    if (PREJCL_isPendStatement(ctx)) break;
  }
  return 1;
}

// Lookup order: in-stream definitions in the order met, then the libraries of the search
// order (the first that holds the member decides), then the host's default search.
int32_t PREJCL_findProc(jclfile *proc) {
  long count = SET_count(runState->instreamProcs);
  for (long i = 0; i < count; ++i) {
    intptr_t value = 0;
    entry e;
    if (SET_get(runState->instreamProcs, i, &value) != 1) continue;
    if (!splitEntry(reinterpret_cast<const char *>(value), &e)) continue;
    if (!sameName(e.name, proc->procName)) continue;
    if (PREJCL_openProc(proc, e.path.c_str(), 1, e.kind) == 1) return 1;
  }
  proc->path[0] = '\0';

  char found[kPathSize] = {};
  char second[kPathSize] = {};
  long libraries = SET_count(runState->libraries);
  for (long i = 0; i < libraries; ++i) {
    intptr_t dir = 0;
    if (SET_get(runState->libraries, i, &dir) != 1) continue;
    if (APPFILE_findSourceFile(hostView, reinterpret_cast<const char *>(dir), proc->procName, kKindProc, found,
                               second, 1, nullptr, nullptr, sourceIndex) == 1) {
      appendLineMapName(found);
      return PREJCL_openProc(proc, found, 0, kKindProc) == 1 ? 1 : 0;
    }
  }
  if (APPFILE_findSourceFile(hostView, nullptr, proc->procName, kKindProc, found, second, 0, nullptr, nullptr,
                             sourceIndex) == 1)
    return PREJCL_openProc(proc, found, 0, kKindProc) == 1 ? 1 : 0;
  return 0;
}

// Opens a procedure's member and reads it up to its PROC statement.
int32_t PREJCL_openProc(jclfile *proc, const char *path, int32_t inStream, int32_t sourceKind) {
  std::string own(path);  // the path may live in the context that is being opened
  if (!PREJCL_openFile(proc, own.c_str(), sourceKind)) return 0;
  for (int32_t more = PREJCL_readLine(proc, 1); more; more = PREJCL_readLine(proc, 1)) {
    if (PREJCL_findProcStatement(proc, inStream, sourceKind) == 1) return 1;
  }
  // An INCLUDE statement on the member's last line may leave its reader chained.
  if (proc->include != nullptr) PREJCL_closeInclude(proc);
  PREJCL_closeFile(proc);
  return 0;
}
