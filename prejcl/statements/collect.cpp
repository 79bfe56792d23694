// The parameter collectors: the operands of PROC, EXEC, DD and OUTPUT statements as lists of
// parameter records, and the capture of the in-stream data behind a DD * or DD DATA statement.
#include <strings.h>

#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/procs/procs.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

constexpr int kContinueColumn = 71;  // an operand field from column 72 on is no operand field

jclfile *inner(jclfile *f) {
  while (f->include != nullptr) f = f->include;
  return f;
}

// A new zero-filled record at the end of the list.
jclparm *append(contnr *list) {
  void *rec = nullptr;
  CONTNR_getForUpdate(list, CONTNR_count(list), &rec);
  return static_cast<jclparm *>(rec);
}

jclparm *at(contnr *list, long index) {
  void *rec = nullptr;
  return CONTNR_get(list, index, &rec) ? static_cast<jclparm *>(rec) : nullptr;
}

// The position of an operand, recorded before its keyword is split off: the reader's own
// line counter, and for the line map the member and line the operand was read from.
void place(jclfile *ctx, jclparm *p) {
  jclfile *from = inner(ctx);
  p->owner = ctx;
  p->column = PREJCL_column(ctx, ctx->cur) + 1;
  p->lineNo = ctx->lineNo;
  p->srcPath = PREJCL_lastingPath(from);
  p->srcLine = from->lineNo;
}

// Keyword, value (apostrophes kept) and code of one operand; `substitute` resolves the
// value's references as for the parameters of a procedure call.
void take(jclfile *ctx, jclparm *p, bool substitute) {
  PREJCL_splitKeyword(ctx, p->qualifier, p->name);
  PREJCL_scanOperand(ctx, 0, &p->textRef, &p->value);
  if (substitute) PREJCL_substituteValue("", &p->textRef, &p->value);
  // A positional operand takes the code of its value: a positional DUMMY is 22.
  p->code = PREJCL_keywordLookup(p->name);
  if (p->code == -1) p->code = PREJCL_keywordLookup(p->value != nullptr ? p->value : "");
}

// A positional "*" or "DATA" announces in-stream data behind the statement.
void checkInstream(jclfile *ctx, const jclparm *p) {
  if (ctx->instreamPending || p->name[0] != '\0' || p->value == nullptr) return;
  if (strcasecmp(p->value, "*") == 0 || strcasecmp(p->value, "DATA") == 0) ctx->instreamPending = 1;
}

void finishDd(jclfile *ctx, contnr *list) {
  CONTNR_sort(list, PREJCL_parmCompare);
  if (ctx->instreamPending) {
    PREJCL_captureInstreamData(ctx, list);
    ctx->instreamPending = 0;
  }
}

int dataCompare(const void *a, const void *b) {
  const instreamrec *x = static_cast<const instreamrec *>(a);
  const instreamrec *y = static_cast<const instreamrec *>(b);
  if (x->blockNo != y->blockNo) return x->blockNo < y->blockNo ? -1 : 1;
  int32_t lx = static_cast<int32_t>(x->lineNo);
  int32_t ly = static_cast<int32_t>(y->lineNo);
  if (lx != ly) return lx < ly ? -1 : 1;
  return 0;
}

// Whether the records from `from` on are in order and follow the one before them: the list
// before `from` is in order (it is sorted after every capture), so the whole list then is.
bool inOrderFrom(contnr *records, long from) {
  long count = CONTNR_count(records);
  void *prev = nullptr;
  if (from > 0 && CONTNR_get(records, from - 1, &prev) != 1) return false;
  for (long i = from; i < count; ++i) {
    void *p = nullptr;
    if (CONTNR_get(records, i, &p) != 1) return false;
    if (prev != nullptr && dataCompare(prev, p) > 0) return false;
    prev = p;
  }
  return true;
}

