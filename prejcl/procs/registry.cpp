// The procedure registry: in-stream procedures met in the job, and the lookup that finds a
// called procedure in-stream, along the library search order or by the host's default search.
// The registry is indexed by name, and each definition remembers where its PROC statement
// stands in its member, so that a call opens the member there instead of reading it again
// from its first line.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "prejcl/input/input.h"
#include "prejcl/procs/procs.h"
#include "prejcl/run/diag.h"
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

// The name of an entry that splitEntry takes apart, without the copy of its path.
bool entryName(const char *text, std::string_view *name) {
  if (text == nullptr) return false;
  std::string_view e(text);
  size_t first = e.find(' ');
  size_t last = e.rfind(' ');
  if (first == std::string_view::npos || last == first) return false;
  *name = e.substr(0, first);
  return true;
}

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

// The entry "name path kind" of a definition into `out` (`size` bytes, cut to fit).
void makeEntry(char *out, size_t size, const char *name, const char *path, long kind) {
  char number[24];
  auto made = std::to_chars(number, number + sizeof number, kind);
  size_t at = 0;
  auto put = [&](const char *text, size_t length) {
    size_t n = std::min(length, size - 1 - at);
    memcpy(out + at, text, n);
    at += n;
  };
  put(name, strlen(name));
  put(" ", 1);
  put(path, strlen(path));
  put(" ", 1);
  put(number, static_cast<size_t>(made.ptr - number));
  out[at] = '\0';
}

// Where a PROC statement stands in its member: the reader's state on its first line.
struct procPlace {
  bool known = false;
  uint32_t after = 0;   // file offset of the byte behind the line
  uint32_t lineNo = 0;
  char line[kLineSize] = {};
};

}  // namespace

// The index of the registry of one run (made and released with its run state): entry
// indexes by folded name, in the order met, and the place of each entry's PROC statement
// (unknown for entries not registered here).
struct procindex {
  long indexed = 0;
  std::unordered_map<std::string, std::vector<long>> byName;
  std::vector<procPlace> places;
  // Catalogued members named in lineMapNames, looked up by a path as it stands.
  struct pathHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, pathHash, std::equal_to<>> named;
  // Where the search found a procedure member, by the name called, and how many libraries
  // the search order had then: the libraries and members are checked once a run, so a later
  // call with the search order unchanged finds the same member without walking the order.
  struct found {
    long libraries;
    bool inLibrary;
    std::string path;
  };
  std::unordered_map<std::string, found> searched;
};

namespace {

#define registry (*runState->procIndex)

std::string foldedName(std::string_view name) {
  std::string f(name);
  for (char &c : f)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return f;
}

// Takes the entries not yet indexed into the index; a registry that shrank starts it over.
void indexEntries() {
  set *procs = runState->instreamProcs;
  long count = SET_count(procs);
  if (registry.indexed > count) {
    registry.byName.clear();
    registry.places.clear();
    registry.indexed = 0;
  }
  for (; registry.indexed < count; ++registry.indexed) {
    intptr_t value = 0;
    std::string_view name;
    if (SET_get(procs, registry.indexed, &value) != 1) continue;
    if (!entryName(reinterpret_cast<const char *>(value), &name)) continue;
    registry.byName[foldedName(name)].push_back(registry.indexed);
  }
}

// Opens an in-stream procedure's member at its PROC statement, as reading it from its first
// line would have left the reader there.
int32_t openAt(jclfile *proc, const char *path, int32_t sourceKind, const procPlace &place) {
  if (!PREJCL_openFile(proc, path, sourceKind)) return 0;
  proc->fileOffset = place.after;
  proc->lineNo = place.lineNo;
  memcpy(proc->line, place.line, sizeof proc->line);
  PREJCL_rewind(proc);
  if (PREJCL_findProcStatement(proc, 1, sourceKind) == 1) return 1;
  if (proc->include != nullptr) PREJCL_closeInclude(proc);
  PREJCL_closeFile(proc);
  return 0;
}

// A member found in a library is named once a run: the line map marks its records by name.
void appendLineMapName(const char *path) {
  try {
    indexEntries();
    if (registry.named.find(std::string_view(path)) != registry.named.end()) return;
    registry.named.emplace(path);
  } catch (const std::bad_alloc &) {
    // Named again, as often as found.
  }
  void *slot = nullptr;
  if (CONTNR_getForUpdate(lineMapNames, CONTNR_count(lineMapNames), &slot) == 1 && slot != nullptr)
    PREJCL_copyField(static_cast<char *>(slot), kPathSize, path);
}

// A catalogued procedure member found: opened up to its PROC statement, or 0 with the
// reason told (it cannot be opened, or it holds no PROC statement) and its path left in the
// closed reader.
int32_t openFound(jclfile *proc, const char *found) {
  if (PREJCL_openProc(proc, found, 0, kKindProc) == 1) return 1;
  // A member that was opened keeps its path in the closed reader.
  bool opened = strcmp(proc->path, found) == 0;
  PREJCL_copyField(proc->path, sizeof proc->path, found);
  if (opened)
    PREJCL_diagnose(PREJCL_DIAG_NO_PROC_STATEMENT, nullptr, proc->procName, kKindProc, found);
  else
    PREJCL_diagnoseUnreadable(nullptr, proc->procName, kKindProc, found);
  return 0;
}

}  // namespace

