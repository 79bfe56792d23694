// The parameter collectors and the capture of in-stream data.
#include <string>
#include <vector>

#include "stmtfixture.h"

namespace {

using stmttest::Data;
using stmttest::Parm;
using stmttest::parms;
using stmttest::show;
using stmttest::StmtFixture;

// Drives the collectors that split the operands of DD, EXEC and PROC statements into parameter
// records, and the capture of the data lines that follow a DD statement. The job helper leaves the
// reader on the first line, so tests with a JOB line in front read once more to reach their
// statement. PREJCL_isDdOrOutput then fills stmtParms and, where data follows, stores the lines
// that data() returns. Other tests place the scan position with behind() and call a collector
// directly.
class Collect : public StmtFixture {};

TEST_F(Collect, DdOperandsSortedWithCodesAndColumns) {
  jclfile *top = job({"//J JOB", "//DD1 DD DSN=A.B,DISP=SHR,", "//  UNIT=SYSDA  COMMENT"});
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_isDdOrOutput(top), 1);
  std::vector<Parm> p = parms(top->stmtParms);
  ASSERT_EQ(p.size(), 3u);
  // The records are sorted by name, not kept as written, so DISP comes before DSN. Each still
  // carries its place in the source: DSN starts in column 10, its eight characters including the
  // comma put DISP at 18, and UNIT is at column 5 of the continuation line. The trailing comment
  // is dropped.
  EXPECT_EQ(show(top->stmtParms), "DISP=SHR DSN=A.B UNIT=SYSDA");
  EXPECT_EQ(p[0].code, 16);
  EXPECT_EQ(p[1].code, 20);
  EXPECT_EQ(p[2].code, 54);
  EXPECT_EQ(p[0].column, 18);
  EXPECT_EQ(p[1].column, 10);
  EXPECT_EQ(p[2].column, 5);
  EXPECT_EQ(p[1].lineNo, 2u);
  EXPECT_EQ(p[2].lineNo, 3u);
  EXPECT_EQ(p[0].group, 0);
  EXPECT_EQ(data().size(), 0u);
}

TEST_F(Collect, PositionalOperandsTakeTheCodeOfTheirValue) {
  jclfile *top = job({"//J JOB", "//DD1 DD DUMMY,DSN=X"});
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_isDdOrOutput(top), 1);
  std::vector<Parm> p = parms(top->stmtParms);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].value, "DUMMY");
  // A positional operand has no keyword to look up, so its value is looked up instead, and DUMMY
  // gives 22.
  EXPECT_EQ(p[0].code, 22);
}

struct CaptureCase {
  const char *label;
  std::vector<std::string> lines;  // a JOB line, the DD statement, then what follows
  std::vector<Data> data;          // blockNo 0 stands for the block of this capture
  uint32_t lineNo;                 // the reader's line afterwards
  // A null pointer leaves the position unchecked, while an empty string demands that nothing is
  // left to scan.
  const char *current;             // the text at the scan position afterwards
};

// The third number of a data record is 1 for a line read from the input and 0 for a delimiter
// supplied by the capture. A supplied delimiter takes the line number the reader has reached, so
// with "$$" missing after four lines it is numbered 5. A delimiter of one's own turns off the rule
// that a statement ends the data, even for DD *, which is why "//B" is stored as data there. Text
// behind a delimiter is cut off.
const CaptureCase captureCases[] = {
    {"star, ended by the delimiter",
     {"//J JOB", "//DD1 DD *", "A", "/X", "/*", "//NEXT DD X"},
     {{0, 3, 1, "A"}, {0, 4, 1, "/X"}, {0, 5, 1, "/*"}}, 5, nullptr},
    {"star, ended by a statement",
     {"//J JOB", "//DD1 DD *", "A", "//NEXT DD X"},
     {{0, 3, 1, "A"}, {0, 4, 0, "/*"}}, 4, "//NEXT DD X"},
    {"DATA in star mode", {"//J JOB", "//DD1 DD DATA", "A", "/* END"}, {{0, 3, 1, "A"}, {0, 4, 1, "/*"}}, 4, nullptr},
    {"own delimiter",
     {"//J JOB", "//DD1 DD DATA,DLM=$$", "//X DATA", "/*", "$$ END", "//NEXT"},
     {{0, 3, 1, "//X DATA"}, {0, 4, 1, "/*"}, {0, 5, 1, "$$"}}, 5, nullptr},
    {"quoted star delimiter keeps star mode",
     {"//J JOB", "//DD1 DD DATA,DLM='/*'", "A", "//NEXT"},
     {{0, 3, 1, "A"}, {0, 4, 0, "/*"}}, 4, "//NEXT"},
    {"own delimiter missing",
     {"//J JOB", "//DD1 DD *,DLM=$$", "A", "//B"},
     {{0, 3, 1, "A"}, {0, 4, 1, "//B"}, {0, 5, 0, "$$"}}, 5, ""},
    {"statement at the end of the input", {"//J JOB", "//DD1 DD *"}, {{0, 3, 0, "/*"}}, 3, ""},
    // Further operands: no capture, and the line after the statement is still unread.
    {"no capture", {"//J JOB", "//DD1 DD *,DCB=BLKSIZE=80", "//NEXT DD X"}, {}, 2, nullptr},
    {"no capture of a keyword", {"//J JOB", "//DD1 DD DSN=DATA", "//NEXT DD X"}, {}, 2, nullptr},
};

