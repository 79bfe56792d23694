// The JCL keyword table (56 rows, ascending by name as unsigned bytes) and its lookup.
#include <cstring>

#include "prejcl/statements/statements.h"

namespace {

// DSN/DSNAME and VOL/VOLUME are two spellings of one keyword and share a code; there is
// no code 35, and REFDD (42) and REGION (41) do not follow the row order.
constexpr jclkeyword keywords[] = {
    {"ACCODE", 1},    {"ACCT", 2},      {"ADDRSPC", 3},   {"AFF", 4},        {"AMP", 5},
    {"BURST", 6},     {"CHARS", 7},     {"CHKPT", 8},     {"COMPACT", 9},    {"COND", 10},
    {"COPIES", 11},   {"DATACLAS", 12}, {"DCB", 13},      {"DDNAME", 14},    {"DEST", 15},
    {"DISP", 16},     {"DLM", 17},      {"DPRTY", 18},    {"DSID", 19},      {"DSN", 20},
    {"DSNAME", 20},   {"DSNTYPE", 21},  {"DUMMY", 22},    {"DYNAM", 23},     {"DYNAMNBR", 24},
    {"FCB", 25},      {"FLASH", 26},    {"FREE", 27},     {"HOLD", 28},      {"LABEL", 29},
    {"LIKE", 30},     {"MGMTCLAS", 31}, {"MODIFY", 32},   {"MSVGP", 33},     {"OUTLIM", 34},
    {"PARM", 36},     {"PERFORM", 37},  {"PROTECT", 38},  {"QNAME", 39},     {"RD", 40},
    {"REFDD", 42},    {"REGION", 41},   {"SECMODEL", 43}, {"SEP", 44},       {"SPACE", 45},
    {"SPLIT", 46},    {"STORCLAS", 47}, {"SUBALLOC", 48}, {"SUBSYS", 49},    {"SYSOUT", 50},
    {"TERM", 51},     {"TIME", 52},     {"UCS", 53},      {"UNIT", 54},      {"VOL", 55},
    {"VOLUME", 55},
};
constexpr int keywordCount = sizeof keywords / sizeof keywords[0];
static_assert(keywordCount == 56, "the keyword table has 56 rows");

}  // namespace

namespace {

constexpr size_t kLongestKeyword = 8;  // DATACLAS, DYNAMNBR and others

// The rows of each first byte, [first, end): the search narrows to them at once.
struct firstrows {
  unsigned char first[256];
  unsigned char end[256];
  constexpr firstrows() : first(), end() {
    for (int i = keywordCount - 1; i >= 0; --i) {
      unsigned char c = static_cast<unsigned char>(keywords[i].name[0]);
      if (end[c] == 0) end[c] = static_cast<unsigned char>(i + 1);
      first[c] = static_cast<unsigned char>(i);
    }
  }
};
constexpr firstrows kFirstRows;

constexpr bool longestIs(size_t n) {
  size_t longest = 0;
  for (const jclkeyword &k : keywords) {
    size_t len = 0;
    while (k.name[len] != '\0') ++len;
    longest = len > longest ? len : longest;
  }
  return longest == n;
}
static_assert(longestIs(kLongestKeyword), "no keyword is longer than kLongestKeyword");

// strcmp's order (unsigned bytes), in place: the names compared are a few bytes long.
int compareName(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
}

// Whether the name is longer than every keyword.
bool longerThanAny(const char *name) {
  for (size_t i = 0; i <= kLongestKeyword; ++i)
    if (name[i] == '\0') return false;
  return true;
}

}  // namespace

// Binary search with a byte-wise comparison (as strcmp compares, unsigned bytes), among the
// rows of the name's first byte; a name longer than every keyword is none of them.
int16_t PREJCL_keywordLookup(const char *name) {
  if (name == nullptr) {
    SESSION_stderr("PREJCL_keywordLookup");
    return -1;
  }
  if (longerThanAny(name)) return -1;
  unsigned char c = static_cast<unsigned char>(name[0]);
  int low = kFirstRows.first[c];
  int high = kFirstRows.end[c] - 1;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    int d = compareName(name, keywords[mid].name);
    if (d == 0) return keywords[mid].code;
    if (d < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return -1;
}
