// Line tests: comment and delimiter lines, and DD statements that announce in-stream data
// (the tests of the byte at the scan position, of blanks and of statement lines are inline,
// in statements.h).
#include <cstring>

#include "prejcl/statements/statements.h"

// A comment statement "//*", a "/**" line, a "/* " line or the bare delimiter "/*".
// Any other line has up to two leading slashes stepped over, so that an operand reader
// stands behind the "//" of a continuation line.
int32_t PREJCL_isComment(jclfile *ctx) {
  const char *t = ctx->cur;
  if (t[0] != '/') return 0;
  if (t[1] == '/') {
    if (t[2] == '*') return 1;
    ctx->cur += 2;
    return 0;
  }
  if (t[1] == '*' && (t[2] == '*' || t[2] == ' ' || t[2] == '\0')) return 1;
  ++ctx->cur;
  return 0;
}

// //name DD *|DATA|DUMMY, followed by the end of the text or a comma.
int32_t PREJCL_isInstreamDD(const char *text) {
  if (text == nullptr || !PREJCL_startsWith(text, "//")) return 0;
  const char *t = text + 2;
  while ((charclass[static_cast<unsigned char>(*t)] & kClassQualified) != 0) ++t;  // names and periods
  t = PREJCL_skipBlanks(t);
  if (*t == '\0') return 0;
  if (!PREJCL_startsWith(t, "DD ")) return 0;
  t = PREJCL_skipBlanks(t + 2);
  if (PREJCL_startsWith(t, "*")) {
    t += 1;
  } else if (PREJCL_startsWith(t, "DATA")) {
    t += 4;
  } else if (PREJCL_startsWith(t, "DUMMY")) {
    t += 5;
  } else {
    return 0;
  }
  t = PREJCL_skipBlanks(t);
  return *t == '\0' || *t == ',' ? 1 : 0;
}
