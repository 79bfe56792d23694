// The statement recognisers: PROC, PEND, the PROC statement at the head of a procedure,
// EXEC of a procedure or a program, DD and OUTPUT, DD with a step qualifier, the DD override
// of a procedure step, and the copying of comment lines and null statements.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/procs/procs.h"
#include "prejcl/run/diag.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

constexpr uint16_t kBlockNone = 0;
// An override statement's operands: a first chunk of this many records stays small enough
// for the allocator's per-thread cache (most statements have fewer).
constexpr long kOverrideParmsInitial = 4;

bool atBlankOrEnd(jclfile *ctx) { return PREJCL_isChar(ctx, ' ') || PREJCL_isChar(ctx, 0); }

void skipBlanks(jclfile *ctx) { ctx->cur = PREJCL_skipBlanks(ctx->cur); }

// Steps over the run of name characters at the scan position; gives its start.
char *skipName(jclfile *ctx) {
  char *start = ctx->cur;
  char *p = start;
  while (PREJCL_isNameChar(static_cast<unsigned char>(*p))) ++p;
  ctx->cur = p;
  return start;
}

// After the name field: blanks, then the operation word `op`, which the scan position steps
// over.  False at the end of the line or when another word follows.
template <size_t N>
bool operation(jclfile *ctx, const char (&op)[N]) {
  skipBlanks(ctx);
  if (PREJCL_isChar(ctx, 0) || !PREJCL_startsWith(ctx->cur, op)) return false;
  ctx->cur += N - 1;
  return true;
}

// A statement with operation `op`: //name op, followed by a blank or the end of the line.
// The label (kLineSize bytes) is given whatever the operation.
template <size_t N>
int32_t isOperation(jclfile *ctx, const char (&op)[N], char *label) {
  PREJCL_rewind(ctx);
  if (!PREJCL_isStatement(ctx)) return 0;
  char *start = skipName(ctx);
  if (label != nullptr) {
    // The name characters hold no zero byte: they are copied as they stand, cut to the room.
    size_t n = std::min(static_cast<size_t>(ctx->cur - start), static_cast<size_t>(kLineSize - 1));
    memcpy(label, start, n);
    label[n] = '\0';
  }
  if (PREJCL_isChar(ctx, 0)) return 0;
  if (!operation(ctx, op)) return 0;
  return atBlankOrEnd(ctx) ? 1 : 0;
}

// The reader the current line comes from: the innermost chained INCLUDE reader.
jclfile *innermost(jclfile *ctx) {
  while (ctx->include != nullptr) ctx = ctx->include;
  return ctx;
}

// The statement's first line as read, kept as the last caller statement a call has read.
void keepCallLine(jclfile *ctx) { PREJCL_copyField(ctx->callLine, sizeof ctx->callLine, innermost(ctx)->line); }

bool isProgram(const char *text) { return PREJCL_startsWith(text, "PGM=") || PREJCL_startsWith(text, "PROGRAM="); }

// Whether a procedure of this name is being expanded in one of the procedure slots: a name
// finds the same procedure wherever it is called from.
bool activeProc(const char *name) {
  for (int i = 1; i < kSlotCount; ++i) {
    const jclfile *open = runState->slot[i];
    if (open != nullptr && strcasecmp(open->procName, name) == 0) return true;
  }
  return false;
}

// The copy of comment lines and of null statements share their walk through the chain of
// INCLUDE readers; `null` selects null statements.
int32_t copyLines(jclfile *ctx, bool null, const jclfile *holder) {
  for (;;) {
    while (ctx->include != nullptr) {
      if (copyLines(ctx->include, null, holder) == 1) {
        PREJCL_rewind(ctx);
        return 1;
      }
      // The included member has ended.
      PREJCL_closeInclude(ctx);
      if (!PREJCL_readLine(ctx, 1)) return 0;
    }
    PREJCL_rewind(ctx);
    if (null) {
      if (!PREJCL_isNullStatement(ctx)) {
        PREJCL_rewind(ctx);
        return 1;
      }
      if (optNullEndsMember) return 0;
    } else if (!PREJCL_isComment(ctx)) {
      PREJCL_rewind(ctx);
      return 1;
    }
    if (holder != nullptr) {
      PREJCL_sysHoldCallerLine(holder, ctx);  // written after the expansion it stands in
    } else {
      PREJCL_mapLine(ctx);
      PREJCL_writeText(ctx->line, "\n");
    }
    if (!PREJCL_readLine(ctx, 1)) return 0;
  }
}

