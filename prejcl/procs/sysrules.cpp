// The system's rules for the EXEC statement of a procedure call, applied when the
// system-rules setting is on: its keyword operands applied to the procedure's steps.
//
// EXEC operands.  A keyword of the EXEC statement (PARM, REGION, COND, TIME and the rest of
// the table below) coded on the call is no symbolic parameter: it overrides, adds to or,
// coded without a value, nullifies that keyword on the procedure's steps.  Qualified
// (PARM.STEP1=) it applies to the step of that name only; unqualified, PARM applies to the
// first step and nullifies PARM on every other step, and every other keyword applies to
// every step.  An unqualified TIME limits the procedure as a whole, which no step's own
// operand can say: every step gets the call's limit in place of its own, the bound that no
// step can pass.  Qualified operands come after the unqualified ones in the sorted call
// list, so for one step the qualified one wins.  A qualifier that names no step of the
// procedure is told by a comment line after the procedure's expansion, and so is a qualified
// operand that no call applies: PGM (a step's program cannot be overridden) or a keyword
// that is no EXEC keyword.  A nested call is a step of its procedure: the operands reach
// the nested EXEC statement, and from there its own steps, level by level.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "prejcl/output/output.h"
#include "prejcl/procs/lists.h"
#include "prejcl/procs/procs.h"
#include "prejcl/run/diag.h"
#include "prejcl/statements/statements.h"