// In-stream procedure: //name PROC ... up to // PEND, registered and passed over unwritten.
int32_t PREJCL_registerInstreamProc(jclfile *ctx) {
  char label[kLineSize];  // given by the test, whatever its result
  if (!PREJCL_isProcStatement(ctx, label)) return 0;
  jclfile *inner = ctx;
  while (inner->include != nullptr) inner = inner->include;
  char text[kLineSize + kPathSize + 32];
  makeEntry(text, sizeof text, label, inner->path, static_cast<long>(inner->sourceKind));
  // The place of the PROC statement: its line as read, and the offset behind it.
  procPlace place;
  place.known = true;
  place.after = inner->fileOffset - static_cast<uint32_t>(inner->bufLen - (inner->bufPos - inner->buf));
  place.lineNo = inner->lineNo;
  memcpy(place.line, inner->line, sizeof place.line);
  long before = SET_count(runState->instreamProcs);
  SET_add(runState->instreamProcs, reinterpret_cast<intptr_t>(text));
  if (SET_count(runState->instreamProcs) == before + 1) {
    try {
      indexEntries();
      registry.places.resize(static_cast<size_t>(before));
      registry.places.push_back(place);
    } catch (const std::bad_alloc &) {
      // Without the place the member is read from its first line when the procedure is called.
      registry.places.clear();
    }
  }
  // The definition is read again from its member, at its PROC statement, when the procedure
  // is called.
  while (PREJCL_readLine(ctx, 1)) {
    if (PREJCL_isPendStatement(ctx)) break;
  }
  return 1;
}