// The member whose lines are held back instead of written: under the system's rules, a
// member calling a procedure that is being expanded.
const jclfile *holderOf(const jclfile *ctx) { return PREJCL_sysHoldsLines(ctx) != 0 ? ctx : nullptr; }

}  // namespace

// proc statement -> "//" [label] blank+ "PROC" (blank | end)
int32_t PREJCL_isProcStatement(jclfile *ctx, char *label) {
  label[0] = '\0';
  return isOperation(ctx, "PROC", label);
}

// pend statement -> "//" [label] blank+ "PEND" (blank | end)
int32_t PREJCL_isPendStatement(jclfile *ctx) { return isOperation(ctx, "PEND", nullptr); }

// The PROC statement that begins a procedure member, passed over with its defaults
// collected (and its lines written in the marked form); the reader then stands at the
// first statement of the body.  A catalogued member may, by setting, begin its procedure
// without a PROC statement.
int32_t PREJCL_findProcStatement(jclfile *ctx, int32_t inStream, int32_t sourceKind) {
  int32_t fail = (inStream == 0 && optProcWithoutProc != 0) ? 1 : 0;
  uint32_t entryLine = outLine;
  bool atEnd = false;

  PREJCL_rewind(ctx);
  while (PREJCL_isComment(ctx)) {
    if (PREJCL_readLine(ctx, 1) != 1) {
      atEnd = true;
      break;
    }
  }
  if (!atEnd) {
    PREJCL_rewind(ctx);
    if (PREJCL_isStatement(ctx)) {
      char *name = skipName(ctx);
      size_t nameLen = static_cast<size_t>(ctx->cur - name);
      if (operation(ctx, "PROC") && atBlankOrEnd(ctx)) {
        // An in-stream procedure is found by its label; an unlabelled PROC fits any.
        if (inStream == 1 && nameLen > 0 &&
            (nameLen != strlen(ctx->procName) || strncmp(name, ctx->procName, nameLen) != 0)) {
          return 0;
        }
        skipBlanks(ctx);
        bool defaults = !PREJCL_isChar(ctx, 0);
        // The records belong where the PROC statement's lines began in the text, and come
        // before those of an INCLUDE member that a line read after it opens.
        uint32_t savedLine = outLine;
        outLine = entryLine;
        if (inStream == 0) {
          PREJCL_mapStart(ctx, static_cast<uint16_t>(sourceKind), ctx->procName, kBlockCatalogued);
        }
        // Only a PROC statement with defaults writes text (its lines in the marked form): one
        // without writes nothing, and so has no position to record.  By the system's rules
        // the PROC lines are held and mapped where they are written.
        if (defaults && optSystemRules == 0) {
          uint32_t savedColumn = outColumn;
          outColumn += 2;
          PREJCL_mapPosition(ctx->path, 1, static_cast<int32_t>(ctx->lineNo));
          outColumn = savedColumn;
        }
        outLine = savedLine;
        if (defaults) PREJCL_collectProcDefaults(ctx);
        PREJCL_readLine(ctx, 1);
        return 1;
      }
    }
    PREJCL_rewind(ctx);
  }
  if (fail) PREJCL_mapStart(ctx, static_cast<uint16_t>(sourceKind), ctx->procName, kBlockCatalogued);
  return fail;
}

