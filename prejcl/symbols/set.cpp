// SET statements: //label SET NAME=value,... files each operand as a symbol of slot 0,
// where every later substitution finds it behind the definitions of the open procedures.
#include "prejcl/input/input.h"
#include "prejcl/run/records.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

constexpr int32_t kLastOperandColumn = 71;  // 0-based: column 72 is the continuation column
constexpr int32_t kEndedOnNext = 2;         // the operand field ended at a line now current

// A later SET of the same qualifier and name replaces the earlier record whole.
void file(contnr *symbols, const jclparm &record) {
  long index = CONTNR_quickMemberOf(symbols, &record, PREJCL_parmCompare);
  if (index >= 0)
    CONTNR_assign(symbols, index, &record);
  else
    CONTNR_addOrdered(symbols, &record, 0, PREJCL_parmCompare);
}

// After an operand field that ended at a line that is not its continuation: true when that
// line is a further statement of the member, false when the input ended there.
bool endedOnNext(jclfile *ctx) {
  if (ctx->eof != 0) return false;
  PREJCL_rewind(ctx);
  bool ends = optNullEndsMember != 0 && PREJCL_isNullStatement(ctx) != 0;
  PREJCL_rewind(ctx);
  return !ends;
}

}  // namespace

// SET statement: "//", an optional label, blanks, "SET", then a blank or the line's end.
int32_t PREJCL_isSet(jclfile *ctx) {
  if (ctx == nullptr) return 0;
  PREJCL_rewind(ctx);
  if (PREJCL_isStatement(ctx) == 0) return 0;
  while (PREJCL_isNameChar(static_cast<unsigned char>(*ctx->cur))) ++ctx->cur;
  ctx->cur = PREJCL_skipBlanks(ctx->cur);
  const char *op = ctx->cur;
  if (op[0] == '\0') return 0;
  if (op[0] != 'S' || op[1] != 'E' || op[2] != 'T' || (op[3] != ' ' && op[3] != '\0')) return 0;
  ctx->cur = PREJCL_skipBlanks(ctx->cur + 3);
  return PREJCL_defineSetSymbols(ctx);
}

// Files every operand of the statement, continuation lines included. 1; kEndedOnNext when
// an operand was promised but the line read for it is no continuation: nothing is filed
// from that line, which stays current at its start for the caller to take as the next
// statement instead of reading on past it.
int32_t PREJCL_defineSetSymbols(jclfile *ctx) {
  if (ctx == nullptr || PREJCL_column(ctx, ctx->cur) >= kLastOperandColumn) return 1;
  jclfile *top = runState != nullptr ? runState->slot[0] : nullptr;
  for (int32_t skipComma = 0;; skipComma = 1) {
    if (PREJCL_nextOperand(ctx, skipComma) == 0) return endedOnNext(ctx) ? kEndedOnNext : 1;
    jclparm record{};
    record.owner = ctx;
    record.column = PREJCL_column(ctx, ctx->cur) + 1;
    record.lineNo = ctx->lineNo;
    PREJCL_splitKeyword(ctx, record.qualifier, record.name);
    PREJCL_scanOperand(ctx, 1, &record.textRef, &record.value);
    if (top != nullptr && top->symbols != nullptr) file(top->symbols, record);
    if (PREJCL_isChar(ctx, ',') == 0) break;
  }
  return 1;
}
