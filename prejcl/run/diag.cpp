// The diagnostics of a run: each made into a prejcl_diagnostic with its place, the search
// order as the run resolved it, and its message, and handed to the view's handler.
//
// A member that is not read is told by why: the member search and the file layer tell what
// they found and why they refused it; the bounds of the run are told by the place that
// stopped the member.  The statement that names the member stays in the text as written.
#include "prejcl/run/diag.h"

#include <errno.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "prejcl/procs/procs.h"

// One diagnostic made, handed to the handler when the run ends.  A member the search did
// not give is looked at again then (`missing`), when the run's own files are closed: why it
// was not read is told from what the search and the file layer find and refused.
struct pendingdiag {
  int32_t kind;
  std::string path, name, found, detail;
  uint32_t line, column;
  int32_t memberKind;
  std::vector<std::string> named, searched, unmapped;
  bool missing;
};

struct diagstate {
  std::vector<std::string> unmapped;  // JCLLIB data-set names without a directory, in order
  std::set<std::string> told;         // kind, name and place of each diagnostic told
  std::vector<pendingdiag> made;      // in the order they arose
};

namespace {

constexpr const char *kStatementKept = "; the statement is kept";

const char *kindName(int32_t kind) {
  switch (kind) {
    case PREJCL_DIAG_MEMBER_NOT_FOUND: return "member-not-found";
    case PREJCL_DIAG_MEMBER_NOT_REGULAR: return "member-not-regular";
    case PREJCL_DIAG_MEMBER_NOT_READABLE: return "member-not-readable";
    case PREJCL_DIAG_NESTING_BOUND: return "nesting-bound";
    case PREJCL_DIAG_INCLUDE_DEPTH_BOUND: return "include-depth-bound";
    case PREJCL_DIAG_OPENINGS_BOUND: return "openings-bound";
    case PREJCL_DIAG_UNDEFINED_SYMBOL: return "undefined-symbol";
    case PREJCL_DIAG_NO_PROC_STATEMENT: return "no-proc-statement";
    case PREJCL_DIAG_EXEC_KEYWORD: return "exec-keyword";
    case PREJCL_DIAG_OVERRIDE_NO_STEP: return "override-no-step";
    case PREJCL_DIAG_EXEC_NO_STEP: return "exec-no-step";
    case PREJCL_DIAG_EXEC_NOT_APPLIED: return "exec-not-applied";
    case PREJCL_DIAG_CARRIAGE_RETURN: return "carriage-return";
    case PREJCL_DIAG_ZERO_BYTE: return "zero-byte";
    case PREJCL_DIAG_BAD_MEMBER_NAME: return "bad-member-name";
    case PREJCL_DIAG_OVERRIDE_OUT_OF_ORDER: return "override-out-of-order";
    default: return "unknown";
  }
}

// The message of a diagnostic; `detail` is the reason of a member not read, the procedure
// of a keyword or step, the further lines of a byte told once a member, or the statement
// that names no member.
std::string message(int32_t kind, const std::string &name, int32_t memberKind, const std::string &found,
                    const std::string &detail) {
  bool proc = memberKind == kKindProc;
  std::string member = (proc ? "procedure " : "INCLUDE member ") + name;
  std::string notRead = found.empty() ? "" : "found as " + found + " but ";
  notRead += proc ? "not expanded: " : "not read: ";
  switch (kind) {
    case PREJCL_DIAG_MEMBER_NOT_FOUND: return member + " not found in the search order";
    case PREJCL_DIAG_MEMBER_NOT_REGULAR:
      return member + " " + notRead + (detail.empty() ? "it is not a regular file" : detail) + kStatementKept;
    case PREJCL_DIAG_MEMBER_NOT_READABLE:
    case PREJCL_DIAG_NESTING_BOUND:
    case PREJCL_DIAG_INCLUDE_DEPTH_BOUND:
    case PREJCL_DIAG_OPENINGS_BOUND: return member + " " + notRead + detail + kStatementKept;
    case PREJCL_DIAG_BAD_MEMBER_NAME:
      if (name.empty())
        return "INCLUDE statement \"" + detail + "\" names no member that can ever be found: " + PREJCL_kNoMemberName +
               kStatementKept;
      return member + " can never be found: " + PREJCL_kNoMemberName + kStatementKept;
    case PREJCL_DIAG_UNDEFINED_SYMBOL: return "symbol &" + name + " is not defined; the reference stays as written";
    case PREJCL_DIAG_NO_PROC_STATEMENT: return member + ": " + found + " holds no PROC statement";
    case PREJCL_DIAG_EXEC_KEYWORD:
      return "operand " + name + " of the call of procedure " + detail +
             " is an EXEC keyword; it is taken as a symbolic parameter, not applied to the procedure's steps";
    case PREJCL_DIAG_OVERRIDE_NO_STEP:
      if (optSystemRules != 0) return name + " DD names no step of procedure " + detail + ": written at the end of the procedure";
      return "DD statement " + name + " names no step of procedure " + detail +
             " (or not in the order of its steps); it is added behind the last step";
    case PREJCL_DIAG_OVERRIDE_OUT_OF_ORDER:
      return name + " DD stands behind the statements for a later step of procedure " + detail +
             ": written at the end of the procedure";
    case PREJCL_DIAG_EXEC_NO_STEP: return name + " names no step of procedure " + detail + ": not applied";
    case PREJCL_DIAG_EXEC_NOT_APPLIED:
      if (name.size() > 4 && strncasecmp(name.c_str(), "PGM.", 4) == 0)
        return name + " overrides the program of a step, which no call can: not applied";
      return name + " names no EXEC keyword: not applied";
    case PREJCL_DIAG_CARRIAGE_RETURN: return "a carriage return without a line feed, read as a line end" + detail;
    case PREJCL_DIAG_ZERO_BYTE: return "a zero byte, read as a blank" + detail;
    default: return name;
  }
}

// The reader whose current line a diagnostic concerns.
const jclfile *placeOf(const jclfile *at) {
  if (at == nullptr && runState != nullptr) {
    for (int i = kSlotCount - 1; i >= 0 && at == nullptr; --i)
      if (runState->slot[i] != nullptr && runState->slot[i]->handle >= 0) at = runState->slot[i];
  }
  while (at != nullptr && at->include != nullptr && at->include->handle >= 0) at = at->include;
  return at;
}

// The directories of the search order: the JCLLIB libraries in the order met (each once),
// then the view's default search; as the view names them (`named`) and as the member search
// takes them (`resolved`).
void searchOrder(std::vector<std::string> *named, std::vector<std::string> *resolved) {
  char dir[4096];
  long count = runState != nullptr ? SET_count(runState->libraries) : 0;
  for (long i = 0; i < count; ++i) {
    intptr_t value = 0;
    if (SET_get(runState->libraries, i, &value) != 1 || value == 0) continue;
    const char *library = reinterpret_cast<const char *>(value);
    if (APPFILE_libraryDir(hostView, library, dir, sizeof dir) != 1) continue;
    bool seen = false;
    for (const std::string &d : *resolved) seen = seen || d == dir;
    if (seen) continue;
    named->emplace_back(library);
    resolved->emplace_back(dir);
  }
  long defaults = DBVIEW_searchDirCount(hostView);
  for (long i = 0; i < defaults; ++i) {
    const char *d = DBVIEW_searchDir(hostView, i);
    if (d == nullptr || d[0] == '\0' || APPFILE_libraryDir(hostView, d, dir, sizeof dir) != 1) continue;
    named->emplace_back(d);
    resolved->emplace_back(dir);
  }
}

diagstate *state() {
  if (thisRun.diagnostics == nullptr) thisRun.diagnostics = new diagstate;
  return thisRun.diagnostics;
}

// Why the file layer refused a member found at `found`, or its directory's listing, as the
// rest of a message; empty when it did not.
std::string refusalOf(const char *found, long listing) {
  long refusal = COREAPI_refusal(found);
  if (refusal == 0) refusal = listing;
  if (refusal == EFBIG) return "it is larger than " + std::to_string(COREAPI_MEMBER_MAX >> 20) + " MiB";
  if (refusal == EMFILE || refusal == ENFILE)
    return std::string("the file descriptors were exhausted (") + strerror(static_cast<int>(refusal)) + ")";
  if (refusal == EACCES) return std::string("it cannot be read (") + strerror(EACCES) + ")";
  if (refusal != 0) return std::string("it cannot be opened (") + strerror(static_cast<int>(refusal)) + ")";
  return "";
}

// The place of a diagnostic at a reader: its path and current line, the member name's column.
void diagnoseHere(int32_t kind, const jclfile *at, const char *name, int32_t memberKind, const char *found,
                  const char *detail) {
  const jclfile *where = placeOf(at);
  PREJCL_diagnoseAt(kind, where != nullptr ? where->path : "", where != nullptr ? where->lineNo : 0,
                    memberKind != 0 ? thisRun.nameColumn : 0, name, memberKind, found, detail);
}

}  // namespace

