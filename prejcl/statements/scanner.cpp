// The operand scanner: stepping from operand to operand across continuation lines, the
// keyword part of an operand, the value with its apostrophes, parentheses and symbolic
// parameter references, and the nesting stack of one scan.
#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

constexpr int kScanMax = kTextSize - 1;   // characters of a scanned value
constexpr int kScanSteps = kTextSize;     // steps of one scan
constexpr int kContinueColumn = 71;       // offset of column 72: a line reaching it continues

// The reader whose line the scan position points into.
jclfile *inner(jclfile *f) {
  while (f->include != nullptr) f = f->include;
  return f;
}

// The characters that end a reference name.
bool endsReference(char c) {
  return c == '.' || c == ',' || c == '=' || c == '(' || c == ')' || c == '&' || c == ' ' ||
         c == '\t' || c == '\n' || c == '\0';
}

// First occurrence of c in text, or the end of the text.
char *firstOf(char *text, char c) {
  char *p = strchr(text, c);
  return p != nullptr ? p : text + strlen(text);
}

// The value of one scan, cut (never overflowed) at kScanMax characters.
struct scantext {
  char text[kTextSize];
  size_t len;
  void put(const char *s, size_t n) {
    size_t room = static_cast<size_t>(kScanMax) - len;
    if (n > room) n = room;
    memcpy(text + len, s, n);
    len += n;
    text[len] = '\0';
  }
  void put(char c) { put(&c, 1); }
};

// The bytes that end a run of plain text characters, inside apostrophes and outside them,
// and those that end the search for a keyword's "=" (the "=" itself, a comma, a blank or the
// line's end), one bit each; and the period, which the search for "=" notes on its way.
constexpr unsigned char kEndsQuoted = 1;   // ends a run inside apostrophes, and outside them
constexpr unsigned char kEndsPlain = 2;    // ends a run outside apostrophes
constexpr unsigned char kEndsKeyword = 4;  // ends the search for a keyword's "="
constexpr unsigned char kPeriod = 8;       // the period, which may end a keyword's qualifier
struct runends {
  unsigned char of[256] = {};
  constexpr runends() {
    of[static_cast<unsigned char>('\0')] = kEndsQuoted | kEndsPlain;
    of[static_cast<unsigned char>('\'')] = kEndsQuoted | kEndsPlain;
    for (const char *c = " ,()&"; *c != '\0'; ++c) of[static_cast<unsigned char>(*c)] = kEndsPlain;
    for (const char *c = "= ,"; *c != '\0'; ++c) of[static_cast<unsigned char>(*c)] |= kEndsKeyword;
    of[static_cast<unsigned char>('\0')] |= kEndsKeyword;
    of[static_cast<unsigned char>('.')] |= kPeriod;
  }
};
constexpr runends kRunEnds;

// The length of the run of plain text characters at p, its first character taken as one
// whatever it is: the characters that the scan would put one a step, at most `steps` of
// them.  Inside apostrophes only an apostrophe or the line's end ends the run; outside them
// also a blank, a comma, a parenthesis or an ampersand.
int plainRun(const char *p, int steps, bool quoted) {
  const unsigned char ends = quoted ? kEndsQuoted : kEndsPlain;
  int n = 1;
  // The scan reads a reader's line, which its zero byte ends within kLineSize bytes: with at
  // least as many steps left, the line's end comes first.
  if (steps >= kLineSize) {
    while ((kRunEnds.of[static_cast<unsigned char>(p[n])] & ends) == 0) ++n;
    return n;
  }
  while (n < steps && (kRunEnds.of[static_cast<unsigned char>(p[n])] & ends) == 0) ++n;
  return n;
}

