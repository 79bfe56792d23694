// The keyword table, the order of parameter records and the nesting stack of the scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prejcl/jcl.h"

namespace {

// Calls the library's C functions directly, with no view or run set up. Names go through the
// lookup and come back as codes, records are sorted by the comparison and read back as text, and
// the stack is driven by its own calls and by a depth set by hand. Faults show in the session's
// error count and on stderr, so the tests that provoke them take the count and start the capture
// first.
struct KeywordCase {
  const char *name;
  int code;
};

// Rows stand in name order, which is not quite code order: REFDD is 42 and REGION 41. DSN and
// DSNAME share 20, VOL and VOLUME share 55, so the 56 names give 54 codes.
const KeywordCase keywordCases[] = {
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

TEST(Keywords, EveryRowIsFound) {
  // Pins the row count, since the loop below checks just the rows that are here and would not
  // notice one that was dropped.
  ASSERT_EQ(std::size(keywordCases), 56u);
  for (const KeywordCase &c : keywordCases) EXPECT_EQ(PREJCL_keywordLookup(c.name), c.code) << c.name;
}

TEST(Keywords, UnknownNamesGiveMinusOne) {
  // Also names longer than every keyword that begin like one, and first bytes of no row.
  for (const char *name : {"dsn", "", "A", "ZZZ", "DS", "DSNX", "VOLUMES", "CLASS", "\xff", "DATACLASS", "SUBALLOCS",
                           "DYNAMNBR1", "WAIT", "B", "@DSN", "ACCODEACCODE",
                           // Eight bytes that differ from a keyword in the last one, prefixes,
                           // a keyword's bytes behind a blank, high bytes of a keyword's length.
                           "DATACLAT", "STORCLAZ", "DYNAMNBQ", "DSNAM", "VOLUM", " DSN", "DSN ",
                           "\xc4\xe2\xd5", "\xff\xff\xff\xff\xff\xff\xff\xff"}) {
    EXPECT_EQ(PREJCL_keywordLookup(name), -1) << name;
  }
}

// Null gives -1 like an unknown name, but it is also counted and named on stderr. The count is
// compared as a difference because the session may already hold earlier reports.
TEST(Keywords, NullNameIsReported) {
  long before = SESSION_errorCount();
  testing::internal::CaptureStderr();
  EXPECT_EQ(PREJCL_keywordLookup(nullptr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(SESSION_errorCount(), before + 1);
  EXPECT_NE(err.find("PREJCL_keywordLookup"), std::string::npos) << err;
}

jclparm rec(int group, const char *qualifier, const char *name) {
  jclparm p{};
  p.group = group;
  PREJCL_copyField(p.qualifier, sizeof p.qualifier, qualifier);
  PREJCL_copyField(p.name, sizeof p.name, name);
  return p;
}

// Groups compare as numbers, so -1 comes first; an empty qualifier goes before S1, and DSN before
// the longer DSNAME. Byte 0xC1 sorts behind UNIT, so bytes compare unsigned: as a signed char it
// would be -63 and come ahead of DISP.
TEST(ParmOrder, GroupThenQualifierThenName) {
  std::vector<jclparm> list = {rec(1, "", "A"),  rec(0, "S2", "A"),    rec(0, "S1", "A"),   rec(0, "", "UNIT"),
                               rec(0, "", "DSN"), rec(-1, "", ""),       rec(0, "", ""),      rec(0, "", "DISP"),
                               rec(0, "", "\xc1"), rec(0, "", "DSNAME"), rec(0, "S1", "\xc1")};
  std::sort(list.begin(), list.end(),
            [](const jclparm &a, const jclparm &b) { return PREJCL_parmCompare(&a, &b) < 0; });
  std::vector<std::string> order;
  for (const jclparm &p : list) order.push_back(std::to_string(p.group) + ":" + p.qualifier + "." + p.name);
  EXPECT_EQ(order, (std::vector<std::string>{"-1:.", "0:.", "0:.DISP", "0:.DSN", "0:.DSNAME", "0:.UNIT", "0:.\xc1",
                                             "0:S1.A", "0:S1.\xc1", "0:S2.A", "1:.A"}));
  // The sorted records all differ, so the result 0 for equal ones is tested apart, an empty name
  // included.
  for (const char *name : {"X", "DSNAME", ""}) {
    jclparm a = rec(0, "S1", name), b = rec(0, "S1", name);
    EXPECT_EQ(PREJCL_parmCompare(&a, &b), 0) << name;
  }
}

TEST(OpStack, PushPopTopAndSearch) {
  opstack s{};
  EXPECT_EQ(PREJCL_pop(&s), 0);
  EXPECT_EQ(PREJCL_tos(&s), 0);
  EXPECT_EQ(PREJCL_checkStack(&s, '('), 0);
  EXPECT_EQ(PREJCL_push(&s, '('), 1);
  EXPECT_EQ(PREJCL_push(&s, '\''), 1);
  EXPECT_EQ(PREJCL_tos(&s), '\'');
  // The search looks below the top: the quote was pushed last, yet the parenthesis under it is
  // found.
  EXPECT_EQ(PREJCL_checkStack(&s, '('), 1);
  EXPECT_EQ(PREJCL_checkStack(&s, ')'), 0);
  EXPECT_EQ(PREJCL_pop(&s), '\'');
  EXPECT_EQ(PREJCL_pop(&s), '(');
  EXPECT_EQ(PREJCL_pop(&s), 0);
  // The pops on an empty stack gave 0 and must not have taken the depth below zero.
  EXPECT_EQ(s.depth, 0);
}

TEST(OpStack, DepthIsBoundedAndReported) {
  opstack s{};
  for (int i = 0; i < kStackMax; ++i) ASSERT_EQ(PREJCL_push(&s, '('), 1);
  long before = SESSION_errorCount();
  testing::internal::CaptureStderr();
  EXPECT_EQ(PREJCL_push(&s, '('), 0);
  EXPECT_EQ(s.depth, kStackMax);
  // A depth that push never makes is refused by every operation, each under its own name.
  s.depth = kStackMax + 1;
  EXPECT_EQ(PREJCL_pop(&s), 0);
  EXPECT_EQ(PREJCL_tos(&s), 0);
  EXPECT_EQ(PREJCL_checkStack(&s, '('), 0);
  EXPECT_EQ(PREJCL_push(&s, '('), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // Five reports: the push on the full stack, then pop, tos, checkStack and push at the impossible
  // depth. The names alone could not show that push reported twice.
  EXPECT_EQ(SESSION_errorCount(), before + 5);
  for (const char *name : {"PREJCL_push", "PREJCL_pop", "PREJCL_tos", "PREJCL_checkStack"}) {
    EXPECT_NE(err.find(name), std::string::npos) << name;
  }
}

}  // namespace