const char *const PREJCL_kNoMemberName =
    "a member name is one file name, without \"/\", \"\\\", a leading \".\" or control bytes";

bool PREJCL_diagnosing() { return hostView != nullptr && DBVIEW_diagnosticHandler(hostView) != nullptr; }

void PREJCL_noteUnmappedLibrary(const char *dsn) {
  if (!PREJCL_diagnosing() || dsn == nullptr) return;
  try {
    state()->unmapped.emplace_back(dsn);
  } catch (const std::bad_alloc &) {
  }
}

namespace {

// Records a diagnostic (once per kind, name and place); a member's with the search order as
// it stands now.
void record(int32_t kind, const char *path, uint32_t line, uint32_t column, const char *name, int32_t memberKind,
            const char *found, const char *detail, bool missing) {
  try {
    diagstate *d = state();
    pendingdiag p{kind, path != nullptr ? path : "", name != nullptr ? name : "", found != nullptr ? found : "",
                  detail != nullptr ? detail : "", line, column, memberKind, {}, {}, {}, missing};
    std::string key = std::to_string(kind) + " " + p.name + " " + std::to_string(line) + " " + std::to_string(column) +
                      " " + p.path;
    if (!d->told.insert(key).second) return;
    if (memberKind == kKindProc || memberKind == kKindInclude) {
      searchOrder(&p.named, &p.searched);
      p.unmapped = d->unmapped;
    }
    d->made.push_back(std::move(p));
  } catch (const std::bad_alloc &) {
    // A diagnostic that cannot be made is not told; the run goes on.
  }
}

// Why the first file of a member's name is no member: a symbolic link to no file (it
// dangles, or the links loop), or a file that is not a plain one.
std::string notRegularReason(long probe) {
  return probe == APPFILE_BROKEN_LINK ? "it is a symbolic link to no file" : "it is not a regular file";
}

// Why a member the search did not give was not read, looked at when the run's files are
// closed: the first file of its name that is no plain file, or one the file layer refused
// (or the listing of its directory), tells it; else it is not found.
void resolveMissing(pendingdiag *p) {
  char path[kPathSize] = {};
  std::string notRegular, notRegularWhy;
  for (size_t i = 0; i < p->named.size(); ++i) {
    long listing = APPFILE_listingRefusal(nullptr, p->searched[i].c_str());
    long probe = APPFILE_probeMember(nullptr, p->searched[i].c_str(), p->name.c_str(), path);
    if (probe == APPFILE_NONE) continue;
    if (probe == APPFILE_NOT_REGULAR || probe == APPFILE_BROKEN_LINK) {
      // The search passes over it and goes on in the next directory.
      if (notRegular.empty()) {
        notRegular = path;
        notRegularWhy = notRegularReason(probe);
      }
      continue;
    }
    std::string why = refusalOf(path, listing);
    if (probe == APPFILE_TOO_LARGE) why = "it is larger than " + std::to_string(COREAPI_MEMBER_MAX >> 20) + " MiB";
    if (why.empty() && probe == APPFILE_UNREADABLE) why = std::string("it cannot be read (") + strerror(EACCES) + ")";
    if (why.empty()) continue;
    p->kind = PREJCL_DIAG_MEMBER_NOT_READABLE;
    p->found = path;
    p->detail = why;
    return;
  }
  if (!notRegular.empty()) {
    p->kind = PREJCL_DIAG_MEMBER_NOT_REGULAR;
    p->found = notRegular;
    p->detail = notRegularWhy;
  }
}

}  // namespace

