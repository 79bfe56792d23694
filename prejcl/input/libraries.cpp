// The library search order: JCLLIB ORDER statements, data-set names mapped to directories
// through DSNDIR.MAP, and the lookup of INCLUDE members along the order.
#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/run/diag.h"
#include "prejcl/run/records.h"

namespace {

constexpr int kWorkSize = 4096;        // the JCLLIB work text and a mapped directory
constexpr int kBaseDirSize = 256;      // BASEDIR of section DSNBASE
constexpr int kDsnMax = 44;            // a data-set name
constexpr int kQualifierMax = 8;       // one qualifier of it
constexpr int kContinueColumn = 71;    // 0-based column 72: the continuation column
constexpr int kOperandColumn = 16;     // 0-based column 17: where continued operands begin
constexpr int kFirstFieldColumn = 2;   // 0-based column 3: behind the "//"

bool dsnChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '#' || c == '$' || c == '-';
}

// A data-set name: qualifiers of 1 to 8 name characters joined by single periods, 44
// characters at most. Nothing else may become part of a directory: no separator, no "..",
// no blank.
bool isDataSetName(const char *dsn) {
  size_t length = strlen(dsn);
  if (length == 0 || length > static_cast<size_t>(kDsnMax)) return false;
  int qualifier = 0;
  for (const char *p = dsn; *p != '\0'; ++p) {
    if (*p == '.') {
      if (qualifier == 0) return false;
      qualifier = 0;
    } else if (dsnChar(*p)) {
      if (++qualifier > kQualifierMax) return false;
    } else {
      return false;
    }
  }
  return qualifier > 0;
}

jclfile *innermost(jclfile *ctx) {
  while (ctx->include != nullptr) ctx = ctx->include;
  return ctx;
}

// One item of the ORDER list: its directory joins the search order.
void addLibrary(const char *item, size_t length) {
  if (length == 0) return;
  char dsn[kWorkSize];
  PREJCL_copyField(dsn, sizeof dsn, item, length);
  char dir[kWorkSize];
  if (PREJCL_mapDsnToDir(dsn, sizeof dir, dir) == 1)
    SET_add(runState->libraries, reinterpret_cast<intptr_t>(dir));
  else
    PREJCL_noteUnmappedLibrary(dsn);
}

// The current line written out unchanged and the next one read: false at the end of input.
bool nextLine(jclfile *ctx) {
  PREJCL_mapLine(ctx);
  PREJCL_writeText(innermost(ctx)->line, "\n");
  if (PREJCL_readLine(ctx, 0) == 0) return false;
  PREJCL_rewind(ctx);
  return true;
}

// One member lookup in a library (or the default search without one).
bool find(const char *library, const char *member, int32_t kind, char *path) {
  char second[kPathSize];
  return APPFILE_findSourceFile(hostView, library, member, kind, path, second, library != nullptr ? 1 : 0, nullptr,
                                nullptr, sourceIndex) == 1;
}

// Whether the member at path is open in a reader: a slot's reader or one chained to it.
bool openNow(const char *path) {
  for (const jclfile *slot : runState->slot) {
    for (const jclfile *r = slot; r != nullptr; r = r->include) {
      if (r->path[0] != '\0' && strcmp(r->path, path) == 0) return true;
    }
  }
  return false;
}

}  // namespace

int32_t PREJCL_isJcllib(jclfile *ctx) {
  if (hasDsnDirMap == 0 || ctx == nullptr || ctx->cur == nullptr) return 0;
  return strstr(ctx->cur, " JCLLIB ") != nullptr ? 1 : 0;
}

// ORDER=(name[,name]...) or ORDER=name; names may be quoted; the list goes on in the next
// line after a comma at the end of the line (or before a blank), or when it reaches
// column 72.
int32_t PREJCL_jcllibOrder(jclfile *ctx) {
  if (ctx == nullptr || runState == nullptr) return 1;
  PREJCL_rewind(ctx);
  char work[kWorkSize];
  PREJCL_copyField(work, sizeof work, ctx->cur);
  const char *order = strstr(work, "ORDER");
  if (order == nullptr) return 1;
  size_t length = strlen(work);
  size_t pos = static_cast<size_t>(order - work) + strlen("ORDER=");
  if (pos > length) pos = length;
  size_t column = pos;
  size_t itemStart = pos;
  bool quoted = false;
  bool columnTakes = true;  // once a column continuation takes nothing, no later one does

  // The rest of the work text from `pos` on becomes `text`.
  auto splice = [&](const char *text) { PREJCL_copyField(work + pos, sizeof work - pos, text); };

  for (;;) {
    if (column == static_cast<size_t>(kContinueColumn) && work[pos] != '\0') {
      if (!nextLine(ctx)) break;
      const char *line = ctx->cur;
      bool fieldBlank = true;
      for (int i = kFirstFieldColumn; i < kOperandColumn && fieldBlank; ++i) {
        if (i >= static_cast<int>(strlen(line))) break;
        if (line[i] != ' ') fieldBlank = false;
      }
      if (fieldBlank && columnTakes) {
        splice(strlen(line) > static_cast<size_t>(kOperandColumn) ? line + kOperandColumn : "");
        column = kOperandColumn;
      } else {
        columnTakes = false;
      }
    }
    char c = work[pos];
    if (c == '\'') {
      if (quoted) addLibrary(work + itemStart, pos - itemStart);
      ++pos;
      ++column;
      itemStart = pos;
      quoted = !quoted;
    } else if (c == '(') {
      ++pos;
      ++column;
      itemStart = pos;
    } else if (c == ',') {
      addLibrary(work + itemStart, pos - itemStart);
      ++pos;
      ++column;
      itemStart = pos;
      if (work[pos] == '\0' || work[pos] == ' ') {
        if (!nextLine(ctx)) break;
        const char *line = ctx->cur;
        size_t from = strlen(line) > static_cast<size_t>(kFirstFieldColumn) ? kFirstFieldColumn : strlen(line);
        while (line[from] == ' ') ++from;
        splice(line + from);
        column = from;
      }
    } else if (c == '\0' || c == ' ' || c == ')') {
      addLibrary(work + itemStart, pos - itemStart);
      break;
    } else {
      ++pos;
      ++column;
    }
  }
  return 1;
}

