// Whole runs on small jobs modelled on real JCL whose run on the system is known: the two
// forms of one DD keyword, periods in and after references, the job ending behind its last
// procedure call, data behind a call, and where the line map says each text came from.
// Text and map are compared whole.
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::Job;
using testutil::lines;
using testutil::TempDir;

constexpr long kNullEndsMember = 65147;

// A catalogued procedure with one step of one DD statement.
const std::string kPlain = lines({"//PLAIN PROC", "//S1 EXEC PGM=X", "//IN DD DSN=A", "// PEND"});

testutil::RunResult run(const TempDir &dir, const std::vector<std::string> &job,
                        const std::map<std::string, std::string> &members = {{"procs/PLAIN.jcl", kPlain}},
                        const std::map<long, long> &settings = {}) {
  Job j;
  j.files = members;
  j.files["JOB.jcl"] = lines(job);
  j.libs = {"procs", "incs"};
  j.settings = settings;
  return testutil::runJob(dir, j);
}

// DSN and DSNAME (VOL and VOLUME) share a keyword code: in the DD merge the override's form
// replaces the procedure's other form, and is written with its own name.  Symbols merge by
// name: the default A=DSN (whose value has the code of DSN) stays beside B=DSNAME.
TEST(RealJcl, SameCodeKeywordsAreOneInTheDdMerge) {
  TempDir dir;
  auto r = run(dir,
               {"//J JOB", "//C EXEC COBOL,B=X", "//COBOL.STEPLIB DD DSN=IGY420.SIGYCOMP",
                "//COBOL.OUT DD VOL=SER=B2"},
               {{"procs/COBOL.jcl", lines({"//COBOL PROC A=DSN,B=DSNAME", "//COBOL EXEC PGM=IGYCRCTL,PARM='&A,&B'",
                                           "//STEPLIB DD DSNAME=IGY620.SIGYCOMP,DISP=SHR",
                                           "//OUT DD DSN=X,VOLUME=SER=A1,UNIT=SYSDA", "// PEND"})}});
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({
                             "//J JOB",
                             "//%% COBOL PROC A=DSN,B=DSNAME",
                             "//COBOL    EXEC PGM=IGYCRCTL,",
                             "//              PARM='DSN,X'",
                             "//STEPLIB  DD   DISP=SHR,",
                             "//              DSN=IGY420.SIGYCOMP",
                             "//OUT      DD   UNIT=SYSDA,",
                             "//              VOL=SER=B2,",
                             "//              DSN=X",
                             "//",
                         }));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "open procs/COBOL.jcl src=1,1 text=1,2 member=COBOL kind=63526 block=63710\n"
            "pos procs/COBOL.jcl src=1,1 text=3,2\n"
            "pos procs/COBOL.jcl src=1,2 text=1,3\n"
            "pos procs/COBOL.jcl src=27,2 text=17,4\n"
            "pos JOB.jcl src=1,3 text=1,5\n"
            "pos procs/COBOL.jcl src=37,3 text=17,5\n"
            "pos JOB.jcl src=20,3 text=17,6\n"
            "pos JOB.jcl src=1,4 text=1,7\n"
            "pos procs/COBOL.jcl src=30,4 text=17,7\n"
            "pos JOB.jcl src=16,4 text=17,8\n"
            "pos procs/COBOL.jcl src=10,4 text=17,9\n"
            "pos JOB.jcl src=1,5 text=1,11\n"
            "close JOB.jcl src=1,6 text=1,12\n");
}

// Only the period that ends a reference goes with it; periods elsewhere are copied as
// written, in written statements and in DD operands alike.  A reference that the scanner
// cannot resolve keeps its period, so that SYMBOLIC.INI, consulted when the operand is
// written, still sees where the name ends.
TEST(RealJcl, PeriodsAreCopiedUnlessTheyEndAReference) {
  TempDir dir;
  Job j;
  j.files["JOB.jcl"] = lines({
      "//J JOB",
      "// SET HLQ=PROD",
      "//S1 EXEC PGM=BPXBATCH,PARM='SH /u/app/../scripts/run.sh'",
      "//S2 EXEC PGM=X,PARM='&HLQ..DATA &HLQ.DATA &HLQ...X A..B'",
      "//OUT DD PATH='/u/../z'",
      "//LOAD DD DSN=&SYSUID..LOAD,DISP=SHR",
  });
  j.files["base/SYMBOLIC.INI"] = "[Symbolics]\nSYSUID=USER\n";
  j.base = "base";
  auto r = testutil::runJob(dir, j);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({
                             "//J JOB",
                             "//S1 EXEC PGM=BPXBATCH,PARM='SH /u/app/../scripts/run.sh'",
                             "//S2 EXEC PGM=X,PARM='PROD.DATA PRODDATA PROD..X A..B'",
                             "//OUT      DD   PATH='/u/../z'",
                             "//LOAD     DD   DISP=SHR,",
                             "//              DSN=USER.LOAD",
                             "//",
                         }));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "pos JOB.jcl src=1,3 text=1,2\n"
            "pos JOB.jcl src=1,4 text=1,3\n"
            "pos JOB.jcl src=1,5 text=1,4\n"
            "pos JOB.jcl src=10,5 text=17,4\n"
            "pos JOB.jcl src=1,6 text=1,5\n"
            "pos JOB.jcl src=29,6 text=17,5\n"
            "pos JOB.jcl src=11,6 text=17,6\n"
            "pos JOB.jcl src=1,7 text=1,8\n"
            "close JOB.jcl src=1,8 text=1,9\n");
}

