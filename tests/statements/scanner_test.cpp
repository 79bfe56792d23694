// The operand scanner: keyword split, values with apostrophes, parentheses, continuation
// lines and references, the step to the next operand, and the bounds of one scan.
#include <string>
#include <vector>

#include "stmtfixture.h"

namespace {

using stmttest::StmtFixture;

struct Scanned {
  std::string qualifier, name, value;
  int result;
};

Scanned scanOne(jclfile *ctx, uint8_t strip = 0) {
  Scanned s;
  char qualifier[kNameSize], name[kKeywordSize];
  EXPECT_EQ(PREJCL_splitKeyword(ctx, qualifier, name), 1);
  uint32_t ref = 0;
  char *value = nullptr;
  s.result = PREJCL_scanOperand(ctx, strip, &ref, &value);
  s.qualifier = qualifier;
  s.name = name;
  s.value = value != nullptr ? value : "<null>";
  return s;
}

const char *kHead = "//X DD ";

struct ScanCase {
  const char *label;
  std::vector<std::string> lines;  // the first begins with kHead; the operand follows it
  uint8_t strip;
  const char *qualifier, *name;
  std::string value;
  const char *rest;                // the text at the scan position afterwards
  uint32_t lineNo;                 // the reader's line afterwards
};

const std::string k64(64, 'K');
const std::string k70 = std::string("//X DD PARM='") + std::string(58, 'A');  // 71 characters

const ScanCase scanCases[] = {
    {"keyword", {"//X DD DSN=A.B.C,DISP=SHR"}, 0, "", "DSN", "A.B.C", ",DISP=SHR", 1},
    {"qualified keyword", {"//X DD STEP1.PARM=X"}, 0, "STEP1", "PARM", "X", "", 1},
    {"positional", {"//X DD *,DLM=$$"}, 0, "", "", "*", ",DLM=$$", 1},
    {"blank before equals", {"//X DD A B=C"}, 0, "", "", "A", " B=C", 1},
    {"comma before equals", {"//X DD A,B=C"}, 0, "", "", "A", ",B=C", 1},
    {"two periods before equals", {"//X DD S1.A.B=X"}, 0, "S1", "A.B", "X", "", 1},
    {"period behind a comma", {"//X DD A,B.C=D"}, 0, "", "", "A", ",B.C=D", 1},
    {"period behind a blank", {"//X DD A.B C=D"}, 0, "", "", "A.B", " C=D", 1},
    {"parentheses keep commas", {"//X DD DCB=(RECFM=FB,LRECL=80),X=1"}, 0, "", "DCB", "(RECFM=FB,LRECL=80)", ",X=1", 1},
    {"quoted", {"//X DD PARM='A B,C'"}, 0, "", "PARM", "'A B,C'", "", 1},
    {"quoted, stripped", {"//X DD PARM='A B,C'"}, 1, "", "PARM", "A B,C", "", 1},
    {"doubled apostrophe", {"//X DD PARM='IT''S'"}, 0, "", "PARM", "'IT''S'", "", 1},
    {"doubled apostrophe, stripped", {"//X DD PARM='IT''S'"}, 1, "", "PARM", "IT''S", "", 1},
    {"quoted positional", {"//X DD 'A=B',C"}, 0, "", "", "'A=B'", ",C", 1},
    {"lone apostrophe stripped", {"//X DD A='"}, 1, "", "A", "", "", 1},
    {"continued parentheses",
     {"//X DD DCB=(RECFM=FB,", "//* A COMMENT", "/*", "//        LRECL=80)  COMMENT"}, 0, "", "DCB",
     "(RECFM=FB,LRECL=80)", "  COMMENT", 4},
    {"parentheses open without comma", {"//X DD DCB=(RECFM=FB", "//        LRECL=80)"}, 0, "", "DCB",
     "(RECFM=FB", "", 1},
    {"parentheses open before a blank", {"//X DD DCB=(RECFM=FB  NOTE,", "//        LRECL=80)"}, 0, "", "DCB",
     "(RECFM=FB", "  NOTE,", 1},
    {"open string short of column 71", {"//X DD PARM='ABC", "//        DEF'"}, 0, "", "PARM", "'ABC", "", 1},
    {"open string at column 71", {k70, "//        BCD',X=1"}, 0, "", "PARM", "'" + std::string(58, 'A') + "BCD'",
     ",X=1", 2},
    // A comment line met while an open string continues is passed over like any other.
    {"comment line inside a continued string", {k70, "//* NOTE", "//        BCD'"}, 0, "", "PARM",
     "'" + std::string(58, 'A') + "BCD'", "", 3},
    {"comment field", {"//X DD DISP=SHR   THIS IS A COMMENT"}, 0, "", "DISP", "SHR", "   THIS IS A COMMENT", 1},
    {"unbalanced parenthesis", {"//X DD X=A)B,C"}, 0, "", "X", "A)B", ",C", 1},
    {"temporary data set", {"//X DD DSN=&&TEMP,DISP=PASS"}, 0, "", "DSN", "&&TEMP", ",DISP=PASS", 1},
    {"reference inside apostrophes", {"//X DD PARM='A&HLQ'"}, 0, "", "PARM", "'A&HLQ'", "", 1},
    {"reference inside apostrophes, stripped", {"//X DD PARM='A&HLQ'"}, 1, "", "PARM", "A&HLQ", "", 1},
    // Stripping takes the first apostrophe, and the last character only when it is one, also
    // from a value that differs from the line's bytes.
    {"resolved behind apostrophes, stripped", {"//X DD A='X'&HLQ,B"}, 1, "", "A", "X'PROD", ",B", 1},
    {"resolved between apostrophes, stripped", {"//X DD A='X'&HLQ'Y',B"}, 1, "", "A", "X'PROD'Y", ",B", 1},
    {"continued string, stripped", {k70, "//        BCD',X=1"}, 1, "", "PARM", std::string(58, 'A') + "BCD", ",X=1",
     2},
    {"plain bytes, then a resolved reference", {"//X DD DSN=(A,B)X.&HLQ..Z"}, 0, "", "DSN", "(A,B)X.PROD.Z", "", 1},
    // A qualifier or keyword longer than its field is cut to it; the scan goes on behind "=".
    {"long qualifier cut", {"//X DD STEPNAME12.PARM=X"}, 0, "STEPNAME", "PARM", "X", "", 1},
    {"long keyword cut", {"//X DD " + std::string(65, 'K') + "=X,Y"}, 0, "", k64.c_str(), "X", ",Y", 1},
};

class Scanner : public StmtFixture {};

TEST_F(Scanner, Cases) {
  for (const ScanCase &c : scanCases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    jclfile *top = job(c.lines);
    define(top, "HLQ", "PROD");
    behind(top, kHead);
    Scanned s = scanOne(top, c.strip);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.qualifier, c.qualifier);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(rest(top), c.rest);
    EXPECT_EQ(top->lineNo, c.lineNo);
  }
}

