// The JCL keyword table (56 rows, ascending by name as unsigned bytes) and its lookup.
#include <cstdint>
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

// A name of at most kLongestKeyword bytes as one number, byte i in bits 8i..8i+7; 0 for a
// name longer than every keyword (and for the empty name), which is no keyword.
constexpr uint64_t packName(const char *name) {
  uint64_t key = 0;
  for (size_t i = 0; i < kLongestKeyword; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '\0') return key;
    key |= uint64_t{c} << (8 * i);
  }
  return name[kLongestKeyword] == '\0' ? key : 0;
}

// The rows by their packed names in an open-addressed table of 128 slots (56 rows: short
// probe runs); a slot of key 0 ends a probe.
constexpr int kSlotBits = 7;
constexpr unsigned kSlots = 1u << kSlotBits;
static_assert(static_cast<unsigned>(keywordCount) * 2 <= kSlots, "the keyword slots stay at most half full");

constexpr unsigned slotOf(uint64_t key) {
  return static_cast<unsigned>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

struct keywordslots {
  uint64_t key[kSlots];
  int16_t code[kSlots];
  constexpr keywordslots() : key(), code() {
    for (const jclkeyword &k : keywords) {
      uint64_t packed = packName(k.name);
      unsigned at = slotOf(packed);
      while (key[at] != 0) at = (at + 1) & (kSlots - 1);
      key[at] = packed;
      code[at] = k.code;
    }
  }
};
constexpr keywordslots kSlotTable;

constexpr bool everyRowFound() {
  for (const jclkeyword &k : keywords) {
    uint64_t packed = packName(k.name);
    if (packed == 0) return false;
    unsigned at = slotOf(packed);
    while (kSlotTable.key[at] != packed) {
      if (kSlotTable.key[at] == 0) return false;
      at = (at + 1) & (kSlots - 1);
    }
    if (kSlotTable.code[at] != k.code) return false;
  }
  return true;
}
static_assert(everyRowFound(), "every keyword row is found in the slot table");

}  // namespace

// The name packed and looked for among the slots; the bytes are compared exactly (as
// strcmp compares), and a name longer than every keyword is none of them.
int16_t PREJCL_keywordLookup(const char *name) {
  if (name == nullptr) {
    SESSION_stderr("PREJCL_keywordLookup");
    return -1;
  }
  uint64_t packed = packName(name);
  if (packed == 0) return -1;
  for (unsigned at = slotOf(packed);; at = (at + 1) & (kSlots - 1)) {
    if (kSlotTable.key[at] == packed) return kSlotTable.code[at];
    if (kSlotTable.key[at] == 0) return -1;
  }
}
