// SET statements: //label SET NAME=value,... files each operand as a symbol of slot 0,
// where every later substitution finds it behind the definitions of the open procedures.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "prejcl/input/input.h"
#include "prejcl/run/records.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

constexpr int32_t kLastOperandColumn = 71;  // 0-based: column 72 is the continuation column
constexpr int32_t kEndedOnNext = 2;         // the operand field ended at a line now current

// The SET symbols of slot 0 are filed in the order met and put in order only when a lookup
// needs them: a symbol not yet defined is appended, and the appended tail is sorted and merged
// into the ordered records at the next lookup (PREJCL_orderSetSymbols), so that a job of many
// SET statements costs a sort, not a shift of the list per symbol.  A symbol named again while
// its record waits in the tail is found through the index of the tail.  The tail is the
// run's: made and released with its run state.
}  // namespace

struct settail {
  const contnr *list = nullptr;
  long ordered = 0;                             // the first `ordered` records are in order
  std::unordered_map<std::string, long> index;  // qualifier, NUL, name: the record's index
};

namespace {

#define waiting (*runState->setTail)

std::string tailKey(const jclparm &record) {
  std::string key(record.qualifier, strnlen(record.qualifier, sizeof record.qualifier));
  key += '\0';
  key.append(record.name, strnlen(record.name, sizeof record.name));
  return key;
}

jclparm *recordAt(contnr *list, long i) {
  void *p = nullptr;
  return CONTNR_get(list, i, &p) == 1 ? static_cast<jclparm *>(p) : nullptr;
}

// The index of the record of the same qualifier and name among the first `count`, or -1.
long findOrdered(contnr *list, long count, const jclparm &record) {
  long lo = 0, hi = count;
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    const jclparm *at = recordAt(list, mid);
    if (at == nullptr) return -1;
    if (PREJCL_parmCompare(&record, at) > 0) lo = mid + 1;
    else hi = mid;
  }
  const jclparm *at = lo < count ? recordAt(list, lo) : nullptr;
  return at != nullptr && PREJCL_parmCompare(&record, at) == 0 ? lo : -1;
}

// Another list, or one changed by other code, starts over with all in order.
void follow(contnr *list) {
  long count = CONTNR_count(list);
  if (waiting.list == list && waiting.ordered <= count) return;
  waiting.index.clear();
  waiting.list = list;
  waiting.ordered = count;
}

// A later SET of the same qualifier and name replaces the earlier record whole.
void file(contnr *symbols, const jclparm &record) {
  follow(symbols);
  long index = findOrdered(symbols, waiting.ordered, record);
  if (index < 0) {
    try {
      auto found = waiting.index.find(tailKey(record));
      if (found != waiting.index.end()) {
        const jclparm *at = recordAt(symbols, found->second);
        if (at != nullptr && PREJCL_parmCompare(&record, at) == 0) index = found->second;
      }
      if (index < 0 && CONTNR_add(symbols, &record) == 1) {
        waiting.index.emplace(tailKey(record), CONTNR_count(symbols) - 1);
        return;
      }
    } catch (const std::bad_alloc &) {
      // Without memory for the index the list is put in order now and the record filed in it.
      PREJCL_orderSetSymbols(symbols);
      index = CONTNR_quickMemberOf(symbols, &record, PREJCL_parmCompare);
      if (index < 0) {
        CONTNR_addOrdered(symbols, &record, 0, PREJCL_parmCompare);
        waiting.ordered = CONTNR_count(symbols);
        return;
      }
    }
  }
  if (index >= 0) CONTNR_assign(symbols, index, &record);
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

int32_t PREJCL_newSetTail(jclrun *run) {
  if (run == nullptr) return 0;
  run->setTail = new (std::nothrow) settail;
  return run->setTail != nullptr ? 1 : 0;
}

void PREJCL_freeSetTail(jclrun *run) {
  if (run == nullptr) return;
  delete run->setTail;
  run->setTail = nullptr;
}

void PREJCL_orderSetSymbols(contnr *list) {
  if (list == nullptr || runState == nullptr || runState->setTail == nullptr || list != waiting.list) return;
  long count = CONTNR_count(list);
  long ordered = waiting.ordered;
  if (count <= ordered) {
    waiting.ordered = count;
    return;
  }
  // The tail sorted apart, then merged from the back: a record is only ever moved up into a
  // place already read, and a tail that follows the ordered records stays where it is.
  try {
    std::vector<jclparm> tail(static_cast<size_t>(count - ordered));
    for (long i = ordered; i < count; ++i) {
      const jclparm *at = recordAt(list, i);
      if (at == nullptr) return;
      tail[static_cast<size_t>(i - ordered)] = *at;
    }
    std::sort(tail.begin(), tail.end(),
              [](const jclparm &a, const jclparm &b) { return PREJCL_parmCompare(&a, &b) < 0; });
    long i = ordered - 1, k = count - 1;
    for (long j = static_cast<long>(tail.size()) - 1; j >= 0; --k) {
      jclparm *to = recordAt(list, k);
      const jclparm *from = i >= 0 ? recordAt(list, i) : nullptr;
      if (from != nullptr && PREJCL_parmCompare(from, &tail[static_cast<size_t>(j)]) > 0) {
        *to = *from;
        --i;
      } else {
        *to = tail[static_cast<size_t>(j)];
        --j;
      }
    }
  } catch (const std::bad_alloc &) {
    CONTNR_sort(list, PREJCL_parmCompare);
  }
  waiting.ordered = count;
  waiting.index.clear();
}

// SET statement: "//", an optional label, blanks, "SET", then a blank or the line's end.
int32_t PREJCL_isSet(jclfile *ctx) {
  if (ctx == nullptr) return 0;
  PREJCL_rewind(ctx);
  if (PREJCL_isStatement(ctx) == 0) return 0;
  char *p = ctx->cur;
  while (PREJCL_isNameChar(static_cast<unsigned char>(*p))) ++p;
  ctx->cur = PREJCL_skipBlanks(p);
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
    if (top != nullptr && top->symbols != nullptr && runState->setTail != nullptr) file(top->symbols, record);
    if (PREJCL_isChar(ctx, ',') == 0) break;
  }
  return 1;
}
