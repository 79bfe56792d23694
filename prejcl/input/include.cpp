// INCLUDE statements (// INCLUDE MEMBER=, -INC, ++INCLUDE) recognised in every line a
// reader assembles, and the name copier the statement recognisers share.
#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/run/records.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

// Where the member name of an INCLUDE statement starts, or null when the line is none:
//   "//" [label] blanks "INCLUDE" blank blanks "MEMBER=" name
//   [up to two "/"] blanks ("++INCLUDE" | "-INC") blank blanks name
char *memberField(jclfile *ctx) {
  if (PREJCL_isStatement(ctx) != 0) {
    char *p = ctx->cur;
    // Name characters and periods (the zero byte is neither).
    while ((charclass[static_cast<unsigned char>(*p)] & kClassQualified) != 0) ++p;
    p = PREJCL_skipBlanks(p);
    if (*p == '\0' || !PREJCL_startsWith(p, "INCLUDE")) return nullptr;
    p += strlen("INCLUDE");
    if (*p != ' ') return nullptr;
    p = PREJCL_skipBlanks(p);
    if (!PREJCL_startsWith(p, "MEMBER=")) return nullptr;
    return p + strlen("MEMBER=");
  }
  char *p = PREJCL_skipBlanks(ctx->cur);
  if (PREJCL_startsWith(p, "++INCLUDE")) {
    p += strlen("++INCLUDE");
  } else if (PREJCL_startsWith(p, "-INC")) {
    p += strlen("-INC");
  } else {
    return nullptr;
  }
  if (*p != ' ') return nullptr;
  return PREJCL_skipBlanks(p);
}

// The INCLUDE statement whose member name starts at `name`: its member looked up and opened.
[[gnu::noinline]] int32_t include(jclfile *ctx, char *name);

}  // namespace

// Every line a reader assembles is tested: the test of a line that is no INCLUDE statement
// is kept apart from the opening of a member, and costs only the look at the line.
int32_t PREJCL_isInclude(jclfile *ctx) {
  if (ctx == nullptr) return 0;
  PREJCL_rewind(ctx);
  // A reader that already reads a member does not look at its lines again.
  if (ctx->include != nullptr) return 0;
  char *name = memberField(ctx);
  if (name == nullptr) {
    PREJCL_rewind(ctx);
    return 0;
  }
  return include(ctx, name);
}

namespace {

int32_t include(jclfile *ctx, char *name) {
  ctx->cur = name;
  thisRun.nameColumn = static_cast<uint32_t>(name - ctx->line) + 1;
  PREJCL_copyName(&ctx->cur, ctx->includeName, kPathSize, "&.");
  PREJCL_substituteSymbols(ctx->procName, ctx->includeName, kPathSize);
  // LIB(MEM) names the member MEM; a text of fewer than two characters between the
  // parentheses, or no ")" on the line, leaves the name before them.
  if (*ctx->cur == '(') {
    const char *open = ctx->cur + 1;
    const char *close = strchr(open, ')');
    if (close != nullptr && close - open >= 2)
      PREJCL_copyField(ctx->includeName, kPathSize, open, static_cast<size_t>(close - open));
  }
  if (PREJCL_findIncludeMember(ctx) == 1) {
    PREJCL_rewind(ctx);
    return 1;
  }
  // Not found: the statement stays in the text, the map names the member without a path.
  PREJCL_mapStart(nullptr, static_cast<uint16_t>(kKindInclude), ctx->includeName, 0);
  memset(ctx->includeName, 0, sizeof ctx->includeName);
  ctx->include = nullptr;
  PREJCL_rewind(ctx);
  return 0;
}

}  // namespace

void PREJCL_copyName(char **cursor, char *dst, int size, const char *extraChars) {
  if (size < 1 || dst == nullptr) return;
  dst[0] = '\0';
  if (cursor == nullptr || *cursor == nullptr) return;
  auto taken = [extraChars](unsigned char c) {
    return c != '\0' && (PREJCL_isNameChar(c) || (extraChars != nullptr && strchr(extraChars, c) != nullptr));
  };
  char *p = *cursor;
  int n = 0;
  if (extraChars == nullptr) {
    // Name characters alone (no zero byte is one), up to the room.
    while (n < size - 1 && PREJCL_isNameChar(static_cast<unsigned char>(*p))) dst[n++] = *p++;
    dst[n] = '\0';
    *cursor = p;
    return;
  }
  while (n < size - 1 && taken(static_cast<unsigned char>(*p))) dst[n++] = *p++;
  dst[n] = '\0';
  // With extra characters the rest of a name that did not fit is stepped over too.
  if (extraChars != nullptr)
    while (taken(static_cast<unsigned char>(*p))) ++p;
  *cursor = p;
}