namespace {

bool sameName(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Keywords of the EXEC statement, which a call applies to the procedure's steps.
const char *const kExecKeywords[] = {
    "ACCT",   "ADDRSPC", "CCSID",  "COND",    "DPRTY",    "DYNAMNBR", "MEMLIMIT", "PARM",   "PARMDD",
    "PERFORM", "RD",     "REGION", "REGIONX", "RLSTMOUT", "TIME",     "TVSAMCOM", "TVSMSG",
};

// EXEC keywords that exclude each other on one step: a call that codes one nullifies the
// other.
bool execExclusive(const char *a, const char *b) {
  return (sameName(a, "PARM") && sameName(b, "PARMDD")) || (sameName(a, "PARMDD") && sameName(b, "PARM"));
}

// ---- the calls being expanded --------------------------------------------------------

constexpr int kTrackedMax = kSysTrackedMax;  // operands of one call whose qualifier is tracked

// Per procedure slot: the steps met so far and which qualified operands of the call found
// their step (the run's: runrecord::calls).
using callstate = runcall;
#define calls (thisRun.calls)

jclparm *findName(contnr *list, const char *name, long *index) {
  long count = CONTNR_count(list);
  for (long i = 0; i < count; ++i) {
    jclparm *p = PREJCL_parmAt(list, i);
    if (p != nullptr && sameName(p->name, name)) {
      *index = i;
      return p;
    }
  }
  return nullptr;
}

void removeAt(contnr *list, long index) {
  CONTNR_markForDelete(list, index);
  CONTNR_crunch(list);
}

void removeName(contnr *list, const char *name) {
  long index = -1;
  while (findName(list, name, &index) != nullptr) removeAt(list, index);
}

// An operand of a call keeps the text before the period of PARM.STEP1= as its qualifier and
// the step name as its name: the keyword is the qualifier when there is one.
const char *keywordOf(const jclparm *p) { return p->qualifier[0] != '\0' ? p->qualifier : p->name; }

// The step's operand P of the call: replaces the step's own of that keyword where it stands,
// is added behind the step's operands, or, without a value, nullifies it.
void setOperand(contnr *step, const jclparm *p) {
  const char *keyword = keywordOf(p);
  long count = CONTNR_count(step);
  for (long i = count - 1; i >= 0; --i) {
    jclparm *s = PREJCL_parmAt(step, i);
    if (s != nullptr && execExclusive(keyword, s->name)) removeAt(step, i);
  }
  bool empty = p->value == nullptr || p->value[0] == '\0';
  long index = -1;
  jclparm *own = findName(step, keyword, &index);
  if (empty) {
    removeName(step, keyword);
    return;
  }
  jclparm copy = *p;
  PREJCL_copyField(copy.name, sizeof copy.name, keyword);
  copy.qualifier[0] = '\0';
  if (own != nullptr) {
    *own = copy;
    return;
  }
  CONTNR_add(step, &copy);
}

}  // namespace

bool PREJCL_isExecKeyword(const jclparm *p) {
  if (p == nullptr) return false;
  const char *keyword = keywordOf(p);
  // The first bytes decide most comparisons, as they do the first step of strcasecmp.
  int first = tolower(static_cast<unsigned char>(keyword[0]));
  for (const char *k : kExecKeywords)
    if (tolower(static_cast<unsigned char>(k[0])) == first && sameName(k, keyword)) return true;
  return false;
}

namespace {

// The names of the steps met in each slot's call, in their order (the thread's, as its run
// record; emptied when a call begins).
thread_local std::vector<std::string> stepNames[kSlotCount];

}  // namespace

void PREJCL_sysBeginCall() {
  int top = PREJCL_procSlot();
  if (top < 0 || top >= kSlotCount) return;
  calls[top] = callstate{};
  stepNames[top].clear();
}

void PREJCL_sysStepOperands(int top, contnr *step, const char *stepName) {
  if (top < 1 || top >= kSlotCount || step == nullptr || runState->slot[top - 1] == nullptr) return;
  jclfile *caller = runState->slot[top - 1];
  callstate &state = calls[top];
  bool first = state.steps == 0;
  ++state.steps;
  if (stepName != nullptr && stepName[0] != '\0') stepNames[top].emplace_back(stepName);
  long count = CONTNR_count(caller->execParms);
  for (long k = 0; k < count; ++k) {
    jclparm *p = PREJCL_parmAt(caller->execParms, k);
    if (p == nullptr || !PREJCL_isExecKeyword(p)) continue;
    if (p->qualifier[0] != '\0') {
      if (stepName == nullptr || !sameName(p->name, stepName)) continue;
      if (k < kTrackedMax) state.found[k] = true;
      setOperand(step, p);
    } else if (sameName(p->name, "PARM") && !first) {
      // PARM of the call is the first step's; the other steps lose their own.
      removeName(step, "PARM");
    } else {
      setOperand(step, p);
    }
  }
}

void PREJCL_sysEndCall() {
  int top = PREJCL_procSlot();
  if (top < 1) return;
  jclfile *proc = runState->slot[top];
  jclfile *caller = runState->slot[top - 1];
  const callstate &state = calls[top];
  long count = CONTNR_count(caller->execParms);
  // Qualified operands not applied, in the order they were coded: an EXEC keyword whose step
  // the procedure does not have, and a qualified keyword that no call applies to a step (PGM,
  // which no override may change, or no EXEC keyword at all).
  std::vector<const jclparm *> unapplied;
  for (long k = 0; k < count; ++k) {
    const jclparm *p = PREJCL_parmAt(caller->execParms, k);
    if (p == nullptr || p->qualifier[0] == '\0') continue;
    bool keyword = PREJCL_isExecKeyword(p);
    if (keyword && (k >= kTrackedMax || state.found[k])) continue;
    unapplied.push_back(p);
  }
  std::stable_sort(unapplied.begin(), unapplied.end(), [](const jclparm *a, const jclparm *b) {
    return a->lineNo != b->lineNo ? a->lineNo < b->lineNo : a->column < b->column;
  });
  for (const jclparm *p : unapplied) {
    PREJCL_mapPosition(p->owner != nullptr ? p->owner->path : "", p->column, static_cast<int32_t>(p->lineNo));
    bool keyword = PREJCL_isExecKeyword(p);
    if (keyword)
      PREJCL_write("//*%%%% %s.%s: NO STEP %s IN PROCEDURE %s\n", p->qualifier, p->name, p->name, proc->procName);
    else if (sameName(p->qualifier, "PGM"))
      PREJCL_write("//*%%%% %s.%s: PGM CANNOT BE OVERRIDDEN\n", p->qualifier, p->name);
    else
      PREJCL_write("//*%%%% %s.%s: NO EXEC KEYWORD %s\n", p->qualifier, p->name, p->qualifier);
    std::string operand = std::string(p->qualifier) + "." + p->name;
    PREJCL_diagnoseAt(keyword ? PREJCL_DIAG_EXEC_NO_STEP : PREJCL_DIAG_EXEC_NOT_APPLIED,
                      p->owner != nullptr ? p->owner->path : "", p->lineNo,
                      p->column > 0 ? static_cast<uint32_t>(p->column) : 0, operand.c_str(), 0, nullptr, proc->procName);
  }
}

// Where the caller's statement being read began (the run's: runrecord::marked).
#define marked (thisRun.marked)

void PREJCL_sysMarkStatement(jclfile *caller) {
  if (caller == nullptr) return;
  jclfile *inner = caller;
  while (inner->include != nullptr) inner = inner->include;
  PREJCL_copyField(marked.path, sizeof marked.path, inner->path);
  marked.lineNo = inner->lineNo;
}

void PREJCL_sysLeftoverDd(jclfile *caller) {
  int top = PREJCL_procSlot();
  if (caller == nullptr || top < 1 || top >= kSlotCount || runState->slot[top] == nullptr) return;
  // The statement's name field, as its first line has it: "//STEP.DD".
  const char *line = caller->callLine;
  size_t end = 2;
  while (end < sizeof caller->callLine && line[end] != '\0' && line[end] != ' ') ++end;
  std::string name(line + 2, end > 2 ? end - 2 : 0);
  size_t period = name.find('.');
  if (period == std::string::npos || period == 0) return;
  std::string step = name.substr(0, period);
  bool met = false;
  for (const std::string &n : stepNames[top]) met = met || sameName(n.c_str(), step.c_str());
  const char *procName = runState->slot[top]->procName;
  PREJCL_mapPosition(marked.path, 1, static_cast<int32_t>(marked.lineNo));
  if (met)
    PREJCL_write("//*%%%% %s DD: STEP %s OF PROCEDURE %s WAS WRITTEN BEFORE IT\n", name.c_str(), step.c_str(), procName);
  else
    PREJCL_write("//*%%%% %s DD: NO STEP %s IN PROCEDURE %s\n", name.c_str(), step.c_str(), procName);
  PREJCL_diagnoseAt(met ? PREJCL_DIAG_OVERRIDE_OUT_OF_ORDER : PREJCL_DIAG_OVERRIDE_NO_STEP, marked.path,
                    marked.lineNo, 3, name.c_str(), 0, nullptr, procName);
}

// ---- Lines held back ----------------------------------------------------------------
//
// The calling EXEC statement is written as comment lines in front of its expansion, and
// the PROC statement's lines behind them, each "//*%% " and the line from its third
// character: the lines are held while the call is recognised and the procedure opened, and
// written when the expansion begins.  The comment lines and null statements of a calling
// member that the expansion meets (between the caller's override statements, and behind
// them) are held too and written after the expansion, so that they stand after the steps
// as they stood after the call.

namespace {

struct heldline {
  std::string text;
  std::string path;
  uint32_t lineNo;
};
// The thread's, as the run record is: a run on another thread holds lines of its own.
thread_local std::vector<heldline> callLines;     // the calling EXEC statement's lines
thread_local std::vector<heldline> procLines;     // the PROC statement's lines
thread_local std::vector<heldline> callerLines[kSlotCount];  // by the calling member's slot

jclfile *innermostOf(jclfile *ctx) {
  while (ctx->include != nullptr) ctx = ctx->include;
  return ctx;
}

// A statement's text ends in column 71; what follows is no part of it.
constexpr size_t kStatementColumns = 71;

heldline lineOf(jclfile *ctx) {
  jclfile *inner = innermostOf(ctx);
  std::string text(inner->line, strnlen(inner->line, kStatementColumns));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return heldline{text, inner->path, inner->lineNo};
}

void writeMarked(const std::vector<heldline> &lines) {
  constexpr int32_t kTextColumn = 3;  // the text behind "//" goes on from the source's column 3
  for (const heldline &h : lines) {
    PREJCL_mapPosition(h.path.c_str(), 1, static_cast<int32_t>(h.lineNo));
    PREJCL_write("%s", "//*%% ");
    PREJCL_mapPosition(h.path.c_str(), kTextColumn, static_cast<int32_t>(h.lineNo));
    PREJCL_write("%s\n", h.text.size() >= 2 ? h.text.c_str() + 2 : "");
  }
}

}  // namespace

void PREJCL_sysNewCall() {
  callLines.clear();
  procLines.clear();
}

void PREJCL_sysHoldCallLine(jclfile *ctx, int32_t procLine) {
  if (ctx == nullptr) return;
  std::vector<heldline> &lines = procLine != 0 ? procLines : callLines;
  heldline h = lineOf(ctx);
  if (!lines.empty() && lines.back().lineNo == h.lineNo && lines.back().path == h.path) return;
  lines.push_back(std::move(h));
}

void PREJCL_sysWriteCallLines() {
  writeMarked(callLines);
  writeMarked(procLines);
  PREJCL_sysNewCall();
  int top = PREJCL_procSlot();
  if (top >= 1) callerLines[top - 1].clear();
}

int32_t PREJCL_sysHoldsLines(const jclfile *ctx) {
  if (optSystemRules == 0 || ctx == nullptr || runState == nullptr) return 0;
  for (int s = 0; s + 1 < kSlotCount; ++s)
    if (runState->slot[s] == ctx) return runState->slot[s + 1] != nullptr ? 1 : 0;
  return 0;
}

void PREJCL_sysHoldCallerLine(const jclfile *holder, jclfile *reader) {
  for (int s = 0; s < kSlotCount; ++s) {
    if (runState->slot[s] != holder) continue;
    callerLines[s].push_back(heldline{reader->line, reader->path, reader->lineNo});
    return;
  }
}

void PREJCL_sysWriteCallerLines(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  for (const heldline &h : callerLines[slot]) {
    PREJCL_mapPosition(h.path.c_str(), 1, static_cast<int32_t>(h.lineNo));
    PREJCL_write("%s\n", h.text.c_str());
  }
  callerLines[slot].clear();
}