// The symbol a reference names: the deepest open context first; in each, the definition
// qualified with that context's step name before the unqualified one.  The scanner does not
// consult the profile file of symbols.
jclparm *findSymbol(const char *name) {
  if (runState == nullptr) return nullptr;
  if (runState->slot[0] != nullptr) PREJCL_orderSetSymbols(runState->slot[0]->symbols);
  for (int i = kSlotCount - 1; i >= 0; --i) {
    jclfile *f = runState->slot[i];
    if (f == nullptr || f->symbols == nullptr) continue;
    symkey keys[2] = {{f->execStepName, name}, {nullptr, name}};
    bool qualified = PREJCL_mayHoldQualified(f->symbols);
    for (const symkey &key : keys) {
      if (key.qualifier != nullptr && !qualified) continue;
      long index = CONTNR_quickMemberOf(f->symbols, &key, PREJCL_symbolKeyCompare);
      void *rec = nullptr;
      if (index >= 0 && CONTNR_get(f->symbols, index, &rec) && rec != nullptr) {
        return static_cast<jclparm *>(rec);
      }
    }
  }
  return nullptr;
}

// Resolves the reference that began at `start` (behind its "&") and ends at `end`, the scan
// position.  The reference is looked up where it stands in the line: the lookup reads its
// name characters only, and every character that ends a reference is no name character, so
// a reference of any length is matched exactly and nothing of it is cut.
// False when no symbol defines it: the reference then stays as written.
bool resolve(scantext &out, const char *start, const char *end) {
  size_t length = static_cast<size_t>(end - start);
  jclparm *sym = length > 0 ? findSymbol(start) : nullptr;
  if (sym == nullptr && optSystemRules != 0) {
    // By the system's rules the profile file of symbols gives scanned operands their
    // values as it gives written statements theirs.
    size_t name = 0;
    while (name < length && PREJCL_isNameChar(static_cast<unsigned char>(start[name]))) ++name;
    char value[kLineSize];
    if (PREJCL_profileSymbol(start, name, value, sizeof value) == 1) {
      out.put(value, strlen(value));
      if (name < length) out.put(start + name, length - name);
      return true;
    }
  }
  if (sym == nullptr) {
    out.put('&');
    out.put(start, length);
    return false;
  }
  const char *value = sym->value != nullptr ? sym->value : "";
  // An empty value between two periods, or before "(", leaves one period: A.&X..B is A.B,
  // LIB.&X.(M) is LIB(M).
  if (value[0] == '\0' && out.len > 0 && out.text[out.len - 1] == '.' && *end != '\0' &&
      (end[1] == '.' || (end[0] == '.' && end[1] == '('))) {
    out.text[--out.len] = '\0';
  }
  out.put(value, strlen(value));
  // What follows the symbol's name in the reference stays as written.
  size_t matched = strnlen(sym->name, sizeof sym->name);
  if (matched < length) out.put(start + matched, length - matched);
  return true;
}

// The bytes [from, to), which hold no zero byte, as a field of `size` bytes (cut to fit).
void copyRun(char *dst, size_t size, const char *from, const char *to) {
  size_t n = static_cast<size_t>(to - from);
  if (n > size - 1) n = size - 1;
  memcpy(dst, from, n);
  dst[n] = '\0';
}

}  // namespace

// ---- Nesting stack -------------------------------------------------------------------

int32_t PREJCL_push(opstack *stack, char c) {
  if (stack->depth < 0 || stack->depth >= kStackMax) {
    SESSION_stderr("PREJCL_push");
    return 0;
  }
  stack->item[stack->depth++] = c;
  return 1;
}

char PREJCL_pop(opstack *stack) {
  if (stack->depth > kStackMax) {
    SESSION_stderr("PREJCL_pop");
    return 0;
  }
  if (stack->depth <= 0) return 0;
  return stack->item[--stack->depth];
}

char PREJCL_tos(opstack *stack) {
  if (stack->depth > kStackMax) {
    SESSION_stderr("PREJCL_tos");
    return 0;
  }
  if (stack->depth <= 0) return 0;
  return stack->item[stack->depth - 1];
}

int32_t PREJCL_checkStack(opstack *stack, char c) {
  if (stack->depth > kStackMax) {
    SESSION_stderr("PREJCL_checkStack");
    return 0;
  }
  for (int i = stack->depth - 1; i >= 0; --i) {
    if (stack->item[i] == c) return 1;
  }
  return 0;
}

