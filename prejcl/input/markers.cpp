// Include markers (#JI, #XI, #JO, #XO ... #JEND, #XEND), which take in or leave out the
// block behind them by the selected ID, and the null statement test.
#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/run/records.h"
#include "prejcl/statements/statements.h"

namespace {

constexpr int kIdDigitsMax = 19;  // digits of one ID number; further digits are dropped

enum class marker { none, takeIn, leaveOut, end };

bool isEnd(const char *t, const char *word) {
  return PREJCL_startsWith(t, word) && (t[strlen(word)] == ' ' || t[strlen(word)] == '\0');
}

marker kindOf(const char *t) {
  if (t[0] != '#') return marker::none;  // every marker begins so
  if (isEnd(t, "#JEND") || isEnd(t, "#XEND")) return marker::end;
  if (PREJCL_startsWith(t, "#JI,") || PREJCL_startsWith(t, "#XI,")) return marker::takeIn;
  if (PREJCL_startsWith(t, "#JO,") || PREJCL_startsWith(t, "#XO,")) return marker::leaveOut;
  return marker::none;
}

// Whether the ID list behind "ID=" holds `id`: items separated by ",", ranges a-b holding
// a to b-1, an empty item repeating the item before it (0 for the first), the list ended
// by ")" or the end of the line. Other characters are passed over, so digits on both sides
// of one join into a single number.
bool listHolds(const char *p, int16_t id) {
  uint64_t digits = 0;
  int digitCount = 0;
  bool range = false;
  uint64_t rangeStart = 0;
  uint64_t previous = 0;
  bool holds = false;
  for (;; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      if (digitCount < kIdDigitsMax) {
        digits = digits * 10 + static_cast<uint64_t>(c - '0');
        ++digitCount;
      }
      continue;
    }
    if (c == '-') {
      rangeStart = digitCount > 0 ? digits : 0;
      range = true;
      digits = 0;
      digitCount = 0;
      continue;
    }
    if (c == ',' || c == ')' || c == '\n' || c == '\0') {
      uint64_t number = digitCount > 0 ? digits : previous;
      if (id >= 0) {
        uint64_t wanted = static_cast<uint64_t>(id);
        if (range ? (rangeStart <= wanted && wanted < number) : wanted == number) holds = true;
      }
      previous = number;
      digits = 0;
      digitCount = 0;
      range = false;
      if (c != ',') return holds;
    }
  }
}

}  // namespace

int32_t PREJCL_handleMarker(jclfile *ctx) {
  if (ctx == nullptr) return 0;
  PREJCL_rewind(ctx);
  marker kind = kindOf(ctx->cur);
  if (kind == marker::end) return 1;
  if (kind == marker::none) return 0;
  for (;;) {
    const char *afterMarker = ctx->cur + 4;
    bool listed =
        PREJCL_startsWith(afterMarker, "ID=") && listHolds(afterMarker + 3, static_cast<int16_t>(optSelectId));
    bool take = kind == marker::takeIn ? listed : !listed;
    if (take) return 1;
    // Leaving out: up to the next #JEND, or the next #JI or #JO marker, which decides afresh.
    for (;;) {
      if (PREJCL_readLine(ctx, 0) == 0) return 0;
      PREJCL_rewind(ctx);
      const char *t = ctx->cur;
      if (PREJCL_startsWith(t, "#JI,")) {
        kind = marker::takeIn;
        break;
      }
      if (PREJCL_startsWith(t, "#JO,")) {
        kind = marker::leaveOut;
        break;
      }
      if (isEnd(t, "#JEND")) return 1;
    }
  }
}

// A null statement: "//" followed by nothing but blanks.
int32_t PREJCL_isNullStatement(jclfile *ctx) {
  if (ctx == nullptr || ctx->cur == nullptr) return 0;
  if (ctx->cur[0] == '/' && ctx->cur[1] == '/') {
    char *p = PREJCL_skipBlanks(ctx->cur + 2);
    if (*p == '\0') {
      ctx->cur = p;
      return 1;
    }
  }
  PREJCL_rewind(ctx);
  return 0;
}