// One captured line, recorded with the member and line it was read from.
void addData(jclfile *ctx, uint32_t blockNo, uint32_t consumed, const char *text) {
  jclfile *from = inner(ctx);
  void *rec = nullptr;
  if (runState->instreamData == nullptr) return;
  CONTNR_getForUpdate(runState->instreamData, CONTNR_count(runState->instreamData), &rec);
  if (rec == nullptr) return;
  instreamrec *r = static_cast<instreamrec *>(rec);
  r->blockNo = static_cast<int32_t>(blockNo);
  r->lineNo = ctx->lineNo;
  r->srcPath = PREJCL_lastingPath(from);
  r->srcLine = from->lineNo;
  r->consumed = consumed;
  PREJCL_copyField(r->text, sizeof r->text, text);
}

// The operands behind an EXEC statement's program or procedure name, each introduced by a
// comma, into execParms.
void collectExec(jclfile *ctx, bool substitute) {
  CONTNR_clear(ctx->execParms);
  if (!PREJCL_isChar(ctx, ',')) return;
  do {
    PREJCL_nextOperand(ctx, 1);
    // The lines of a procedure call are kept as comments by the system's rules.
    if (substitute && optSystemRules != 0) PREJCL_sysHoldCallLine(ctx, 0);
    jclparm *p = append(ctx->execParms);
    if (p == nullptr) break;
    place(ctx, p);
    take(ctx, p, substitute);
  } while (PREJCL_isChar(ctx, ','));
}

}  // namespace

// dd operands -> operand {"," operand}, or the empty-DD placeholder
int32_t PREJCL_collectDdParms(jclfile *ctx, contnr *list) {
  // An operand field of nothing but blanks is no operand field: reading on would take the
  // next statement for a continuation and lose it.
  if (PREJCL_column(ctx, ctx->cur) >= kContinueColumn || ctx->emptyDd || PREJCL_isChar(ctx, 0)) {
    ctx->emptyDd = 0;
    jclparm *p = append(list);
    if (p != nullptr) {
      p->column = -1;
      p->lineNo = 0xFFFFFFFFu;
      p->group = -1;
    }
    return 1;
  }
  do {
    PREJCL_nextOperand(ctx, CONTNR_count(list) > 0 ? 1 : 0);
    jclparm *p = append(list);
    if (p == nullptr) break;
    place(ctx, p);
    p->group = static_cast<int32_t>(ctx->ddConcat);
    take(ctx, p, false);
    checkInstream(ctx, p);
  } while (PREJCL_isChar(ctx, ','));
  finishDd(ctx, list);
  return 1;
}

// exec procedure operands -> {"," operand}, values substituted, sorted
int32_t PREJCL_collectExecProcParms(jclfile *ctx) {
  collectExec(ctx, true);
  CONTNR_sort(ctx->execParms, PREJCL_parmCompare);
  return 1;
}

// dd or output operands -> operand {"," operand}, sorted
int32_t PREJCL_collectStmtParms(jclfile *ctx) {
  CONTNR_clear(ctx->stmtParms);
  // Trailing blanks behind the operation are no operand field (see the DD collector).
  if (PREJCL_column(ctx, ctx->cur) >= kContinueColumn || PREJCL_isChar(ctx, 0)) return 1;
  do {
    jclparm *p = append(ctx->stmtParms);
    PREJCL_nextOperand(ctx, 1);
    if (p == nullptr) break;
    place(ctx, p);
    take(ctx, p, false);
    checkInstream(ctx, p);
  } while (PREJCL_isChar(ctx, ','));
  finishDd(ctx, ctx->stmtParms);
  return 1;
}

// exec program operands -> {"," operand}, kept in written order
int32_t PREJCL_collectExecPgmParms(jclfile *ctx) {
  collectExec(ctx, false);
  return 1;
}

