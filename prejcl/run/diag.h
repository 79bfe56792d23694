// The diagnostics of a run: what a person must know about it, handed to the view's handler
// (prejcl/prejcl.h) on the run's thread when the run ends.  Without a handler nothing is made.
#ifndef PREJCL_RUN_DIAG_H
#define PREJCL_RUN_DIAG_H

#include "prejcl/run/records.h"

// Whether the run's view takes diagnostics at all.
bool PREJCL_diagnosing();

// One diagnostic of `kind` (PREJCL_DIAG_...) at `path`, `line` and `column` (0: not known).
// `name` is the member, procedure, symbol, keyword or step; `memberKind` kKindProc or
// kKindInclude for a member (it then names the search order); `found` the path of a member
// found but not taken, or null; `detail` the reason a member was not read, the procedure a
// keyword or step belongs to, or null.
// Told once per kind, name and place.
void PREJCL_diagnoseAt(int32_t kind, const char *path, uint32_t line, uint32_t column, const char *name,
                       int32_t memberKind, const char *found, const char *detail = nullptr);

// The same at the current line of `at` (its innermost chained reader; with null, the reader
// read last: the deepest open slot's).
void PREJCL_diagnose(int32_t kind, const jclfile *at, const char *name, int32_t memberKind, const char *found,
                     const char *detail = nullptr);

// A member stopped by a bound of the run (PREJCL_DIAG_NESTING_BOUND, _INCLUDE_DEPTH_BOUND or
// _OPENINGS_BOUND, `reopening` when a member opened again while open reached its bound),
// with the path the search finds for it, or null.
void PREJCL_diagnoseBound(int32_t kind, const jclfile *at, const char *name, int32_t memberKind, const char *found,
                          bool reopening);

// A symbol no definition gives: told at the operand being substituted (thisRun.symbolPlace),
// else at the line being read.
void PREJCL_diagnoseSymbol(const char *name);

// A member that the search order does not give: told as a name that can never be a member's,
// as a member that is no plain file or cannot be read (what the search and the file layer
// found in a directory searched), or as not found.
void PREJCL_diagnoseMissing(const jclfile *at, const char *name, int32_t memberKind);

// A member found at `found` that the run could not open: told as not a plain file, not
// readable or too large, as the file stands now.
void PREJCL_diagnoseUnreadable(const jclfile *at, const char *name, int32_t memberKind, const char *found);

// The operands of the procedure call just collected into at->execParms that are EXEC
// keywords of the call, each told where it stands.
void PREJCL_diagnoseExecKeywords(const jclfile *at, const char *procName);

// A carriage return alone (which 0) or a zero byte (1) at `line` of the member that `f`
// reads; told once a member, at its first line with the number of further lines, when the
// member is closed (PREJCL_diagnoseOddBytes).
void PREJCL_noteOddByte(jclfile *f, int which, uint32_t line);
void PREJCL_diagnoseOddBytes(jclfile *f);

// Why a name can never be a member's.
extern const char *const PREJCL_kNoMemberName;

// A JCLLIB data-set name that DSNDIR.MAP gives no directory for: named by the member
// diagnostics that follow.
void PREJCL_noteUnmappedLibrary(const char *dsn);

// Hands the diagnostics of the run to the view's handler, in the order they arose; called
// when the run's members are closed.
void PREJCL_flushDiagnostics();

// Releases what the run's diagnostics keep.
void PREJCL_freeDiagnostics();

#endif