int32_t PREJCL_mapDsnToDir(const char *dsn, int size, char *dir) {
  if (dir == nullptr || size < 1) return 0;
  dir[0] = '\0';
  if (dsn == nullptr || dsnDirMapPath[0] == '\0') return 0;
  if (GetPrivateProfileIntA("DSNMAP", "USEBASE", 0, dsnDirMapPath) == 1) {
    char base[kBaseDirSize];
    GetPrivateProfileStringA("DSNBASE", "BASEDIR", "NONE", base, sizeof base, dsnDirMapPath);
    if (strcmp(base, "NONE") == 0 || !isDataSetName(dsn)) return 0;
    size_t baseLength = strlen(base), dsnLength = strlen(dsn);
    if (baseLength + dsnLength + 2 > static_cast<size_t>(size)) return 0;
    memcpy(dir, base, baseLength);
    memcpy(dir + baseLength, dsn, dsnLength);
    dir[baseLength + dsnLength] = '\\';
    dir[baseLength + dsnLength + 1] = '\0';
    return 1;
  }
  GetPrivateProfileStringA("DSNMAP", dsn, "NONE", dir, static_cast<unsigned long>(size), dsnDirMapPath);
  if (strcmp(dir, "NONE") == 0) {
    dir[0] = '\0';
    return 0;
  }
  return 1;
}

namespace {

// The member an INCLUDE statement names, along the JCLLIB libraries (each member found
// there noted for the line map when `noteLibrary`), then the default search, where it may
// also be a procedure member; its path into `path` (kPathSize bytes).
bool searchInclude(const char *name, char *path, bool noteLibrary) {
  long count = runState != nullptr ? SET_count(runState->libraries) : 0;
  for (long i = 0; i < count; ++i) {
    intptr_t dir = 0;
    if (SET_get(runState->libraries, i, &dir) != 1 || dir == 0) continue;
    if (find(reinterpret_cast<const char *>(dir), name, kKindInclude, path)) {
      void *entry = nullptr;
      if (noteLibrary && CONTNR_getForUpdate(lineMapNames, CONTNR_count(lineMapNames), &entry) == 1)
        PREJCL_copyField(static_cast<char *>(entry), kPathSize, path);
      return true;
    }
  }
  return find(nullptr, name, kKindInclude, path) || find(nullptr, name, kKindProc, path);
}

}  // namespace

int32_t PREJCL_findIncludeMember(jclfile *ctx) {
  if (ctx == nullptr) return 0;
  if (ctx->includeName[0] == '\0') {
    PREJCL_diagnoseMissing(ctx, "", kKindInclude);
    return 0;
  }
  // Nesting stops at its bound: a member that includes itself ends as a missing member.
  if (ctx->includeDepth >= kIncludeDepthMax) {
    if (PREJCL_diagnosing()) {
      char path[kPathSize] = {};
      searchInclude(ctx->includeName, path, false);
      PREJCL_diagnoseBound(PREJCL_DIAG_INCLUDE_DEPTH_BOUND, ctx, ctx->includeName, kKindInclude, path, false);
    }
    return 0;
  }
  jclfile *include = PREJCL_allocFile();
  if (include == nullptr) return 0;
  include->includeDepth = ctx->includeDepth + 1;
  ctx->include = include;

  char path[kPathSize] = {};
  bool found = searchInclude(ctx->includeName, path, true);
  // Past the run's bounds on openings a member ends as a missing one, like one past the
  // depth bound.
  bool reopened = false;
  if (found && runState != nullptr) {
    reopened = openNow(path);
    bool opensMore = PREJCL_mayOpen(runState, runState->includesOpened);
    if (!opensMore || (reopened && runState->includesReopened >= kReopeningsMax)) {
      PREJCL_diagnoseBound(PREJCL_DIAG_OPENINGS_BOUND, ctx, ctx->includeName, kKindInclude, path, opensMore);
      PREJCL_closeInclude(ctx);
      return 0;
    }
  }
  if (!found) {
    PREJCL_diagnoseMissing(ctx, ctx->includeName, kKindInclude);
    PREJCL_closeInclude(ctx);
    return 0;
  }
  if (PREJCL_openFile(include, path, kKindInclude) != 1) {
    PREJCL_diagnoseUnreadable(ctx, ctx->includeName, kKindInclude, path);
    PREJCL_closeInclude(ctx);
    return 0;
  }
  if (runState != nullptr) {
    ++runState->includesOpened;
    if (reopened) ++runState->includesReopened;
  }
  PREJCL_mapStart(include, static_cast<uint16_t>(kKindInclude), ctx->includeName, 0);
  return 1;
}
