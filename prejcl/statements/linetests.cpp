// Line tests: the byte at the scan position, blanks, comment and delimiter lines, statement
// lines, and DD statements that announce in-stream data.
#include <cstring>

#include "prejcl/statements/statements.h"

namespace {

// True when text begins with prefix.
bool starts(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

int32_t PREJCL_isChar(jclfile *ctx, int c) {
  if (ctx == nullptr || ctx->cur == nullptr) return c == 0 ? 1 : 0;
  return static_cast<unsigned char>(*ctx->cur) == static_cast<unsigned char>(c) ? 1 : 0;
}

// Only byte 32 is a blank; the reader has already turned tabs into blanks.
char *PREJCL_skipBlanks(char *text) {
  while (*text == ' ') ++text;
  return text;
}

const char *PREJCL_skipBlanks(const char *text) {
  while (*text == ' ') ++text;
  return text;
}

// A comment statement "//*", a "/**" line, a "/* " line or the bare delimiter "/*".
// Any other line has up to two leading slashes stepped over, so that an operand reader
// stands behind the "//" of a continuation line.
int32_t PREJCL_isComment(jclfile *ctx) {
  const char *t = ctx->cur;
  if (starts(t, "//*") || starts(t, "/**") || starts(t, "/* ") || strcmp(t, "/*") == 0) return 1;
  if (*ctx->cur == '/') ++ctx->cur;
  if (*ctx->cur == '/') ++ctx->cur;
  return 0;
}

// "//" not followed by "*"; the null statement "//" counts as a statement.
int32_t PREJCL_isStatement(jclfile *ctx) {
  if (*ctx->cur != '/') return 0;
  ++ctx->cur;
  if (*ctx->cur != '/') return 0;
  ++ctx->cur;
  return *ctx->cur != '*' ? 1 : 0;
}

// //name DD *|DATA|DUMMY, followed by the end of the text or a comma.
int32_t PREJCL_isInstreamDD(const char *text) {
  if (text == nullptr || !starts(text, "//")) return 0;
  const char *t = text + 2;
  while (*t != '\0' && (PREJCL_isNameChar(static_cast<unsigned char>(*t)) || *t == '.')) ++t;
  t = PREJCL_skipBlanks(t);
  if (*t == '\0') return 0;
  if (!starts(t, "DD ")) return 0;
  t = PREJCL_skipBlanks(t + 2);
  if (starts(t, "*")) {
    t += 1;
  } else if (starts(t, "DATA")) {
    t += 4;
  } else if (starts(t, "DUMMY")) {
    t += 5;
  } else {
    return 0;
  }
  t = PREJCL_skipBlanks(t);
  return *t == '\0' || *t == ',' ? 1 : 0;
}