struct RefCase {
  const char *operand;
  const char *value;
  const char *rest;
};

// Symbols: HLQ=PROD, EMPTY empty, LIB=SYS1, S1.Q=STEP (qualified by the step name), Q=PLAIN.
const RefCase refCases[] = {
    {"DSN=&HLQ..DATA", "PROD.DATA", ""},
    {"DSN=&HLQ.DATA", "PRODDATA", ""},
    // A resolved reference takes its delimiting period with it; one that stays undefined is
    // kept exactly as written, its period included, for a later resolution to see.
    {"DSN=&UNDEF..DATA", "&UNDEF..DATA", ""},
    {"DSN=&UNDEF.DATA", "&UNDEF.DATA", ""},
    {"DSN=&UNDEF.(M)", "&UNDEF.(M)", ""},
    {"DSN=&UNDEF.&HLQ..X", "&UNDEF.PROD.X", ""},
    {"DSN=&HLQ...X", "PROD..X", ""},
    {"DSN=A.&EMPTY..B", "A.B", ""},
    {"DSN=LIB.&EMPTY.(M)", "LIB(M)", ""},
    {"DSN=&LIB(M)", "SYS1(M)", ""},
    {"DSN=&HLQ&LIB", "PRODSYS1", ""},
    {"DSN=&HLQ'X,Y", "PROD'X", ",Y"},
    {"DSN=&HLQ,DISP=SHR", "PROD", ",DISP=SHR"},
    {"DSN=X&", "X&", ""},
    {"DSN=&Q", "STEP", ""},
    {"DSN=&QX", "&QX", ""},
    {"DSN=&hlq", "&hlq", ""},
};