TEST_F(Collect, Capture) {
  for (const CaptureCase &c : captureCases) {
    SCOPED_TRACE(c.label);
    // gtest sets up the fixture once for the whole test, so each row renews it by hand; otherwise
    // data() would still hold the captures of earlier rows.
    TearDown();
    SetUp();
    jclfile *top = job(c.lines);
    ASSERT_EQ(PREJCL_readLine(top, 1), 1);
    // Block numbers run on from earlier captures, so expectations are relative to the counter. If
    // it stands at 7, the rows' 0 becomes 8.
    uint32_t before = dataBlockNo;
    ASSERT_EQ(PREJCL_isDdOrOutput(top), 1);
    EXPECT_EQ(top->instreamPending, 0);
    std::vector<Data> want = c.data;
    for (Data &d : want) d.blockNo = static_cast<int32_t>(before + 1);
    EXPECT_EQ(data(), want);
    EXPECT_EQ(dataBlockNo, want.empty() ? before : before + 1);
    std::vector<Parm> p = parms(top->stmtParms);
    ASSERT_FALSE(p.empty());
    // The parameter record is tied to its data by the block number, and 0 means that it has none.
    EXPECT_EQ(p[0].dataNo, want.empty() ? 0u : before + 1);
    EXPECT_EQ(top->lineNo, c.lineNo);
    if (c.current != nullptr) {
      EXPECT_EQ(rest(top), c.current);
    }
  }
}

TEST_F(Collect, PositionalStarKeepsCodeMinusOne) {
  jclfile *top = job({"//J JOB", "//DD1 DD *", "/*"});
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_isDdOrOutput(top), 1);
  std::vector<Parm> p = parms(top->stmtParms);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].value, "*");
  // The asterisk is not a keyword, so the record keeps the -1 that the lookup gives for unknown
  // names.
  EXPECT_EQ(p[0].code, -1);
}

TEST_F(Collect, BlocksAreNumberedInTurnAndKeptInOrder) {
  jclfile *top = job({"//J JOB", "//A DD *", "A1", "A2", "/*", "//B DD *", "B1", "/*"});
  uint32_t before = dataBlockNo;
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_isDdOrOutput(top), 1);
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_isDdOrOutput(top), 1);
  int32_t a = static_cast<int32_t>(before + 1), b = static_cast<int32_t>(before + 2);
  EXPECT_EQ(data(), (std::vector<Data>{{a, 3, 1, "A1"}, {a, 4, 1, "A2"}, {a, 5, 1, "/*"}, {b, 7, 1, "B1"},
                                       {b, 8, 1, "/*"}}));
}

// A DD statement on the first line of its member is not followed by a capture.
TEST_F(Collect, NoCaptureOnTheFirstLine) {
  jclfile *top = job({"//DD1 DD *", "A"});
  ASSERT_EQ(PREJCL_isDdOrOutput(top), 1);
  EXPECT_EQ(data().size(), 0u);
  EXPECT_EQ(top->lineNo, 1u);
}