// Lookup order: in-stream definitions in the order met, then the libraries of the search
// order (the first that holds the member decides), then the host's default search.
namespace {

// Whether the run defines the procedure in-stream; its entry in *e.
bool inStream(const char *name, entry *e) {
  long count = SET_count(runState->instreamProcs);
  for (long i = 0; i < count; ++i) {
    intptr_t value = 0;
    if (SET_get(runState->instreamProcs, i, &value) != 1) continue;
    if (splitEntry(reinterpret_cast<const char *>(value), e) && sameName(e->name, name)) return true;
  }
  return false;
}

// A catalogued procedure along the JCLLIB libraries (a member found there noted for the line
// map when `noteLibrary`), then the default search; its path into `found` (kPathSize bytes).
bool searchProc(const char *name, char *found, bool noteLibrary) {
  char second[kPathSize] = {};
  long libraries = SET_count(runState->libraries);
  auto remember = [&](bool inLibrary) {
    try {
      registry.searched[name] = procindex::found{libraries, inLibrary, found};
    } catch (const std::bad_alloc &) {
      // Not remembered: the next call searches again.
    }
  };
  try {
    auto kept = registry.searched.find(name);
    if (kept != registry.searched.end() && kept->second.libraries == libraries &&
        kept->second.path.size() < kPathSize) {
      memcpy(found, kept->second.path.c_str(), kept->second.path.size() + 1);
      if (noteLibrary && kept->second.inLibrary) appendLineMapName(found);
      return true;
    }
  } catch (const std::bad_alloc &) {
    // Without room for the name the order is walked.
  }
  for (long i = 0; i < libraries; ++i) {
    intptr_t dir = 0;
    if (SET_get(runState->libraries, i, &dir) != 1) continue;
    if (APPFILE_findSourceFile(hostView, reinterpret_cast<const char *>(dir), name, kKindProc, found, second, 1,
                               nullptr, nullptr, sourceIndex) == 1) {
      if (noteLibrary) appendLineMapName(found);
      remember(true);
      return true;
    }
  }
  if (APPFILE_findSourceFile(hostView, nullptr, name, kKindProc, found, second, 0, nullptr, nullptr, sourceIndex) !=
      1)
    return false;
  remember(false);
  return true;
}

}  // namespace

int32_t PREJCL_findProc(jclfile *proc) {
  auto opened = [&](long i) {
    intptr_t value = 0;
    entry e;
    if (SET_get(runState->instreamProcs, i, &value) != 1) return false;
    if (!splitEntry(reinterpret_cast<const char *>(value), &e)) return false;
    if (!sameName(e.name, proc->procName)) return false;
    bool placed = static_cast<size_t>(i) < registry.places.size() &&
                  registry.places[static_cast<size_t>(i)].known;
    if (placed) return openAt(proc, e.path.c_str(), e.kind, registry.places[static_cast<size_t>(i)]) == 1;
    return PREJCL_openProc(proc, e.path.c_str(), 1, e.kind) == 1;
  };
  try {
    indexEntries();
    auto it = registry.byName.find(foldedName(proc->procName));
    if (it != registry.byName.end()) {
      for (long i : it->second)
        if (opened(i)) return 1;
    }
  } catch (const std::bad_alloc &) {
    // Without the index every entry is tried by name, in the order met; the index is made
    // again at the next lookup, without the places.
    registry.byName.clear();
    registry.places.clear();
    registry.indexed = 0;
    long count = SET_count(runState->instreamProcs);
    for (long i = 0; i < count; ++i)
      if (opened(i)) return 1;
  }
  proc->path[0] = '\0';
  char found[kPathSize] = {};
  if (searchProc(proc->procName, found, true)) return openFound(proc, found);
  return 0;
}

int32_t PREJCL_locateProc(const char *name, char *found) {
  found[0] = '\0';
  entry e;
  if (inStream(name, &e)) return 2;
  return searchProc(name, found, false) ? 1 : 0;
}

// Opens a procedure's member and reads it up to its PROC statement.
int32_t PREJCL_openProc(jclfile *proc, const char *path, int32_t inStream, int32_t sourceKind) {
  char own[kPathSize];  // the path may live in the context that is being opened
  PREJCL_copyField(own, sizeof own, path);
  if (!PREJCL_openFile(proc, own, sourceKind)) return 0;
  for (int32_t more = PREJCL_readLine(proc, 1); more; more = PREJCL_readLine(proc, 1)) {
    if (PREJCL_findProcStatement(proc, inStream, sourceKind) == 1) return 1;
  }
  // An INCLUDE statement on the member's last line may leave its reader chained.
  if (proc->include != nullptr) PREJCL_closeInclude(proc);
  PREJCL_closeFile(proc);
  return 0;
}

int32_t PREJCL_newProcIndex(jclrun *run) {
  if (run == nullptr) return 0;
  run->procIndex = new (std::nothrow) procindex;
  return run->procIndex != nullptr ? 1 : 0;
}

void PREJCL_freeProcIndex(jclrun *run) {
  if (run == nullptr) return;
  delete run->procIndex;
  run->procIndex = nullptr;
}