// Comment lines or a null statement behind the last procedure call end the collection of
// the call's overrides: the expansion completes and the run ends with its final "//".
TEST(RealJcl, CommentsAfterTheLastCallEndTheRunNormally) {
  TempDir dir;
  auto r = run(dir, {"//J JOB", "//C EXEC PLAIN", "//* END OF JOB", "//"});
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//J JOB", "//S1       EXEC PGM=X", "//* END OF JOB", "//", "//IN       DD   DSN=A", "//"}));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "open procs/PLAIN.jcl src=1,1 text=1,2 member=PLAIN kind=63526 block=63710\n"
            "pos procs/PLAIN.jcl src=1,2 text=1,2\n"
            "pos JOB.jcl src=1,3 text=1,3\n"
            "pos JOB.jcl src=1,4 text=1,4\n"
            "pos procs/PLAIN.jcl src=1,3 text=1,5\n"
            "pos procs/PLAIN.jcl src=9,3 text=17,5\n"
            "pos JOB.jcl src=1,5 text=1,7\n"
            "close JOB.jcl src=1,6 text=1,8\n");
}

// Where a null statement ends the member's input, it ends it behind a call too: it is not
// written, nothing after it is read, and the final "//" record names its line.
TEST(RealJcl, NullStatementEndingTheInputAfterTheLastCall) {
  struct Case {
    const char *name;
    std::vector<std::string> job;
    std::vector<std::string> text;
  };
  const Case cases[] = {
      {"behind comments", {"//C EXEC PLAIN", "//* END", "//", "//LATER EXEC PGM=Y"},
       {"//S1       EXEC PGM=X", "//* END", "//IN       DD   DSN=A", "//"}},
      {"right behind the call", {"//C EXEC PLAIN", "//", "//LATER EXEC PGM=Y"},
       {"//S1       EXEC PGM=X", "//IN       DD   DSN=A", "//"}},
      {"behind an override", {"//C EXEC PLAIN", "//S1.IN DD DSN=B", "//", "//LATER EXEC PGM=Y"},
       {"//S1       EXEC PGM=X", "//IN       DD   DSN=B", "//"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto r = run(dir, c.job, {{"procs/PLAIN.jcl", kPlain}}, {{kNullEndsMember, 1}});
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.plainText, lines(c.text));
    ASSERT_GE(r.map.size(), 2u);
    // The final "//" record names the null statement's line, the closing record the next.
    const linemaprec &final = r.map[r.map.size() - 2];
    const linemaprec &closing = r.map.back();
    EXPECT_EQ(final.sourceLine, static_cast<int32_t>(c.job.size()) - 1);
    EXPECT_EQ(closing.sourceLine, static_cast<int32_t>(c.job.size()));
    EXPECT_EQ(final.textLine, static_cast<uint32_t>(c.text.size()) + 1);
  }
}

// Data behind a call and its overrides that no DD statement announced goes to a generated
// //SYSIN DD *, as behind any other statement; behind a DD * override it is still that
// statement's, and behind a DD DUMMY override it stays as written.
TEST(RealJcl, DataAfterACallIsToldApartAsAfterItsLastStatement) {
  struct Case {
    const char *name;
    std::vector<std::string> job;
    std::vector<std::string> text;
  };
  const Case cases[] = {
      {"behind an override", {"//C EXEC PLAIN", "//S1.IN DD DSN=B", "DATA1", "/*", "//NEXT EXEC PGM=Y"},
       {"//S1       EXEC PGM=X", "//IN       DD   DSN=B", "//SYSIN DD *", "DATA1", "/*", "//NEXT EXEC PGM=Y", "//"}},
      {"behind the call", {"//C EXEC PLAIN", "DATA1", "DATA2"},
       {"//S1       EXEC PGM=X", "//IN       DD   DSN=A", "//SYSIN DD *", "DATA1", "DATA2", "//"}},
      {"behind a leftover statement", {"//C EXEC PLAIN", "//S9.X DD DSN=Z", "DATA1", "//NEXT EXEC PGM=Y"},
       {"//S1       EXEC PGM=X", "//IN       DD   DSN=A", "//X        DD   DSN=Z", "//SYSIN DD *", "DATA1", "/*",
        "//NEXT EXEC PGM=Y", "//"}},
      {"behind a DD * override", {"//C EXEC PLAIN", "//S1.IN DD *", "D1", "/*", "D2"},
       {"//S1       EXEC PGM=X", "//IN       DD   *", "D1", "/*", "D2", "//"}},
      {"behind a DD DUMMY override", {"//C EXEC PLAIN", "//S1.IN DD DUMMY", "D1"},
       {"//S1       EXEC PGM=X", "//IN       DD   DUMMY", "D1", "//"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto r = run(dir, c.job);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.plainText, lines(c.text));
  }
}

TEST(RealJcl, DataAfterACallMap) {
  TempDir dir;
  auto r = run(dir, {"//C EXEC PLAIN", "//S1.IN DD DSN=B", "DATA1", "/*"});
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//S1       EXEC PGM=X", "//IN       DD   DSN=B", "//SYSIN DD *", "DATA1", "/*", "//"}));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "open procs/PLAIN.jcl src=1,1 text=1,1 member=PLAIN kind=63526 block=63710\n"
            "pos procs/PLAIN.jcl src=1,2 text=1,1\n"
            "pos JOB.jcl src=1,2 text=1,2\n"
            "pos JOB.jcl src=12,2 text=17,2\n"
            "pos JOB.jcl src=1,3 text=1,4\n"
            "pos JOB.jcl src=1,4 text=1,5\n"
            "pos JOB.jcl src=1,5 text=1,7\n"
            "close JOB.jcl src=1,6 text=1,8\n");
}

// Operands read from an INCLUDE member are recorded at their own lines of that member: in
// the job, in a caller's overrides, and in-stream data lines alike.
TEST(RealJcl, OperandsFromAnIncludeMemberAreMappedToIt) {
  TempDir dir;
  auto r = run(dir, {"//J JOB", "//S1 EXEC PGM=X", "// INCLUDE MEMBER=MEM", "//C EXEC PLAIN", "// INCLUDE MEMBER=OVR"},
               {{"procs/PLAIN.jcl", kPlain},
                {"incs/MEM.jcl", lines({"//DDX DD DSN=A.B,", "//   DISP=SHR", "//IN DD *", "D1"})},
                {"incs/OVR.jcl", lines({"//S1.IN DD DSN=B,", "//   DISP=OLD"})}});
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//J JOB", "//S1 EXEC PGM=X", "//DDX      DD   DISP=SHR,", "//              DSN=A.B",
                                "//IN       DD   *", "D1", "/*", "//S1       EXEC PGM=X", "//IN       DD   DISP=OLD,",
                                "//              DSN=B", "//"}));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "pos JOB.jcl src=1,2 text=1,2\n"
            "open incs/MEM.jcl src=1,1 text=1,3 member=MEM kind=63525 block=0\n"
            "pos incs/MEM.jcl src=1,1 text=1,3\n"
            "pos incs/MEM.jcl src=6,2 text=17,3\n"
            "pos incs/MEM.jcl src=10,1 text=17,4\n"
            "pos incs/MEM.jcl src=1,3 text=1,5\n"
            "pos incs/MEM.jcl src=9,3 text=17,5\n"
            "pos incs/MEM.jcl src=1,4 text=1,6\n"
            "pos JOB.jcl src=1,4 text=1,7\n"
            "open procs/PLAIN.jcl src=1,1 text=1,8 member=PLAIN kind=63526 block=63710\n"
            "open incs/OVR.jcl src=1,1 text=1,8 member=OVR kind=63525 block=0\n"
            "pos procs/PLAIN.jcl src=1,2 text=1,8\n"
            "pos incs/OVR.jcl src=1,1 text=1,9\n"
            "pos incs/OVR.jcl src=6,2 text=17,9\n"
            "pos incs/OVR.jcl src=12,1 text=17,10\n"
            "pos JOB.jcl src=1,6 text=1,12\n"
            "close JOB.jcl src=1,7 text=1,13\n");
}