// ---- Operands ------------------------------------------------------------------------

// next operand -> [","] operand | blank comment NL {comment line} "//" blank+ operand
int32_t PREJCL_nextOperand(jclfile *ctx, int32_t skipComma) {
  if (skipComma && PREJCL_isChar(ctx, ',')) ++ctx->cur;
  if (!PREJCL_isChar(ctx, ' ') && !PREJCL_isChar(ctx, 0)) return 1;
  // The rest of the line is a comment: the operand field goes on only in a continuation
  // line, with comment and delimiter lines in between passed over.
  do {
    if (!PREJCL_readLine(ctx, 1)) return 0;
  } while (PREJCL_isComment(ctx));
  if (!PREJCL_isChar(ctx, ' ')) {
    PREJCL_rewind(ctx);
    return 0;
  }
  ctx->cur = PREJCL_skipBlanks(ctx->cur);
  return 1;
}

// keyword -> [qualifier "."] name "=" | "&" reference-text "="
int32_t PREJCL_splitKeyword(jclfile *ctx, char *qualifier, char *name) {
  qualifier[0] = '\0';
  name[0] = '\0';
  if (PREJCL_isChar(ctx, '\'')) return 1;
  if (!PREJCL_isChar(ctx, '&')) {
    // A keyword's "=" comes before any comma or blank; a period before it ends a qualifier.
    char *equals = ctx->cur;
    char *period = nullptr;
    while ((kRunEnds.of[static_cast<unsigned char>(*equals)] & (kEndsKeyword | kPeriod)) == 0) ++equals;
    if (*equals == '.') {
      period = equals;
      while ((kRunEnds.of[static_cast<unsigned char>(*++equals)] & kEndsKeyword) == 0) {
      }
    }
    if (*equals != '=') return 1;  // positional
    if (period != nullptr) {
      copyRun(qualifier, kNameSize, ctx->cur, period);
      ctx->cur = period + 1;
    }
    copyRun(name, kKeywordSize, ctx->cur, equals);
    ctx->cur = equals + 1;
    return 1;
  }
  // A keyword written with a symbolic parameter: scan it, references resolved, with the
  // line ending for the moment at its "=".
  char *equals = firstOf(ctx->cur, '=');
  bool cut = *equals == '=';
  jclfile *line = inner(ctx);
  uint32_t lineNo = ctx->lineNo;
  uint32_t innerLineNo = line->lineNo;
  if (cut) *equals = '\0';
  uint32_t ref = 0;
  char *text = nullptr;
  PREJCL_scanOperand(ctx, 0, &ref, &text);
  // Put the "=" back only into the line it was taken from: the scan may have read on.
  bool sameLine = inner(ctx) == line && ctx->lineNo == lineNo && line->lineNo == innerLineNo;
  if (cut && sameLine) *equals = '=';
  PREJCL_copyField(name, kKeywordSize, text);
  if (PREJCL_isChar(ctx, '=') || PREJCL_isChar(ctx, ' ')) ++ctx->cur;
  return 1;
}