void PREJCL_diagnoseAt(int32_t kind, const char *path, uint32_t line, uint32_t column, const char *name,
                       int32_t memberKind, const char *found, const char *detail) {
  if (!PREJCL_diagnosing()) return;
  record(kind, path, line, column, name, memberKind, found, detail, false);
}

void PREJCL_flushDiagnostics() {
  if (thisRun.diagnostics == nullptr || hostView == nullptr) return;
  for (pendingdiag &p : thisRun.diagnostics->made) {
    try {
      if (p.missing) resolveMissing(&p);
      std::vector<const char *> searchedTexts, unmappedTexts;
      for (const std::string &t : p.searched) searchedTexts.push_back(t.c_str());
      for (const std::string &t : p.unmapped) unmappedTexts.push_back(t.c_str());
      std::string text = message(p.kind, p.name, p.memberKind, p.found, p.detail);
      prejcl_diagnostic diag{};
      diag.kind = p.kind;
      diag.kindName = kindName(p.kind);
      diag.message = text.c_str();
      diag.path = p.path.c_str();
      diag.line = p.line;
      diag.column = p.column;
      diag.name = p.name.c_str();
      diag.memberKind = p.memberKind == kKindProc || p.memberKind == kKindInclude ? p.memberKind : 0;
      diag.found = p.found.c_str();
      diag.searchedCount = static_cast<int32_t>(searchedTexts.size());
      diag.searched = searchedTexts.data();
      diag.unmappedCount = static_cast<int32_t>(unmappedTexts.size());
      diag.unmapped = unmappedTexts.data();
      DBVIEW_diagnose(hostView, &diag);
    } catch (const std::bad_alloc &) {
      // Not told; the others are.
    }
  }
  thisRun.diagnostics->made.clear();
}