// A PROC statement without defaults writes no text and records no position (no record names
// line 0); its opening record stays.  In-stream, catalogued, and called by itself.
TEST(RealJcl, ProcStatementWithoutDefaultsRecordsNoPosition) {
  TempDir dir;
  auto r = run(dir, {"//IN PROC", "//  NOTE INSTREAM", "// PEND", "//C1 EXEC IN", "//C2 EXEC PLAIN"});
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//  NOTE INSTREAM", "//S1       EXEC PGM=X", "//IN       DD   DSN=A", "//"}));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,2 text=1,1\n"
            "open procs/PLAIN.jcl src=1,1 text=1,2 member=PLAIN kind=63526 block=63710\n"
            "pos procs/PLAIN.jcl src=1,2 text=1,2\n"
            "pos procs/PLAIN.jcl src=1,3 text=1,3\n"
            "pos procs/PLAIN.jcl src=9,3 text=17,3\n"
            "pos JOB.jcl src=1,6 text=1,5\n"
            "close JOB.jcl src=1,7 text=1,6\n");
  for (const linemaprec &rec : r.map) EXPECT_GT(rec.sourceLine, 0) << testutil::dumpMap({rec}, r.dir);

  TempDir self;
  auto s = run(self, {"//C EXEC LOOP"}, {{"procs/LOOP.jcl", lines({"//LOOP PROC", "//X EXEC LOOP"})}});
  ASSERT_EQ(s.result, 1);
  for (const linemaprec &rec : s.map) EXPECT_GT(rec.sourceLine, 0) << testutil::dumpMap({rec}, s.dir);
}

}  // namespace