// exec procedure -> "//" [label] blank+ "EXEC" blank+ ["PROC="] name {"," operand}
// Results: -1 no statement; 0 no EXEC; 1 EXEC of a program; 2 no free reader slot (or no
// memory, or past the bounds on openings); 3 procedure not found; 4 procedure opened in a
// slot, operands collected.
int32_t PREJCL_isExecProc(jclfile *ctx) {
  PREJCL_rewind(ctx);
  if (!PREJCL_isStatement(ctx)) return -1;
  // The label, as long as a line's name characters run (a path's room holds any line's).
  char *labelStart = skipName(ctx);
  size_t labelLength = static_cast<size_t>(ctx->cur - labelStart);
  if (!operation(ctx, "EXEC") || !PREJCL_isChar(ctx, ' ')) return 0;
  char label[kPathSize];
  PREJCL_copyField(label, sizeof label, labelStart, labelLength);
  skipBlanks(ctx);
  if (isProgram(ctx->cur)) return 1;
  if (PREJCL_startsWith(ctx->cur, "PROC=")) ctx->cur += strlen("PROC=");

  jclfile *proc = nullptr;
  if (!PREJCL_newFile(&proc) || proc == nullptr) {
    // No memory for the lookup: an internal fault; the statement stays as written.
    SESSION_stderr("PREJCL_isExecProc");
    return 2;
  }
  thisRun.nameColumn = static_cast<uint32_t>(ctx->cur - innermost(ctx)->line) + 1;
  PREJCL_copyName(&ctx->cur, proc->procName, kNameSize, "&.");
  PREJCL_substituteSymbols(ctx->procName, proc->procName, kNameSize);
  if (isProgram(proc->procName)) {
    PREJCL_freeFile(proc);
    return 1;
  }
  if (optSystemRules != 0) {
    PREJCL_sysNewCall();
    PREJCL_sysHoldCallLine(ctx, 0);  // the call's first line, kept as a comment
  }
  // A free slot, unless the run has opened as many procedure calls as it may: a call past
  // those bounds is handled like one past the last slot.
  const bool reopened = activeProc(proc->procName);
  const bool may = PREJCL_mayOpen(runState, runState->procsOpened) &&
                   (!reopened || runState->procsReopened < kReopeningsMax);
  int slot = -1;
  for (int i = 1; i < kSlotCount && may; ++i) {
    if (runState->slot[i] == nullptr) {
      slot = i;
      runState->slot[i] = proc;
      break;
    }
  }
  proc->path[0] = '\0';
  // Past the nesting bound (no free slot) or the bounds on openings the call is copied as
  // written, and the line map records the procedure as a member not found, as it does for
  // INCLUDE members past theirs; the procedure is not looked up.
  const bool atBound = slot < 0;
  if (!atBound && PREJCL_findProc(proc)) {
    ++runState->procsOpened;
    if (reopened) ++runState->procsReopened;
    keepCallLine(ctx);  // before the operands: the scan may read continuation lines
    PREJCL_copyField(ctx->callStepName, sizeof ctx->callStepName, label);
    ctx->callPath = PREJCL_lastingPath(innermost(ctx));
    ctx->callLineNo = innermost(ctx)->lineNo;
    // By the system's rules the call's values are those of the calling member: the called
    // procedure's defaults are not in scope while they are resolved.
    if (optSystemRules != 0) runState->slot[slot] = nullptr;
    PREJCL_collectExecProcParms(ctx);
    runState->slot[slot] = proc;
    // Only the system's rules apply EXEC keywords of a call to the steps.
    if (optSystemRules == 0) PREJCL_diagnoseExecKeywords(ctx, proc->procName);
    return 4;
  }
  if (proc->procName[0] != '\0') {
    // A member found but not taken has been told already; its path is left in the reader.
    if (atBound && PREJCL_diagnosing()) {
      char found[kPathSize];
      PREJCL_locateProc(proc->procName, found);
      bool opensMore = PREJCL_mayOpen(runState, runState->procsOpened);
      PREJCL_diagnoseBound(may ? PREJCL_DIAG_NESTING_BOUND : PREJCL_DIAG_OPENINGS_BOUND, ctx, proc->procName, kKindProc,
                           found, opensMore);
    } else if (proc->path[0] == '\0')
      PREJCL_diagnoseMissing(ctx, proc->procName, kKindProc);
    PREJCL_mapStart(nullptr, static_cast<uint16_t>(kKindProc), proc->procName, kBlockNone);
  }
  PREJCL_freeFile(proc);
  if (slot >= 0) runState->slot[slot] = nullptr;
  return atBound ? 2 : 3;
}