void PREJCL_diagnose(int32_t kind, const jclfile *at, const char *name, int32_t memberKind, const char *found,
                     const char *detail) {
  if (!PREJCL_diagnosing()) return;
  diagnoseHere(kind, at, name, memberKind, found, detail);
}

void PREJCL_diagnoseBound(int32_t kind, const jclfile *at, const char *name, int32_t memberKind, const char *found,
                          bool reopening) {
  if (!PREJCL_diagnosing()) return;
  bool proc = memberKind == kKindProc;
  std::string why;
  if (kind == PREJCL_DIAG_OPENINGS_BOUND && reopening)
    why = std::string(proc ? "a procedure is called while it is expanded" : "a member is opened while it is open") +
          " at most " + std::to_string(kReopeningsMax) + " times a run";
  else if (kind == PREJCL_DIAG_OPENINGS_BOUND)
    why = "a run opens at most " + std::to_string(kOpeningsBase) + (proc ? " procedure calls" : " INCLUDE members") +
          " and " + std::to_string(kOpeningsPerLine) + " more for each line of the job read";
  else if (proc)
    why = "procedures nest at most " + std::to_string(kSlotCount - 1) + " levels deep";
  else
    why = "INCLUDE members nest at most " + std::to_string(kIncludeDepthMax) + " levels deep";
  diagnoseHere(kind, at, name, memberKind, found != nullptr && found[0] != '\0' ? found : nullptr, why.c_str());
}

void PREJCL_diagnoseSymbol(const char *name) {
  if (!PREJCL_diagnosing()) return;
  const jclparm *p = thisRun.symbolPlace;
  if (p == nullptr || p->srcPath == nullptr) {
    const jclfile *where = placeOf(nullptr);
    PREJCL_diagnoseAt(PREJCL_DIAG_UNDEFINED_SYMBOL, where != nullptr ? where->path : "",
                      where != nullptr ? where->lineNo : 0, 0, name, 0, nullptr);
    return;
  }
  PREJCL_diagnoseAt(PREJCL_DIAG_UNDEFINED_SYMBOL, p->srcPath, p->srcLine,
                    p->column > 0 ? static_cast<uint32_t>(p->column) : 0, name, 0, nullptr);
}

void PREJCL_diagnoseMissing(const jclfile *at, const char *name, int32_t memberKind) {
  if (!PREJCL_diagnosing() || name == nullptr) return;
  char path[kPathSize] = {};
  const jclfile *where = placeOf(at);
  if (APPFILE_probeMember(nullptr, "", name, path) == APPFILE_BAD_NAME) {
    std::string statement = where != nullptr ? where->line : "";
    while (!statement.empty() && statement.back() == ' ') statement.pop_back();
    diagnoseHere(PREJCL_DIAG_BAD_MEMBER_NAME, at, name, memberKind, nullptr, statement.c_str());
    return;
  }
  record(PREJCL_DIAG_MEMBER_NOT_FOUND, where != nullptr ? where->path : "", where != nullptr ? where->lineNo : 0,
         thisRun.nameColumn, name, memberKind, nullptr, nullptr, true);
}

