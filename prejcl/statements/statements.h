// Statement analysis: line tests, the operand scanner and keyword table, the statement
// recognisers, the parameter collectors and the parameter record order.
#ifndef PREJCL_STATEMENTS_STATEMENTS_H
#define PREJCL_STATEMENTS_STATEMENTS_H

#include "prejcl/run/records.h"

// Line tests.
// Whether the byte at the scan position is c (a reader without a position is at the end).
inline int32_t PREJCL_isChar(jclfile *ctx, int c) {
  if (ctx == nullptr || ctx->cur == nullptr) return c == 0 ? 1 : 0;
  return static_cast<unsigned char>(*ctx->cur) == static_cast<unsigned char>(c) ? 1 : 0;
}

// Only byte 32 is a blank; the reader has already turned tabs into blanks.
inline char *PREJCL_skipBlanks(char *text) {
  while (*text == ' ') ++text;
  return text;
}

inline const char *PREJCL_skipBlanks(const char *text) {
  while (*text == ' ') ++text;
  return text;
}

int32_t PREJCL_isComment(jclfile *ctx);

// "//" not followed by "*", the scan position stepped over the slashes it finds; the null
// statement "//" counts as a statement.
inline int32_t PREJCL_isStatement(jclfile *ctx) {
  if (*ctx->cur != '/') return 0;
  ++ctx->cur;
  if (*ctx->cur != '/') return 0;
  ++ctx->cur;
  return *ctx->cur != '*' ? 1 : 0;
}
int32_t PREJCL_isInstreamDD(const char *text);

// Operand scanner and keyword table.
constexpr int kStackMax = 256;
struct opstack {
  char item[kStackMax];
  int16_t depth;
};
struct jclkeyword {
  char name[kKeywordSize];
  int16_t code;
};
constexpr int16_t kCodeDlm = 17;
constexpr int16_t kCodeDsn = 20;
constexpr int16_t kCodeDummy = 22;

int32_t PREJCL_nextOperand(jclfile *ctx, int32_t skipComma);
int32_t PREJCL_splitKeyword(jclfile *ctx, char *qualifier, char *name);
int32_t PREJCL_scanOperand(jclfile *ctx, uint8_t stripQuotes, uint32_t *textRef, char **value);
int16_t PREJCL_keywordLookup(const char *name);
int32_t PREJCL_push(opstack *stack, char c);
char PREJCL_pop(opstack *stack);
char PREJCL_tos(opstack *stack);
int32_t PREJCL_checkStack(opstack *stack, char c);

// Statement recognisers.
int32_t PREJCL_isProcStatement(jclfile *ctx, char *label);
int32_t PREJCL_isPendStatement(jclfile *ctx);
int32_t PREJCL_findProcStatement(jclfile *ctx, int32_t inStream, int32_t sourceKind);
int32_t PREJCL_isExecProc(jclfile *ctx);
int32_t PREJCL_isExecPgm(jclfile *ctx);
int32_t PREJCL_isDdOrOutput(jclfile *ctx);
int32_t PREJCL_isDdStatement(jclfile *ctx);
int32_t PREJCL_collectDdOverride(jclfile *ctx, const char *stepName);
int32_t PREJCL_copyComments(jclfile *ctx);
int32_t PREJCL_copyNullStatements(jclfile *ctx);

// Parameter collection.
int32_t PREJCL_collectDdParms(jclfile *ctx, contnr *list);
int32_t PREJCL_collectExecProcParms(jclfile *ctx);
int32_t PREJCL_collectStmtParms(jclfile *ctx);
int32_t PREJCL_collectExecPgmParms(jclfile *ctx);
int32_t PREJCL_collectProcDefaults(jclfile *ctx);
int32_t PREJCL_captureInstreamData(jclfile *ctx, contnr *list);
// The path of the member `reader` reads, as a text that outlasts the reader: what the line map
// records for text read from it.
const char *PREJCL_lastingPath(jclfile *reader);

// Parameter record order: group, then qualifier, then name.
int PREJCL_parmCompare(const void *a, const void *b);
// True for the empty-DD placeholder: no owner, column -1, line -1.
inline bool PREJCL_isPlaceholder(const jclparm *p) {
  return p->owner == nullptr && p->column == -1 && p->lineNo == 0xFFFFFFFFu;
}

#endif
