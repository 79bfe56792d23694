// In-stream data: the delimiter of a block, the line that ends a block, and data lines
// that no DD statement announced.
#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/run/records.h"
#include "prejcl/statements/statements.h"

void PREJCL_setDataDelimiter(const char *dlm) {
  memset(instreamDelim, 0, sizeof instreamDelim);
  if (dlm == nullptr) return;
  // The delimiter is the first 16 positions of the value, less its apostrophes.
  size_t n = 0;
  for (int i = 0; i < kDelimMax && dlm[i] != '\0'; ++i)
    if (dlm[i] != '\'') instreamDelim[n++] = dlm[i];
}

// Star mode: "/*" ends the block and is used up; "//" ends it and is the next statement.
// Delimiter mode: only a line beginning with the delimiter ends the block.
int32_t PREJCL_isDataEnd(jclfile *ctx, int32_t starMode, int32_t *endFlag) {
  int32_t unused = 0;
  if (endFlag == nullptr) endFlag = &unused;
  *endFlag = 0;
  if (ctx == nullptr || ctx->cur == nullptr) return 0;
  if (starMode != 0) {
    if (PREJCL_isChar(ctx, '/') == 0) return 0;
    ++ctx->cur;
    if (PREJCL_isChar(ctx, '*') != 0) {
      *endFlag = 1;
      return 1;
    }
    return PREJCL_isChar(ctx, '/') != 0 ? 1 : 0;
  }
  if (strncmp(ctx->cur, instreamDelim, strlen(instreamDelim)) != 0) return 0;
  *endFlag = 1;
  return 1;
}

// A line that is not a statement, not empty, after a statement that announced no data.
int32_t PREJCL_isImplicitData(jclfile *ctx, const char *prevStmt) {
  if (ctx == nullptr) return 0;
  PREJCL_rewind(ctx);
  if (PREJCL_isChar(ctx, '/') != 0) return 0;
  if (prevStmt == nullptr || (strncmp(prevStmt, "//", 2) != 0 && strncmp(prevStmt, "/*", 2) != 0)) return 0;
  if (PREJCL_isChar(ctx, '\0') != 0) return 0;
  return PREJCL_isInstreamDD(prevStmt) == 0 ? 1 : 0;
}