void PREJCL_diagnoseUnreadable(const jclfile *at, const char *name, int32_t memberKind, const char *found) {
  if (!PREJCL_diagnosing() || found == nullptr) return;
  char dir[kPathSize], file[kPathSize], probed[kPathSize];
  int32_t kind = PREJCL_DIAG_MEMBER_NOT_READABLE;
  long listing = 0, probe = APPFILE_USABLE;
  if (COREUTIL_splitCoreFileName(found, dir, file) == 1 && dir[0] != '\0') {
    // The path is the one the run opened: taken as it stands, not from the base directory.
    listing = APPFILE_listingRefusal(nullptr, dir);
    probe = APPFILE_probeMember(nullptr, dir, file, probed);
  }
  std::string why = refusalOf(found, listing);
  if (probe == APPFILE_NOT_REGULAR || probe == APPFILE_BROKEN_LINK) {
    kind = PREJCL_DIAG_MEMBER_NOT_REGULAR;
    why = notRegularReason(probe);
  }
  if (probe == APPFILE_TOO_LARGE) why = "it is larger than " + std::to_string(COREAPI_MEMBER_MAX >> 20) + " MiB";
  if (why.empty() && probe == APPFILE_UNREADABLE) why = std::string("it cannot be read (") + strerror(EACCES) + ")";
  if (why.empty()) why = "it cannot be opened";
  diagnoseHere(kind, at, name, memberKind, found, why.c_str());
}

void PREJCL_diagnoseExecKeywords(const jclfile *at, const char *procName) {
  if (!PREJCL_diagnosing() || at == nullptr) return;
  // The operands are sorted by name: the EXEC keywords among them are told in the order
  // they stand (most calls have none, and make no list).
  std::vector<const jclparm *> operands;
  long count = CONTNR_count(at->execParms);
  for (long i = 0; i < count; ++i) {
    void *rec = nullptr;
    if (CONTNR_get(at->execParms, i, &rec) != 1 || rec == nullptr) continue;
    const jclparm *p = static_cast<const jclparm *>(rec);
    // PARM.step= is split into the keyword (as qualifier) and the step; REGION= is the name.
    const char *keyword = p->qualifier[0] != '\0' ? p->qualifier : p->name;
    if (keyword[0] != '\0' && PREJCL_isExecKeyword(p)) operands.push_back(p);
  }
  if (operands.empty()) return;
  std::stable_sort(operands.begin(), operands.end(), [](const jclparm *a, const jclparm *b) {
    return a->lineNo != b->lineNo ? a->lineNo < b->lineNo : a->column < b->column;
  });
  for (const jclparm *p : operands) {
    bool stepped = p->qualifier[0] != '\0';
    std::string operand = stepped ? std::string(p->qualifier) + "." + p->name : std::string(p->name);
    PREJCL_diagnoseAt(PREJCL_DIAG_EXEC_KEYWORD, p->srcPath != nullptr ? p->srcPath : at->path,
                      p->srcPath != nullptr ? p->srcLine : p->lineNo, p->column > 0 ? static_cast<uint32_t>(p->column) : 0,
                      operand.c_str(), 0, nullptr, procName);
  }
}

void PREJCL_noteOddByte(jclfile *f, int which, uint32_t line) {
  if (f == nullptr || which < 0 || which > 1 || line <= f->oddLast[which]) return;
  if (f->oddFirst[which] == 0)
    f->oddFirst[which] = line;
  else
    ++f->oddMore[which];
  f->oddLast[which] = line;
}

void PREJCL_diagnoseOddBytes(jclfile *f) {
  if (f == nullptr) return;
  for (int which = 0; which < 2; ++which) {
    if (f->oddFirst[which] == 0) continue;
    uint32_t more = f->oddMore[which];
    std::string detail = more == 0 ? "" : " (and in " + std::to_string(more) + " more line" + (more == 1 ? "" : "s") +
                                              " of the member)";
    PREJCL_diagnoseAt(which == 0 ? PREJCL_DIAG_CARRIAGE_RETURN : PREJCL_DIAG_ZERO_BYTE, f->path, f->oddFirst[which], 0,
                      "", 0, nullptr, detail.c_str());
    f->oddFirst[which] = f->oddMore[which] = 0;
  }
}

void PREJCL_freeDiagnostics() {
  delete thisRun.diagnostics;
  thisRun.diagnostics = nullptr;
}
