// The JCL keyword table (56 rows, ascending by name as unsigned bytes) and its lookup.
#include <cstring>

#include "prejcl/statements/statements.h"

namespace {

// DSN/DSNAME and VOL/VOLUME are two spellings of one keyword and share a code; there is
// no code 35, and REFDD (42) and REGION (41) do not follow the row order.
const jclkeyword keywords[] = {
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

// Binary search with a byte-wise comparison (strcmp compares as unsigned bytes).
int16_t PREJCL_keywordLookup(const char *name) {
  if (name == nullptr) {
    SESSION_stderr("PREJCL_keywordLookup");
    return -1;
  }
  int low = 0;
  int high = keywordCount - 1;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    int d = strcmp(name, keywords[mid].name);
    if (d == 0) return keywords[mid].code;
    if (d < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return -1;
}