TEST_F(Scanner, References) {
  for (const RefCase &c : refCases) {
    SCOPED_TRACE(c.operand);
    TearDown();
    SetUp();
    jclfile *top = job({std::string(kHead) + c.operand});
    PREJCL_copyField(top->execStepName, sizeof top->execStepName, "S1");
    define(top, "HLQ", "PROD");
    define(top, "EMPTY", "");
    define(top, "LIB", "SYS1");
    define(top, "Q", "STEP", "S1");
    define(top, "Q", "PLAIN");
    behind(top, kHead);
    Scanned s = scanOne(top);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(rest(top), c.rest);
  }
}

TEST_F(Scanner, DeeperContextsWin) {
  jclfile *top = job({"//X DD DSN=&HLQ"});
  define(top, "HLQ", "TOP");
  jclfile *proc = openMember("P.jcl", "//P PROC\n", kKindProc);
  runState->slot[3] = proc;
  define(proc, "HLQ", "DEEP");
  behind(top, kHead);
  EXPECT_EQ(scanOne(top).value, "DEEP");
  runState->slot[3] = nullptr;
}

TEST_F(Scanner, KeywordWrittenWithAReference) {
  jclfile *top = job({"//X DD &KW=VALUE,&KW  =V2,&POS,N"});
  define(top, "KW", "DSN");
  define(top, "POS", "P");
  behind(top, kHead);
  Scanned a = scanOne(top);
  EXPECT_EQ(a.name, "DSN");
  EXPECT_EQ(a.value, "VALUE");
  EXPECT_EQ(std::string(top->line), "//X DD &KW=VALUE,&KW  =V2,&POS,N");  // the "=" is back
  ASSERT_EQ(PREJCL_nextOperand(top, 1), 1);
  // The scan stops at the blank, which is stepped over; the value scan then begins at the
  // further blank and finds no value.
  Scanned b = scanOne(top);
  EXPECT_EQ(b.name, "DSN");
  EXPECT_EQ(b.value, "");
  EXPECT_EQ(rest(top), " =V2,&POS,N");
}

TEST_F(Scanner, ReferenceKeywordWithoutEqualsIsPositional) {
  jclfile *top = job({"//X DD &POS,N"});
  define(top, "POS", "P");
  behind(top, kHead);
  Scanned s = scanOne(top);
  EXPECT_EQ(s.name, "P");
  EXPECT_EQ(s.value, "");
  EXPECT_EQ(rest(top), ",N");
}

TEST_F(Scanner, NextOperand) {
  jclfile *top = job({"//X DD A=1,B=2 COMMENT", "//* NOTE", "//      C=3,", "//NEXT DD X"});
  behind(top, kHead);
  scanOne(top);
  EXPECT_EQ(PREJCL_nextOperand(top, 0), 1);  // at the comma, not skipped
  EXPECT_EQ(rest(top), ",B=2 COMMENT");
  EXPECT_EQ(PREJCL_nextOperand(top, 1), 1);
  EXPECT_EQ(scanOne(top).name, "B");
  EXPECT_EQ(PREJCL_nextOperand(top, 1), 1);  // continuation behind a comment line
  EXPECT_EQ(top->lineNo, 3u);
  EXPECT_EQ(rest(top), "C=3,");
  EXPECT_EQ(scanOne(top).name, "C");
  // A new statement is no continuation: it stays current, at its start.
  EXPECT_EQ(PREJCL_nextOperand(top, 1), 0);
  EXPECT_EQ(top->lineNo, 4u);
  EXPECT_EQ(rest(top), "//NEXT DD X");
  // At the end of the input.
  top->cur += strlen(top->cur);
  EXPECT_EQ(PREJCL_nextOperand(top, 1), 0);
}

TEST_F(Scanner, NullStatementContinuesWithAnEmptyOperand) {
  jclfile *top = job({"//X DD A=1,", "//   ", "//Y DD"});
  behind(top, kHead);
  scanOne(top);
  EXPECT_EQ(PREJCL_nextOperand(top, 1), 1);
  EXPECT_EQ(rest(top), "");
  EXPECT_EQ(top->lineNo, 2u);
}