// proc defaults -> operand {"," operand}, sorted; each line on which an operand starts is
// written once in the marked form "//%% " and the line from its third character.
int32_t PREJCL_collectProcDefaults(jclfile *ctx) {
  CONTNR_clear(ctx->symbols);
  if (PREJCL_column(ctx, ctx->cur) >= kContinueColumn) return 1;
  uint32_t written = 0;
  do {
    PREJCL_nextOperand(ctx, CONTNR_count(ctx->symbols) > 0 ? 1 : 0);
    if (ctx->lineNo != written) {
      const char *line = inner(ctx)->line;
      if (optSystemRules != 0)
        PREJCL_sysHoldCallLine(ctx, 1);  // written as a comment when the expansion begins
      else
        PREJCL_writeText("//%% ", strlen(line) >= 2 ? line + 2 : "", "\n");
      written = ctx->lineNo;
    }
    jclparm *p = append(ctx->symbols);
    if (p == nullptr) break;
    place(ctx, p);
    take(ctx, p, false);
  } while (PREJCL_isChar(ctx, ','));
  CONTNR_sort(ctx->symbols, PREJCL_parmCompare);
  return 1;
}

// The data lines behind a DD * or DD DATA statement, up to the end of the block, become
// records of instreamData under a new block number.  The line after the statement is read
// only once the capture is certain to go ahead: when it does not, the reader stays on the
// statement's last line and its caller reads on from there, losing nothing.
int32_t PREJCL_captureInstreamData(jclfile *ctx, contnr *list) {
  PREJCL_copyField(instreamDelim, sizeof instreamDelim, "/*");
  int32_t starMode = 1;
  long count = CONTNR_count(list);
  jclparm *first = at(list, 0);
  if (first == nullptr) return 1;
  if (count == 2) {
    jclparm *second = at(list, 1);
    if (second == nullptr || second->code != kCodeDlm || first->name[0] != '\0') return 1;
    PREJCL_setDataDelimiter(second->value != nullptr ? second->value : "");
    if (strcmp(instreamDelim, "/*") != 0) starMode = 0;
  } else if (count != 1 || first->name[0] != '\0') {
    return 1;  // further operands, such as DD *,DCB=...: no capture
  }
  if (first->owner == nullptr || first->column == -1 || first->lineNo == 1) return 1;
  long held = CONTNR_count(runState->instreamData);  // records in order before this block

  first->dataNo = ++dataBlockNo;
  uint32_t block = first->dataNo;
  PREJCL_rewind(ctx);
  if (!PREJCL_readLine(ctx, 0)) {
    addData(ctx, block, 0, instreamDelim);
  } else {
    for (;;) {
      PREJCL_rewind(ctx);
      int32_t used = 0;
      if (PREJCL_isDataEnd(ctx, starMode, &used)) {
        // A statement that ends the block stays current for the caller.
        if (!used) PREJCL_rewind(ctx);
        addData(ctx, block, used ? 1 : 0, instreamDelim);
        break;
      }
      PREJCL_rewind(ctx);
      addData(ctx, block, 1, ctx->cur);
      if (!PREJCL_readLine(ctx, 0)) {
        addData(ctx, block, 0, instreamDelim);
        break;
      }
    }
  }
  if (runState->instreamData != nullptr && !inOrderFrom(runState->instreamData, held))
    CONTNR_sort(runState->instreamData, dataCompare);
  return 1;
}

// The path of the member a reader reads, as a text that outlasts the operands taken from it:
// a slot reader's own path lives as long as the reader, which outlives its operands; a
// chained INCLUDE reader is released when its member ends, while its operands may still be
// written later, so its path is kept once in the run's string pool.
const char *PREJCL_lastingPath(jclfile *reader) {
  if (reader->includeDepth == 0) return reader->path;
  if (reader->runPath == nullptr && runState != nullptr && runState->strings != nullptr) {
    char *copy = nullptr;
    uint32_t ref = 0;
    if (STRTAB_putStringForPerm(runState->strings, reader->path, &copy, &ref) == 1) reader->runPath = copy;
  }
  return reader->runPath != nullptr ? reader->runPath : "";
}