TEST_F(Collect, DdParmsPlaceholderAndGroup) {
  jclfile *top = job({"//J JOB", "//S.DD1 DD DSN=X,DISP=OLD"});
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  behind(top, "//S.DD1 DD ");
  // The group of every record is taken from ddConcat.
  top->ddConcat = 2;
  contnr *list = nullptr;
  CONTNR_new(&list, 16, sizeof(jclparm));
  PREJCL_collectDdParms(top, list);
  EXPECT_EQ(show(list), "DISP=OLD DSN=X");
  for (const Parm &p : parms(list)) EXPECT_EQ(p.group, 2);

  CONTNR_clear(list);
  behind(top, "//S.DD1 DD ");
  // With this flag set, the operands on the line are ignored and one placeholder is stored, in
  // group -1. The collector clears the flag, so it holds for a single call.
  top->emptyDd = 1;
  PREJCL_collectDdParms(top, list);
  EXPECT_EQ(top->emptyDd, 0);
  std::vector<Parm> p = parms(list);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].placeholder);
  EXPECT_EQ(p[0].group, -1);
  EXPECT_EQ(p[0].code, 0);

  // An operand field from column 72 on counts as none.
  CONTNR_clear(list);
  PREJCL_rewind(top);
  // From column 1, 71 steps lead to column 72. The flag is already 0 again, so the placeholder
  // here comes from the column alone.
  top->cur += 71;
  PREJCL_collectDdParms(top, list);
  EXPECT_EQ(show(list), "<placeholder>");
  CONTNR_free(list);
}

TEST_F(Collect, ExecProgramOperandsStayInWrittenOrder) {
  jclfile *top = job({"//S EXEC PGM=X,PARM='A,B',REGION=4M"});
  ASSERT_EQ(PREJCL_isExecPgm(top), 1);
  // The program itself is not an operand in the list, and the comma inside the quotes does not
  // split PARM.
  EXPECT_EQ(show(top->execParms), "PARM='A,B' REGION=4M");
  EXPECT_EQ(parms(top->execParms)[1].code, 41);
}

TEST_F(Collect, ExecProgramWithoutOperandsEmptiesTheList) {
  jclfile *top = job({"//S EXEC PGM=X,A=1", "//T EXEC PGM=Y"});
  ASSERT_EQ(PREJCL_isExecPgm(top), 1);
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_isExecPgm(top), 1);
  // The list must not keep A=1 from the step before.
  EXPECT_EQ(CONTNR_count(top->execParms), 0);
}

TEST_F(Collect, ExecProcedureOperandsSortedAndSubstituted) {
  jclfile *top = job({"//S EXEC MYPROC,B=2,A=&V..X"});
  define(top, "V", "VAL");
  behind(top, "//S EXEC MYPROC");
  PREJCL_collectExecProcParms(top);
  // The first dot after &V ends the symbol name and disappears, while the second stays, giving
  // VAL.X. The symbol has to be defined before the operands are collected.
  EXPECT_EQ(show(top->execParms), "A=VAL.X B=2");
}

TEST_F(Collect, ProcDefaultsWrittenInMarkedForm) {
  jclfile *top = job({"//P PROC A=1,B=DSN,", "//* NOTE", "//  C='X,", "//  Y'", "//S EXEC PGM=X"});
  behind(top, "//P PROC ");
  PREJCL_collectProcDefaults(top);
  // The comment line between the continuations is passed over and not written. The value of C is
  // kept as far as its own line goes, and the line with Y' is neither joined to it nor written.
  EXPECT_EQ(show(top->symbols), "A=1 B=DSN C='X,");
  std::vector<Parm> p = parms(top->symbols);
  EXPECT_EQ(p[1].code, 20);  // the code of the value DSN
  for (const Parm &q : p) EXPECT_EQ(q.group, 0);
  EXPECT_EQ(writtenText(), "//%% P PROC A=1,B=DSN,\n//%%   C='X,\n");
}

TEST_F(Collect, ProcDefaultsBeyondColumn71AreNone) {
  // Eight characters and 64 blanks put A=1 in column 73. The symbol defined beforehand shows that
  // the list is emptied even when no defaults are found.
  jclfile *top = job({"//P PROC" + std::string(64, ' ') + "A=1"});
  define(top, "OLD", "1");
  behind(top, "//P PROC" + std::string(64, ' '));
  PREJCL_collectProcDefaults(top);
  EXPECT_EQ(CONTNR_count(top->symbols), 0);
  EXPECT_EQ(writtenText(), "");
}

}  // namespace