TEST_F(Scanner, EndOfInputInsideAnOperandFails) {
  for (const std::string &line : {std::string("//X DD DCB=(A,"), k70}) {
    TearDown();
    SetUp();
    jclfile *top = job({line});
    behind(top, kHead);
    Scanned s = scanOne(top);
    EXPECT_EQ(s.result, 0) << line;
    EXPECT_EQ(s.value, "") << line;
  }
}

// 256 open parentheses over three continuation lines are accepted; one more fails the scan.
TEST_F(Scanner, NestingBound) {
  for (int last : {16, 17}) {
    TearDown();
    SetUp();
    std::string deep = std::string(120, '(') + ",";
    jclfile *top = job({"//X DD X=" + deep, "// " + deep, "// " + std::string(last, '(') + "A"});
    behind(top, kHead);
    long before = SESSION_errorCount();
    testing::internal::CaptureStderr();
    Scanned s = scanOne(top);
    std::string err = testing::internal::GetCapturedStderr();
    if (last == 16) {
      EXPECT_EQ(s.result, 1);
      EXPECT_EQ(s.value, deep + deep + std::string(16, '(') + "A");
      EXPECT_EQ(SESSION_errorCount(), before);
    } else {
      EXPECT_EQ(s.result, 0);
      EXPECT_EQ(s.value, "");
      EXPECT_EQ(rest(top), "(A");  // at the parenthesis that did not fit
      EXPECT_EQ(SESSION_errorCount(), before + 1);
      EXPECT_NE(err.find("PREJCL_push"), std::string::npos);
    }
  }
}

// Values longer than the scan text are cut to 6143 characters, and the scan still ends at
// the operand's end.
TEST_F(Scanner, LongValuesAreCut) {
  jclfile *top = job({"//X DD DSN=&L&L&L&L,NEXT=1"});
  define(top, "L", std::string(2000, 'V'));
  behind(top, kHead);
  Scanned s = scanOne(top);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.value, std::string(kTextSize - 1, 'V'));
  EXPECT_EQ(rest(top), ",NEXT=1");
}

// A value continued over many lines ends where one scan's steps run out (a step for each
// character taken and each line end), wherever that falls in a line.
TEST_F(Scanner, ContinuedValueEndsAtTheStepBound) {
  for (bool quoted : {false, true}) {
    SCOPED_TRACE(quoted ? "apostrophes inside the parentheses" : "plain text");
    const std::string item(60, 'A');
    std::vector<std::string> lines = {std::string(kHead) + "DCB=(" + (quoted ? "'B'" : "") + item + ","};
    for (int i = 0; i < 120; ++i) lines.push_back("//         " + item + ",");
    jclfile *top = job(lines);
    behind(top, kHead);
    // The characters the scan puts, step by step, until the steps are used up.
    std::string expected = std::string("(") + (quoted ? "'B'" : "");
    int steps = static_cast<int>(expected.size());
    for (size_t line = 0; steps < kTextSize; ++line) {
      for (size_t k = 0; k <= item.size() && steps < kTextSize; ++k, ++steps) expected += k < item.size() ? 'A' : ',';
      ++steps;  // the line's end
    }
    Scanned s = scanOne(top);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.name, "DCB");
    EXPECT_EQ(s.value, expected);
  }
}

// Over-long qualifiers, keywords and references keep their beginning; nothing overflows.
TEST_F(Scanner, LongNamesAreCut) {
  std::string longName(70, 'K');
  jclfile *top = job({"//X DD QUALIFIER9." + longName + "=1,&" + std::string(70, 'R') + "X=2"});
  define(top, std::string(63, 'R'), "NO");
  behind(top, kHead);
  Scanned a = scanOne(top);
  EXPECT_EQ(a.qualifier, "QUALIFIE");
  EXPECT_EQ(a.name, std::string(kKeywordMax, 'K'));
  EXPECT_EQ(a.value, "1");
  ASSERT_EQ(PREJCL_nextOperand(top, 1), 1);
  // A reference longer than any symbol name is not taken for a shorter symbol.
  Scanned b = scanOne(top);
  EXPECT_EQ(b.name, ("&" + std::string(70, 'R') + "X").substr(0, kKeywordMax));
  EXPECT_EQ(b.value, "2");
}

}  // namespace
