// Procedure expansion: the procedure registry and lookup, the expansion of a call, step
// parameters and override collection, and the DD writers.
#ifndef PREJCL_PROCS_PROCS_H
#define PREJCL_PROCS_PROCS_H

#include "prejcl/run/records.h"

// Registry and lookup.
int32_t PREJCL_registerInstreamProc(jclfile *ctx);
int32_t PREJCL_findProc(jclfile *proc);
// The registry's index of a run, made with its run state and released with it: 1, or 0
// without memory.
int32_t PREJCL_newProcIndex(jclrun *run);
void PREJCL_freeProcIndex(jclrun *run);
// Where a call of `name` would find its procedure, without opening it: 2 defined in-stream,
// 1 found by the search (its path into `found`, kPathSize bytes), 0 neither.
int32_t PREJCL_locateProc(const char *name, char *found);
int32_t PREJCL_openProc(jclfile *proc, const char *path, int32_t inStream, int32_t sourceKind);

// Expansion.
int32_t PREJCL_expandProc();

// One procedure call as its expansion begins or ends: the calling EXEC statement's label, the
// procedure's name and the member it is read from (the calling member for an in-stream
// procedure), where the calling statement began, and the line of the expanded text at which
// the expansion begins (or, told at its end, the line that follows it).
struct jclcall {
  const char *stepName;
  const char *procName;
  const char *procPath;
  const char *callPath;
  uint32_t callLine;
  uint32_t textLine;
};
// What watches the procedure calls of the runs on this thread (the command line's
// description of a job): begin and end are called around every expansion, nested ones
// inside their callers'.  Null: nothing watches (the default).
struct callobserver {
  void (*begin)(void *context, const jclcall *call);
  void (*end)(void *context, const jclcall *call);
  void *context;
};
void PREJCL_observeCalls(const callobserver *observer);

// Step parameters and overrides.
void PREJCL_mergeExecParms();
int32_t PREJCL_collectOverrides(jclfile *caller, const char *label, const char *stepName);
int32_t PREJCL_mergeDdParms(contnr *overrideList, contnr *procList);
int32_t PREJCL_orderDdParms(contnr *list);

// Ownership of the override lists.  Entry 0 of a context's override list always holds the
// context's own statement-parameter list and is never removed; every other entry owns its
// list.  PREJCL_ownStmtParms gives entry 0's list (making entry 0 over stmtParms when the
// list has none).  PREJCL_dropOverride ends an entry that was applied, discarded or
// written: entry 0 is emptied and loses its DD name, any other entry has its list freed
// and is marked for deletion.
contnr *PREJCL_ownStmtParms(jclfile *ctx);
void PREJCL_dropOverride(jclfile *ctx, long index);

// The system's rules (optSystemRules): the calling EXEC statement's keyword operands applied
// to the steps of the procedure in slot `top` (the procedure's EXEC PGM= statements and its
// nested calls, in their order), the comment lines for qualifiers that named no step, and
// the merge of an overriding DD statement.
bool PREJCL_isExecKeyword(const jclparm *operand);
void PREJCL_sysBeginCall();
void PREJCL_sysStepOperands(int top, contnr *step, const char *stepName);
void PREJCL_sysEndCall();
// A caller's DD statement that the end of the expansion writes (no step took it): the place
// of its first line, marked before it is read, and a comment line when its step qualifier
// names no step of the procedure or a step whose statements were written before it.
void PREJCL_sysMarkStatement(jclfile *caller);
void PREJCL_sysLeftoverDd(jclfile *caller);
int32_t PREJCL_sysMergeDdParms(contnr *overrideList, contnr *procList);
int32_t PREJCL_sysMergeOutputParms(contnr *overrideList, contnr *procList);
// Lines held back by the system's rules: the calling EXEC's and the PROC statement's lines
// (written as comments when the expansion begins), and a calling member's comment lines and
// null statements met during the expansion (written after it).
void PREJCL_sysNewCall();
void PREJCL_sysHoldCallLine(jclfile *ctx, int32_t procLine);
void PREJCL_sysWriteCallLines();
int32_t PREJCL_sysHoldsLines(const jclfile *ctx);
void PREJCL_sysHoldCallerLine(const jclfile *holder, jclfile *reader);
void PREJCL_sysWriteCallerLines(int slot);

// DD writers.
int32_t PREJCL_writeDd(jclfile *reader);
// `entry`, when given, is the override entry written: its named head is recorded where its
// statement began.
void PREJCL_writeOverrideDd(jclfile *member, int32_t head, int32_t srcColumn, int32_t srcLine,
                            const stepovr *entry = nullptr);
void PREJCL_writeRemainingOverrides(jclfile *member, const char *filterName, const char *lastName);
// The same for the further members of statement `name` among the entries at `entries` (in
// ascending order): those of the list's entries that can bear the name.
void PREJCL_writeFurtherMembers(jclfile *member, const char *name, const long *entries, long count);
int32_t PREJCL_writeCallerDd(jclfile *member, int32_t qualified);
int32_t PREJCL_writeInstreamData(contnr *list);
int PREJCL_dataNoCompare(const void *a, const void *b);

#endif