// The line counter of the member the current line comes from: statement heads are recorded
// under that member's path and line.
static uint32_t currentLineNo(jclfile *ctx) { return innermost(ctx)->lineNo; }

// exec program -> "//" [label] blank+ "EXEC" blank+ ("PGM=" | "PROGRAM=") name {"," operand}
int32_t PREJCL_isExecPgm(jclfile *ctx) {
  PREJCL_rewind(ctx);
  if (!PREJCL_isStatement(ctx)) return 0;
  PREJCL_copyName(&ctx->cur, ctx->execStepName, kNameSize, nullptr);
  ctx->execLineNo = currentLineNo(ctx);
  ctx->execPath = PREJCL_lastingPath(innermost(ctx));
  if (!operation(ctx, "EXEC") || !PREJCL_isChar(ctx, ' ')) return 0;
  skipBlanks(ctx);
  if (PREJCL_startsWith(ctx->cur, "PGM=")) {
    ctx->cur += strlen("PGM=");
  } else if (PREJCL_startsWith(ctx->cur, "PROGRAM=")) {
    ctx->cur += strlen("PROGRAM=");
  } else {
    return 0;
  }
  // The program name: name characters, periods and ampersands, references unresolved; what
  // does not fit the buffer is cut, and the scan position steps over the whole run.  A
  // leading "*" is a backward reference to a load module (PGM=*.LKED.SYSLMOD).
  char *start = ctx->cur;
  if (*ctx->cur == '*') ++ctx->cur;
  while (*ctx->cur != '\0' &&
         ((charclass[static_cast<unsigned char>(*ctx->cur)] & kClassQualified) != 0 || *ctx->cur == '&')) {
    ++ctx->cur;
  }
  memset(runState->programName, 0, sizeof runState->programName);
  PREJCL_copyField(runState->programName, sizeof runState->programName, start,
                   static_cast<size_t>(ctx->cur - start));
  PREJCL_collectExecPgmParms(ctx);
  return 1;
}

// dd or output -> "//" [label] blank+ ("DD" | "OUTPUT") blank+ operands
int32_t PREJCL_isDdOrOutput(jclfile *ctx) {
  PREJCL_rewind(ctx);
  if (!PREJCL_isStatement(ctx)) return 0;
  PREJCL_copyName(&ctx->cur, ctx->stmtLabel, kNameSize, nullptr);
  ctx->stmtLineNo = currentLineNo(ctx);
  ctx->stmtPath = PREJCL_lastingPath(innermost(ctx));
  skipBlanks(ctx);
  if (PREJCL_isChar(ctx, 0)) return 0;
  if (PREJCL_startsWith(ctx->cur, "DD")) {
    ctx->cur += 2;
    ctx->isOutput = 0;
  } else if (PREJCL_startsWith(ctx->cur, "OUTPUT")) {
    ctx->cur += 6;
    ctx->isOutput = 1;
  } else {
    return 0;
  }
  if (!PREJCL_isChar(ctx, ' ')) return 0;
  skipBlanks(ctx);
  PREJCL_collectStmtParms(ctx);
  return 1;
}

// dd statement -> "//" [step "."] [ddname] blank+ "DD" [blank+ operands]
int32_t PREJCL_isDdStatement(jclfile *ctx) {
  PREJCL_rewind(ctx);
  if (!PREJCL_isStatement(ctx)) return 0;
  PREJCL_copyName(&ctx->cur, ctx->ddName, kNameSize, nullptr);
  ctx->ddQualified = 0;
  ctx->ddLineNo = currentLineNo(ctx);
  ctx->ddPath = PREJCL_lastingPath(innermost(ctx));
  if (PREJCL_isChar(ctx, '.')) {
    PREJCL_copyField(ctx->qualName, sizeof ctx->qualName, ctx->ddName);
    ctx->ddQualified = 1;
    ++ctx->cur;
    PREJCL_copyName(&ctx->cur, ctx->ddName, kNameSize, nullptr);
  }
  if (!operation(ctx, "DD") || !atBlankOrEnd(ctx)) return 0;
  keepCallLine(ctx);
  if (PREJCL_isChar(ctx, 0)) {
    CONTNR_clear(ctx->stmtParms);
    return 1;
  }
  skipBlanks(ctx);
  ctx->emptyDd = 0;
  CONTNR_clear(ctx->stmtParms);
  PREJCL_collectDdParms(ctx, ctx->stmtParms);
  return 1;
}

