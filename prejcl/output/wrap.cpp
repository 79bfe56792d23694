// The line assembler of the system rules: the expanded text written as valid JCL.  Every
// line passes through it whole before it is stored, and:
//
// - a statement line longer than 71 columns is continued as JCL continues: its operand
//   field is broken behind the last comma (outside apostrophes) that still fits, and goes on
//   in column 16 of the next line, which begins with "//"; a quoted value that no comma
//   can break is written up to column 71 and goes on in column 16.  A comment field that no
//   longer fits behind the operands is not written.  Each line of the text has at most 71
//   columns then, unless one operand alone is longer than a line can hold.
// - a null statement ("//" and blanks) is written as a comment line "//*%% //" unless it is
//   the last line of the text, the final "//": no reader of the text takes the job to end
//   before its end.
// - data lines (written through PREJCL_writeData) are stored as they are.
//
// The records of the line map made for a line are moved with the text they point to.  A
// continuation line of a line copied as it was read gets a record of its own, where its
// text came from; one of a statement the expander laid out runs on from the record before
// it, as a folded value does.
#include <cstring>
#include <string>
#include <vector>

#include "prejcl/output/output.h"
#include "prejcl/run/records.h"

namespace {

constexpr size_t kLastColumn = 71;        // a statement's text stands in columns 1 to 71
constexpr size_t kContinueColumn = 16;    // a continued operand field goes on in column 16
const char kContinuation[] = "//             ";  // "//" and blanks up to column 15
static_assert(sizeof kContinuation - 1 == kContinueColumn - 1, "continuation prefix");
const char kNullComment[] = "//*%% //";

// The assembler's state is the run's (runrecord::wrap): the line being assembled, without
// its line end (the thread's: a run empties it when it opens its text); its line number in
// the text, before any continuation; whether it is a data line (stored as it is); and a null
// statement held until it is known not to be the last line.
thread_local std::string line;
#define lineNo (thisRun.wrap.lineNo)
#define rawLine (thisRun.wrap.rawLine)
#define pendingNull (thisRun.wrap.pendingNull)

// "//" and nothing but blanks up to column 72 (a sequence number may follow).
bool isNull(const std::string &s) {
  if (s.size() < 2 || s[0] != '/' || s[1] != '/') return false;
  for (size_t i = 2; i < s.size() && i <= kLastColumn; ++i)
    if (s[i] != ' ') return false;
  return true;
}

bool isStatement(const std::string &s) {
  return s.size() > 2 && s[0] == '/' && s[1] == '/' && s[2] != '*' && !isNull(s);
}

// One line of the result: where its text starts in the assembled line and how long it is,
// and the column its text starts in.
struct piece {
  size_t from;
  size_t length;
  size_t column;  // 1-based
};

// Where the operand field of a statement line starts and ends, and where its comment starts
// (npos for none).
void fields(const std::string &s, size_t *start, size_t *end, size_t *comment) {
  size_t i = 2;
  while (i < s.size() && s[i] != ' ') ++i;  // the name field
  while (i < s.size() && s[i] == ' ') ++i;
  size_t j = i;
  while (j < s.size() && s[j] != ' ') ++j;
  std::string word = s.substr(i, j - i);
  bool operands = word.find_first_of("=,('&") != std::string::npos;  // a continuation line
  bool condition = word == "IF";  // blanks stand inside its condition
  if (!operands) {
    i = j;
    while (i < s.size() && s[i] == ' ') ++i;
  }
  *start = i;
  bool quote = false;
  size_t k = i;
  for (; k < s.size(); ++k) {
    if (s[k] == '\'') quote = !quote;
    if (s[k] == ' ' && !quote && !condition) break;
  }
  size_t last = k;
  while (condition && last > i && s[last - 1] == ' ') --last;
  *end = last;
  size_t c = k;
  while (c < s.size() && s[c] == ' ') ++c;
  *comment = c < s.size() ? c : std::string::npos;
}

// The pieces of a statement line: the operand field broken so that every piece ends by
// column 71 where it can.
std::vector<piece> breakLine(const std::string &s) {
  size_t start = 0, end = 0, comment = 0;
  fields(s, &start, &end, &comment);
  std::vector<piece> out;
  size_t from = 0, column = 1;
  bool quote = false;
  for (size_t k = 0; k < start; ++k)
    if (s[k] == '\'') quote = !quote;
  while (column - 1 + (end - from) > kLastColumn) {
    size_t room = kLastColumn - (column - 1);  // characters that fit from `from` on
    size_t cut = 0;
    bool q = quote;
    bool quoteAtEnd = false;
    for (size_t k = from; k < end && k - from < room; ++k) {
      if (s[k] == '\'') q = !q;
      if (s[k] == ',' && !q && k >= start) cut = k + 1;
      if (k - from + 1 == room) quoteAtEnd = q;
    }
    if (cut <= from || cut <= start) cut = 0;
    if (cut == 0 && quoteAtEnd) cut = from + room;  // a quoted value goes on in column 16
    if (cut == 0) break;                            // nothing breaks it: the line stays long
    out.push_back({from, cut - from, column});
    for (size_t k = from; k < cut; ++k)
      if (s[k] == '\'') quote = !quote;
    from = cut;
    column = kContinueColumn;
  }
  size_t rest = end - from;
  // The comment field goes with the last piece when it still fits there as it stands.
  if (comment != std::string::npos) {
    size_t commentEnd = s.size();
    while (commentEnd > comment && s[commentEnd - 1] == ' ') --commentEnd;
    if (column - 1 + (commentEnd - from) <= kLastColumn) rest = commentEnd - from;
  }
  out.push_back({from, rest, column});
  return out;
}

// The text position of the assembled line's column c (1-based) in the pieces; false when
// the column was not written.
bool movedTo(const std::vector<piece> &pieces, uint32_t c, uint32_t *toLine, uint32_t *toColumn) {
  size_t at = c - 1;
  for (size_t p = 0; p < pieces.size(); ++p) {
    const piece &x = pieces[p];
    bool last = p + 1 == pieces.size();
    if (at >= x.from && (at < x.from + x.length || (last && at == x.from + x.length))) {
      *toLine = lineNo + static_cast<uint32_t>(p);
      *toColumn = static_cast<uint32_t>(x.column + (at - x.from));
      return true;
    }
  }
  return false;
}

// The line map records of the assembled line moved with its text, a record for each
// continuation line added behind the record whose text runs into it.
void moveRecords(const std::vector<piece> &pieces) {
  long count = CONTNR_count(lineMap);
  long first = count;
  while (first > 0) {
    void *p = nullptr;
    if (CONTNR_get(lineMap, first - 1, &p) != 1 || static_cast<linemaprec *>(p)->textLine != lineNo) break;
    --first;
  }
  std::vector<linemaprec> old, moved;
  for (long i = first; i < count; ++i) {
    void *p = nullptr;
    if (CONTNR_get(lineMap, i, &p) == 1) old.push_back(*static_cast<linemaprec *>(p));
  }
  size_t next = 1;  // the next continuation piece to give a record
  const linemaprec *before = nullptr;
  // Records for the continuation pieces that start before text column `upTo`: only within a
  // line copied as it was read, where the text runs on from its record as in its source
  // line (elsewhere the continuation runs on from the record before, as a folded value
  // does).
  auto continuations = [&](uint64_t upTo) {
    for (; next < pieces.size() && pieces[next].from + 1 < upTo; ++next) {
      if (before == nullptr || before->sourceColumn <= 0) continue;
      int64_t length = PREJCL_copiedLineLength(before->textLine, before->textColumn);
      int64_t column = before->sourceColumn + static_cast<int64_t>(pieces[next].from + 1) -
                       static_cast<int64_t>(before->textColumn);
      if (length < 0 || column > length) continue;
      linemaprec r = *before;
      std::memset(r.memberName, 0, sizeof r.memberName);
      r.sourceKind = r.blockKind = 0;
      r.sourceColumn = static_cast<int32_t>(column);
      r.textLine = lineNo + static_cast<uint32_t>(next);
      r.textColumn = static_cast<uint32_t>(kContinueColumn);
      moved.push_back(r);
    }
  };
  for (const linemaprec &r : old) {
    continuations(r.textColumn);
    // A record for the very start of a continuation piece takes that piece's place.
    if (next < pieces.size() && pieces[next].from + 1 == r.textColumn) ++next;
    linemaprec m = r;
    if (!movedTo(pieces, r.textColumn, &m.textLine, &m.textColumn)) continue;  // in a dropped comment
    moved.push_back(m);
    before = &r;
  }
  continuations(UINT64_MAX);
  // The tail of the map rewritten in place, grown or cut to its new length.
  long have = count - first;
  long want = static_cast<long>(moved.size());
  for (long i = 0; i < want; ++i) {
    if (i < have) {
      CONTNR_assign(lineMap, first + i, &moved[static_cast<size_t>(i)]);
    } else {
      void *p = nullptr;
      if (CONTNR_getForUpdate(lineMap, CONTNR_count(lineMap), &p) == 1 && p != nullptr)
        std::memcpy(p, &moved[static_cast<size_t>(i)], sizeof(linemaprec));
    }
  }
  if (want < have) {
    for (long i = first + want; i < count; ++i) CONTNR_markForDelete(lineMap, i);
    CONTNR_crunch(lineMap);
  }
  long now = CONTNR_count(lineMap);
  void *last = nullptr;
  lastMapRec = now > 0 && CONTNR_get(lineMap, now - 1, &last) == 1 ? static_cast<linemaprec *>(last) : nullptr;
}

void storeNull(void (*store)(const char *, size_t), bool last) {
  if (!pendingNull) return;
  pendingNull = false;
  const char *text = last ? "//" : kNullComment;
  store(text, std::strlen(text));
  store("\n", 1);
}

// The assembled line is complete: stored, continued where it is too long.
void finish(void (*store)(const char *, size_t)) {
  storeNull(store, false);
  if (rawLine || !isStatement(line) || line.size() <= kLastColumn) {
    if (!rawLine && isNull(line)) {
      pendingNull = true;
    } else {
      store(line.data(), line.size());
      store("\n", 1);
    }
    ++lineNo;
    line.clear();
    rawLine = false;
    return;
  }
  std::vector<piece> pieces = breakLine(line);
  if (lineMap != nullptr) moveRecords(pieces);
  for (size_t p = 0; p < pieces.size(); ++p) {
    if (p > 0) store(kContinuation, sizeof kContinuation - 1);
    store(line.data() + pieces[p].from, pieces[p].length);
    store("\n", 1);
  }
  uint32_t extra = static_cast<uint32_t>(pieces.size() - 1);
  lineNo += 1 + extra;
  outLine += extra;
  line.clear();
}

}  // namespace

void PREJCL_wrapReset() {
  line.clear();
  lineNo = 1;
  rawLine = false;
  pendingNull = false;
}

void PREJCL_wrapRaw() { rawLine = true; }

void PREJCL_wrapPut(const char *text, size_t length, void (*store)(const char *, size_t)) {
  while (length > 0) {
    const char *nl = static_cast<const char *>(std::memchr(text, '\n', length));
    size_t run = nl != nullptr ? static_cast<size_t>(nl - text) : length;
    line.append(text, run);
    text += run;
    length -= run;
    if (nl == nullptr) return;
    finish(store);
    ++text;
    --length;
  }
}

void PREJCL_wrapFlush(void (*store)(const char *, size_t)) {
  if (!line.empty()) {
    storeNull(store, false);
    store(line.data(), line.size());
    line.clear();
  }
  storeNull(store, true);
}
