// The expansion of one procedure call: the procedure's statements written in place of the
// calling EXEC, its steps rewritten, the caller's DD overrides merged into each step, nested
// calls expanded in turn, and the caller's remaining DD statements written at the end.
#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/procs/lists.h"
#include "prejcl/procs/procs.h"
#include "prejcl/run/diag.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

// Names and keywords are compared without regard to case.
bool sameName(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Every further operand stands in column 17 of a line of its own.
constexpr char kSeparator[] = ",\n//              ";
constexpr size_t kSeparatorLength = sizeof kSeparator - 1;
constexpr int32_t kExecProcFound = 4;  // PREJCL_isExecProc: the called procedure is open
constexpr int32_t kSetEndedOnNext = 2;  // PREJCL_isSet: the line now current is the next statement

void releaseSlot(int s) {
  if (s < 0 || s >= kSlotCount || runState->slot[s] == nullptr) return;
  PREJCL_closeFile(runState->slot[s]);
  PREJCL_freeFile(runState->slot[s]);
  runState->slot[s] = nullptr;
}

// //step EXEC PGM=program written from its operands, one operand per line.
void writeStep(jclfile *proc) {
  char *program = runState->programName;
  PREJCL_substituteSymbols(proc->procName, program, kProgramNameSize);
  if (program[0] == '&') PREJCL_substituteSymbols(proc->procName, program, kProgramNameSize);
  if (proc->execPath != nullptr)
    PREJCL_writeHeadFrom(proc->execStepName, "EXEC", proc->execPath, static_cast<int32_t>(proc->execLineNo));
  else
    PREJCL_writeHeadAt(proc->execStepName, "EXEC", proc, static_cast<int32_t>(proc->execLineNo));
  PREJCL_writeText("PGM=", program);
  if (optSystemRules != 0) PREJCL_sysStepOperands(PREJCL_procSlot(), proc->execParms, proc->execStepName);
  long count = CONTNR_count(proc->execParms);
  for (long i = 0; i < count; ++i) {
    jclparm *p = PREJCL_parmAt(proc->execParms, i);
    if (p == nullptr) continue;
    if (p->value != nullptr) {
      thisRun.symbolPlace = p;
      PREJCL_substituteValue(proc->procName, &p->textRef, &p->value);
      thisRun.symbolPlace = nullptr;
    }
    const char *n = p->name;
    const char *v = p->value != nullptr ? p->value : "";
    // The operand is recorded where it begins: behind its separator, in column 17.
    PREJCL_writeBytes(kSeparator, kSeparatorLength);
    PREJCL_mapOperand(p);
    bool unusual = n[0] == '&' || std::strchr(n, '=') != nullptr;
    if (n[0] == '\0')
      PREJCL_writeText(v);
    else if (v[0] != '\0' && unusual)
      PREJCL_writeText(n, v);
    else if (v[0] != '\0')
      PREJCL_writeText(n, "=", v);
    else if (std::strchr(n, '=') != nullptr)
      PREJCL_writeText(n);
    else
      PREJCL_writeText(n, "=");
  }
  PREJCL_writeText("\n");
}

// True when the statement's own in-stream data ended at a statement line or at the end of
// the member: the reader then already stands on the line to be handled next.  The block's
// last record still held tells; the blocks are captured in order, so it is looked for from
// the end.
bool dataEndedAtStatement(contnr *list) {
  long count = CONTNR_count(list);
  uint32_t block = 0;
  for (long i = 0; i < count && block == 0; ++i) {
    jclparm *p = PREJCL_parmAt(list, i);
    if (p != nullptr && p->name[0] == '\0') block = p->dataNo;
  }
  if (block == 0) return false;
  for (long i = CONTNR_count(runState->instreamData) - 1; i >= 0; --i) {
    void *p = nullptr;
    if (CONTNR_get(runState->instreamData, i, &p) != 1 || p == nullptr) continue;
    const instreamrec *rec = static_cast<const instreamrec *>(p);
    if (rec->blockNo == static_cast<int32_t>(block) && !CONTNR_isMarked(runState->instreamData, i))
      return rec->consumed == 0;
  }
  return false;
}

// An entry that can still be applied: it has its list and its DD name.
bool applicable(const stepovr *e) { return e != nullptr && e->parms != nullptr && e->ddName[0] != '\0'; }

// The caller's override entries for one step by DD name (compared without regard to case),
// each name's entries in their order: a procedure DD statement finds its override, and a
// statement's further members are written, without a walk over the whole list.  An entry
// once applied or written stays so for the rest of the step, so a name's cursor passes over
// it for good.  The entries keep their places while the step is written (the list is
// crunched only at its end).
struct overrideindex {
  struct named {
    std::vector<long> all;      // every entry of the name
    std::vector<long> further;  // those that add a member to a concatenation (group > 0)
    size_t nextAll = 0, nextFurther = 0;
  };
  std::unordered_map<std::string, named> byName;
  // false: the list is walked instead, as it is for a step with few entries (a walk over them
  // costs less than the index) and when there was no memory for the index.
  bool usable = false;
  static constexpr long kIndexedFrom = 8;  // entries from which a step's are indexed

  static std::string key(const char *name) {
    std::string k(name);
    for (char &c : k)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
  }

  void build(contnr *overrides) {
    byName.clear();
    usable = false;
    long count = CONTNR_count(overrides);
    if (count < kIndexedFrom) return;
    try {
      for (long i = 0; i < count; ++i) {
        stepovr *e = PREJCL_overrideAt(overrides, i);
        if (!applicable(e)) continue;
        named &n = byName[key(e->ddName)];
        n.all.push_back(i);
        if (e->group > 0) n.further.push_back(i);
      }
      usable = true;
    } catch (const std::bad_alloc &) {
      byName.clear();
    }
  }

  // The first applicable entry of `list` from `next` on, or -1.
  static long first(contnr *overrides, const std::vector<long> &list, size_t &next) {
    while (next < list.size() && !applicable(PREJCL_overrideAt(overrides, list[next]))) ++next;
    return next < list.size() ? list[next] : -1;
  }
};

// The first override entry for the procedure statement labelled `label`: one named so, or
// for a further member of a concatenation one of group > 0 named like the previous label.
long findOverride(jclfile *caller, overrideindex &index, const char *label, const char *prevLabel) {
  if (index.usable) {
    long byLabel = -1, further = -1;
    if (label[0] != '\0') {
      auto it = index.byName.find(overrideindex::key(label));
      if (it != index.byName.end()) byLabel = overrideindex::first(caller->overrides, it->second.all, it->second.nextAll);
    }
    auto it = index.byName.find(overrideindex::key(prevLabel));
    if (it != index.byName.end())
      further = overrideindex::first(caller->overrides, it->second.further, it->second.nextFurther);
    if (byLabel < 0) return further;
    return further < 0 || byLabel < further ? byLabel : further;
  }
  long count = CONTNR_count(caller->overrides);
  for (long i = 0; i < count; ++i) {
    stepovr *e = PREJCL_overrideAt(caller->overrides, i);
    if (!applicable(e)) continue;
    if (sameName(e->ddName, label) || (e->group > 0 && sameName(e->ddName, prevLabel))) return i;
  }
  return -1;
}

// The caller's entries that add members to the concatenation of statement `label`, written
// behind it.
void writeFurtherMembers(jclfile *caller, overrideindex &index, const char *label) {
  if (!index.usable) {
    // As with the index, a name that no entry still to be applied has has nothing to write.
    long count = CONTNR_count(caller->overrides);
    long i = 0;
    while (i < count) {
      const stepovr *e = PREJCL_overrideAt(caller->overrides, i);
      if (applicable(e) && sameName(e->ddName, label)) break;
      ++i;
    }
    if (i == count) return;
    CONTNR_crunch(caller->overrides);
    PREJCL_writeRemainingOverrides(caller, label, nullptr);
    return;
  }
  auto it = index.byName.find(overrideindex::key(label));
  if (it == index.byName.end()) return;
  overrideindex::named &n = it->second;
  PREJCL_writeFurtherMembers(caller, label, n.all.data(), static_cast<long>(n.all.size()));
  // What is left of the name is what the writing passed over.
  for (std::vector<long> *list : {&n.all, &n.further}) {
    std::erase_if(*list, [caller](long i) { return !applicable(PREJCL_overrideAt(caller->overrides, i)); });
  }
  n.nextAll = n.nextFurther = 0;
}

// One DD or OUTPUT statement of a step: written as it stands, or replaced by the override
// entry that matches it.
void writeStepDd(jclfile *proc, jclfile *caller, overrideindex &entries, const char *label, const char *prevLabel) {
  long index = findOverride(caller, entries, label, prevLabel);
  stepovr *e = index >= 0 ? PREJCL_overrideAt(caller->overrides, index) : nullptr;
  if (e != nullptr) {
    jclparm *first = PREJCL_parmAt(e->parms, 0);
    if (first != nullptr && PREJCL_isPlaceholder(first)) {
      // An override without operands changes nothing.
      PREJCL_dropOverride(caller, index);
      e = nullptr;
    }
  }
  if (e == nullptr) {
    if (PREJCL_writeDd(proc) != 0) PREJCL_readLine(proc, 1);
    return;
  }
  bool stayOnLine = dataEndedAtStatement(proc->stmtParms);
  caller->stmtParms = e->parms;
  if (optSystemRules != 0) caller->isOutput = e->isOutput;  // the head the writer gives it
  if (optSystemRules != 0 && (e->isOutput != 0 || proc->isOutput != 0))
    PREJCL_sysMergeOutputParms(e->parms, proc->stmtParms);
  else
    PREJCL_mergeDdParms(e->parms, proc->stmtParms);
  PREJCL_orderDdParms(e->parms);
  PREJCL_copyField(caller->ddName, sizeof caller->ddName, e->ddName);
  if (e->group > 0)
    PREJCL_writeOverrideDd(caller, 0, -1, -1, e);
  else
    PREJCL_writeOverrideDd(caller, 1, e->srcColumn, static_cast<int32_t>(e->srcLine), e);
  PREJCL_dropOverride(caller, index);
  caller->stmtParms = PREJCL_ownStmtParms(caller);
  // The merged statement takes the place of the procedure's own.
  if (!stayOnLine) PREJCL_readLine(proc, 1);
}

// A step: its EXEC statement, then its DD and OUTPUT statements with the caller's overrides
// for it, then the caller's additions.  0 when the caller's overrides could not be collected.
int32_t expandStep(jclfile *proc, jclfile *caller) {
  int32_t result = 1;
  writeStep(proc);
  char stepName[kNameSize];
  PREJCL_copyField(stepName, sizeof stepName, proc->execStepName);
  PREJCL_readLine(proc, 1);
  PREJCL_copyComments(proc);
  bool firstDd = true, firstLabel = true;
  char prevLabel[kNameSize] = " ";
  overrideindex entries;
  while (PREJCL_isDdOrOutput(proc)) {
    char label[kNameSize];
    PREJCL_copyField(label, sizeof label, proc->stmtLabel);
    caller->ddName[0] = '\0';
    if (firstDd) {
      firstDd = false;
      if (PREJCL_collectOverrides(caller, label, stepName) != 1) result = 0;
      caller->ddName[0] = '\0';
      entries.build(caller->overrides);
    }
    if (label[0] != '\0' && !sameName(label, prevLabel)) {
      // Entries that add concatenation members to the previous statement.
      if (!firstLabel) writeFurtherMembers(caller, entries, prevLabel);
      PREJCL_copyField(prevLabel, sizeof prevLabel, label);
      firstLabel = false;
    }
    writeStepDd(proc, caller, entries, label, prevLabel);
    PREJCL_copyComments(proc);
  }
  if (firstDd && optSystemRules != 0) {
    // By the system's rules a step without DD statements of its own still takes the
    // caller's statements for it.
    caller->ddName[0] = '\0';
    if (PREJCL_collectOverrides(caller, "", stepName) != 1) result = 0;
    caller->ddName[0] = '\0';
  }
  // Statements that the caller adds to the step, and members added to its last statement.
  CONTNR_crunch(caller->overrides);
  char last[kNameSize];
  PREJCL_copyField(last, sizeof last, caller->ddName);
  // By the system's rules members added to the step's last statement follow it also when
  // that statement was written as it stands (its members kept by empty // DD statements).
  if (optSystemRules != 0 && last[0] == '\0' && !firstLabel) PREJCL_copyField(last, sizeof last, prevLabel);
  PREJCL_writeRemainingOverrides(caller, nullptr, last);
  return result;
}

}  // namespace

