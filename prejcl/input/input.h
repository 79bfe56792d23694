// Source input: the member reader, INCLUDE members, the library search order and member
// lookup, include markers and the in-stream data tests.
#ifndef PREJCL_INPUT_INPUT_H
#define PREJCL_INPUT_INPUT_H

#include "prejcl/run/records.h"

// Member reader.
// A reader context with every field cleared but its block buffer, closed (handle -1); null
// without memory.  PREJCL_newFile gives one with its lists made.
jclfile *PREJCL_allocFile();
int32_t PREJCL_newFile(jclfile **out);
int32_t PREJCL_freeFile(jclfile *ctx);
int32_t PREJCL_openFile(jclfile *ctx, const char *path, int32_t sourceKind);
int32_t PREJCL_closeFile(jclfile *ctx);
int32_t PREJCL_fillBuffer(jclfile *ctx);
int32_t PREJCL_readLine(jclfile *ctx, int32_t withMarkers);
// The scan position back to the start of the current line: the line of the innermost
// chained reader, at every level of the chain.
inline void PREJCL_rewind(jclfile *ctx) {
  if (ctx == nullptr) return;
  if (ctx->include == nullptr) {  // most lines come from the reader itself
    ctx->cur = ctx->line;
    return;
  }
  jclfile *inner = ctx;
  while (inner->include != nullptr) inner = inner->include;
  for (jclfile *f = ctx; f != inner; f = f->include) f->cur = inner->line;
  inner->cur = inner->line;
}
int32_t PREJCL_column(jclfile *ctx, const char *position);
int32_t PREJCL_closeInclude(jclfile *ctx);

// INCLUDE members.
int32_t PREJCL_isInclude(jclfile *ctx);
void PREJCL_copyName(char **cursor, char *dst, int size, const char *extraChars);

// Library search order and member lookup.
int32_t PREJCL_isJcllib(jclfile *ctx);
int32_t PREJCL_jcllibOrder(jclfile *ctx);
int32_t PREJCL_mapDsnToDir(const char *dsn, int size, char *dir);
int32_t PREJCL_findIncludeMember(jclfile *ctx);

// Include markers and the null statement.
int32_t PREJCL_handleMarker(jclfile *ctx);
int32_t PREJCL_isNullStatement(jclfile *ctx);

// In-stream data.
void PREJCL_setDataDelimiter(const char *dlm);
int32_t PREJCL_isDataEnd(jclfile *ctx, int32_t starMode, int32_t *endFlag);
int32_t PREJCL_isImplicitData(jclfile *ctx, const char *prevStmt);

#endif