// value -> { char | "'" {char} "'" | "(" value ")" | "&" name ["."] | "&&" }
int32_t PREJCL_scanOperand(jclfile *ctx, uint8_t stripQuotes, uint32_t *textRef, char **value) {
  // Nothing of either work area is read past what was put in (the value stays ended by its
  // zero byte, the stack is read below its depth), so neither is cleared whole: that would
  // cost more than the scan of a short operand.
  scantext out;
  out.text[0] = '\0';
  out.len = 0;
  // Most values are the line's own bytes from where the scan began to where it ends: they
  // are taken from the line as they stand, and copied into the work area only once the value
  // is to differ from them (a reference is resolved, or the value goes on in the next line).
  const char *span = ctx->cur;
  bool inLine = true;
  auto leaveLine = [&] {
    if (!inLine) return;
    out.put(span, static_cast<size_t>(ctx->cur - span));
    inLine = false;
  };
  auto take = [&](const char *s, size_t n) {
    if (!inLine) out.put(s, n);
  };
  opstack stack;
  stack.depth = 0;
  bool refMode = false;
  const char *refStart = nullptr;
  bool ended = false;
  bool failed = false;

  for (int steps = 0; steps < kScanSteps && !ended && !failed; ++steps) {
    char c = *ctx->cur;
    if (refMode) {
      if (!endsReference(c)) {
        ++ctx->cur;
        continue;
      }
      refMode = false;
      // A period that ends a resolved reference is its delimiter and goes with it; a
      // reference that stays undefined is kept exactly as written, its period included,
      // so that a later resolution still sees where its name ends (&UNDEF..DATA).
      if (resolve(out, refStart, ctx->cur) && c == '.') ++ctx->cur;
      continue;
    }
    // Inside apostrophes when the innermost open item is one (the stack's depth stays within
    // its bound: a push past it fails the scan).
    bool quoted = stack.depth > 0 && stack.item[stack.depth - 1] == '\'';
    if (c == '\0' || (c == ' ' && !quoted)) {
      // End of a line, or a blank that starts the comment field.
      if (stack.depth == 0) {
        ended = true;
        continue;
      }
      bool q = PREJCL_checkStack(&stack, '\'') != 0;
      int column = PREJCL_column(ctx, ctx->cur);
      // Open parentheses continue only behind a comma.
      if (!q && column != 0 && ctx->cur[-1] != ',') {
        ended = true;
        continue;
      }
      // An open string continues only when its line reaches column 71.
      if (c == '\0' && q && column < kContinueColumn) {
        ended = true;
        continue;
      }
      // Comment and delimiter lines between continuation lines are passed over, also
      // inside an open string: their text never becomes part of a value.
      leaveLine();
      do {
        if (!PREJCL_readLine(ctx, 1)) {
          failed = true;
          break;
        }
      } while (PREJCL_isComment(ctx));
      if (!failed) ctx->cur = PREJCL_skipBlanks(ctx->cur);
      continue;
    }
    if (c == ',' && stack.depth == 0) {
      ended = true;
      continue;
    }
    if (quoted) {
      // Inside apostrophes everything is text; a doubled apostrophe closes and reopens.
      if (c == '\'') {
        PREJCL_pop(&stack);
        take(ctx->cur, 1);
        ++ctx->cur;
        continue;
      }
      int n = plainRun(ctx->cur, kScanSteps - steps, true);
      take(ctx->cur, static_cast<size_t>(n));
      ctx->cur += n;
      steps += n - 1;
      continue;
    }
    switch (c) {
      case '\'':
      case '(':
        if (!PREJCL_push(&stack, c)) {
          failed = true;
          continue;
        }
        take(ctx->cur, 1);
        ++ctx->cur;
        break;
      case ')':
        PREJCL_pop(&stack);
        take(ctx->cur, 1);
        ++ctx->cur;
        break;
      case '&':
        if (ctx->cur[1] == '&') {
          // &&NAME is a temporary data set, not a reference.
          take(ctx->cur, 2);
          ctx->cur += 2;
        } else {
          leaveLine();
          ++ctx->cur;
          refMode = true;
          refStart = ctx->cur;
        }
        break;
      default: {
        int n = plainRun(ctx->cur, kScanSteps - steps, false);
        take(ctx->cur, static_cast<size_t>(n));
        ctx->cur += n;
        steps += n - 1;
        break;
      }
    }
  }

  const char *text = inLine ? span : out.text;
  size_t length = inLine ? static_cast<size_t>(ctx->cur - span) : out.len;
  if (failed) {
    length = 0;
  } else if (stripQuotes && length > 0 && text[0] == '\'') {
    // The opening apostrophe goes, and the closing one when the value ends with one.
    ++text;
    --length;
    if (length > 0 && text[length - 1] == '\'') --length;
  }
  if (runState != nullptr && runState->strings != nullptr) {
    STRTAB_putTextForPerm(runState->strings, text, length, value, textRef);
  }
  return failed ? 0 : 1;
}