// dd override -> "//" [stepName "."] [ddname] blank+ "DD" [blank+ operands], collected into
// an override entry of the context.
int32_t PREJCL_collectDdOverride(jclfile *ctx, const char *stepName) {
  PREJCL_rewind(ctx);
  if (!PREJCL_isStatement(ctx)) return 0;
  char *start = ctx->cur;
  char name[kNameSize];
  PREJCL_copyName(&ctx->cur, name, kNameSize, nullptr);
  bool named = name[0] != '\0';
  if (name[0] != '\0') {
    PREJCL_copyField(ctx->ddName, sizeof ctx->ddName, name);
    ctx->ddConcat = 0;
  }
  if (PREJCL_isChar(ctx, '.')) {
    // A step qualifier must name this step; a name field that begins with the period has
    // none, and is never taken for this step's.
    if (name[0] == '\0' || strcasecmp(name, stepName != nullptr ? stepName : "") != 0) {
      ctx->cur = start;
      return 0;
    }
    ++ctx->cur;
    PREJCL_copyName(&ctx->cur, name, kNameSize, nullptr);
    named = name[0] != '\0';
    if (name[0] != '\0') {
      PREJCL_copyField(ctx->ddName, sizeof ctx->ddName, name);
      ctx->ddConcat = 0;
    }
  }
  // By the system's rules the caller's OUTPUT statements override and add to the step's
  // as its DD statements do.
  bool output = false;
  if (!operation(ctx, "DD")) {
    if (optSystemRules == 0 || !operation(ctx, "OUTPUT")) return 0;
    output = true;
  }
  if (!atBlankOrEnd(ctx)) return 0;
  keepCallLine(ctx);
  skipBlanks(ctx);
  if (PREJCL_isChar(ctx, 0)) ctx->emptyDd = 1;

  // The entry: the last one when its list is still empty, else a new one.  The first entry
  // takes the DD name when it has none.
  long count = CONTNR_count(ctx->overrides);
  stepovr *entry = nullptr;
  void *rec = nullptr;
  if (count > 0 && CONTNR_get(ctx->overrides, 0, &rec) && rec != nullptr) {
    stepovr *e = static_cast<stepovr *>(rec);
    if (e->ddName[0] == '\0') PREJCL_copyField(e->ddName, sizeof e->ddName, ctx->ddName);
  }
  if (count > 0 && CONTNR_get(ctx->overrides, count - 1, &rec) && rec != nullptr) {
    stepovr *last = static_cast<stepovr *>(rec);
    if (last->parms != nullptr && CONTNR_count(last->parms) == 0) entry = last;
  }
  if (entry == nullptr) {
    rec = nullptr;
    CONTNR_getForUpdate(ctx->overrides, count, &rec);
    if (rec == nullptr) return 0;
    entry = static_cast<stepovr *>(rec);
    CONTNR_new(&entry->parms, kOverrideParmsInitial, sizeof(jclparm));
    PREJCL_copyField(entry->ddName, sizeof entry->ddName, ctx->ddName);
    if (entry->parms == nullptr) return 0;
  }
  entry->group = static_cast<int32_t>(ctx->ddConcat);
  entry->srcColumn = 2;
  entry->srcLine = ctx->lineNo;
  entry->headPath = PREJCL_lastingPath(innermost(ctx));
  entry->headLine = currentLineNo(ctx);
  entry->isOutput = output ? 1 : 0;
  entry->named = named ? 1 : 0;
  PREJCL_collectDdParms(ctx, entry->parms);
  ctx->emptyDd = 0;
  return 1;
}

int32_t PREJCL_copyComments(jclfile *ctx) { return copyLines(ctx, false, holderOf(ctx)); }

int32_t PREJCL_copyNullStatements(jclfile *ctx) { return copyLines(ctx, true, holderOf(ctx)); }