namespace {

thread_local const callobserver *observer = nullptr;

// The call of the procedure in slot `top` as an observer is told it.
jclcall callOf(int top) {
  const jclfile *proc = runState->slot[top];
  const jclfile *caller = runState->slot[top - 1];
  return {caller->callStepName, proc->procName, proc->path,
          caller->callPath != nullptr ? caller->callPath : "", caller->callLineNo, outLine};
}

int32_t expandCall(int top);

}  // namespace

void PREJCL_observeCalls(const callobserver *o) { observer = o; }

int32_t PREJCL_expandProc() {
  int top = PREJCL_procSlot();
  if (top < 1) return 0;
  if (observer == nullptr) return expandCall(top);
  jclcall call = callOf(top);
  observer->begin(observer->context, &call);
  int32_t result = expandCall(top);
  call.textLine = outLine;
  observer->end(observer->context, &call);
  return result;
}

namespace {

int32_t expandCall(int top) {
  jclfile *proc = runState->slot[top];
  jclfile *caller = runState->slot[top - 1];
  int32_t result = 1;
  if (optSystemRules != 0) {
    PREJCL_sysBeginCall();
    PREJCL_sysWriteCallLines();
  }
  PREJCL_mergeExecParms();
  PREJCL_copyComments(proc);
  for (;;) {
    if (PREJCL_isPendStatement(proc)) break;
    int32_t set = PREJCL_isSet(proc);
    if (set != 0) {
      if (set == kSetEndedOnNext) continue;
      if (PREJCL_readLine(proc, 1) == 0 || PREJCL_copyComments(proc) == 0) break;
      continue;
    }
    if (PREJCL_isExecProc(proc) == kExecProcFound) {
      // The nested call is a step of this procedure: the call's EXEC operands reach it.
      if (optSystemRules != 0) PREJCL_sysStepOperands(top, proc->execParms, proc->callStepName);
      PREJCL_readLine(proc, 1);
      int32_t nested = PREJCL_expandProc();
      releaseSlot(top + 1);
      if (nested != 1) {
        if (optSystemRules != 0) PREJCL_sysWriteCallerLines(top - 1);
        return 0;
      }
      continue;
    }
    if (PREJCL_isExecPgm(proc)) {
      if (expandStep(proc, caller) != 1) result = 0;
      continue;
    }
    PREJCL_rewind(proc);
    if (!proc->eof) {
      PREJCL_substituteSymbols(proc->procName, proc->cur, kLineSize);
      PREJCL_mapLine(proc);
      PREJCL_writeText(proc->cur, "\n");
    }
    if (PREJCL_readLine(proc, 1) == 0 || PREJCL_copyComments(proc) == 0) break;
  }

  // End of the procedure: the caller's DD statements that no step took.
  if (optSystemRules != 0) PREJCL_sysEndCall();
  PREJCL_copyComments(caller);
  for (;;) {
    if (optSystemRules != 0) PREJCL_sysMarkStatement(caller);
    if (!PREJCL_isDdStatement(caller)) break;
    if (optSystemRules != 0) {
      PREJCL_sysLeftoverDd(caller);
    } else if (caller->ddQualified) {
      std::string name = std::string(caller->qualName) + "." + caller->ddName;
      PREJCL_diagnoseAt(PREJCL_DIAG_OVERRIDE_NO_STEP, caller->ddPath, caller->ddLineNo, 3, name.c_str(), 0, nullptr,
                        proc->procName);
    }
    if (PREJCL_writeCallerDd(caller, 0) != 0) PREJCL_readLine(caller, 1);
    PREJCL_copyComments(caller);
  }
  if (optSystemRules != 0) PREJCL_sysWriteCallerLines(top - 1);
  return result;
}

}  // namespace
