// Whole runs of the typical job: JCLLIB through DSNDIR.MAP, SET, a catalogued procedure
// called with a parameter, and a step-qualified DD override; text and map compared whole.
#include "testutil.h"

namespace {

using testutil::Job;
using testutil::TempDir;

// Follows two substitutions and one merge. P=1 on the call beats the default P=0, giving PROG1; in
// &HLQ..DATA the first period ends the symbol name, giving PROD.DATA. The override replaces DSN of
// the procedure's IN statement and leaves its DISP.
TEST(TypicalRun, JcllibSetProcedureAndOverride) {
  TempDir dir;
  Job job;
  job.files["JOB.jcl"] = testutil::lines({
      "//JOB1 JOB (ACCT),'TYPICAL',CLASS=A",
      "//LIBS JCLLIB ORDER=(MY.PROCLIB)",
      "// SET HLQ=PROD",
      "//S1 EXEC MYPROC,P=1",
      "//STEP1.IN DD DSN=&HLQ..DATA",
  });
  // The procedure library is mapped by its full path, which is known only once the temporary
  // directory exists.
  job.files["base/DSNDIR.MAP"] = "[DSNMAP]\nMY.PROCLIB=" + (dir / "procs") + "\n";
  job.files["procs/MYPROC.jcl"] = testutil::lines({
      "//MYPROC PROC P=0",
      "//STEP1 EXEC PGM=PROG&P",
      "//IN DD DSN=OLD.DATA,DISP=SHR",
      "// PEND",
  });
  job.base = "base";
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, testutil::lines({
                             "//JOB1 JOB (ACCT),'TYPICAL',CLASS=A",
                             "//LIBS JCLLIB ORDER=(MY.PROCLIB)",
                             "//%% MYPROC PROC P=0",
                             "//STEP1    EXEC PGM=PROG1",
                             "//IN       DD   DISP=SHR,",
                             "//              DSN=PROD.DATA",
                             "//",
                         }));
  EXPECT_EQ(r.text, testutil::crlf(r.plainText));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "pos JOB.jcl src=1,2 text=1,2\n"
            "open procs/MYPROC.jcl src=1,1 text=1,3 member=MYPROC kind=63526 block=63710 mark=11041999\n"
            "pos procs/MYPROC.jcl src=1,1 text=3,3 mark=11041999\n"
            "pos procs/MYPROC.jcl src=1,2 text=1,4 mark=11041999\n"
            "pos JOB.jcl src=1,5 text=1,5\n"
            "pos procs/MYPROC.jcl src=22,3 text=17,5 mark=11041999\n"
            "pos JOB.jcl src=15,5 text=17,6\n"
            "pos JOB.jcl src=1,6 text=1,8\n"
            "close JOB.jcl src=1,7 text=1,9\n");
}

// An unresolved call does not fail the run: the EXEC statement stays in the text with its
// parameter, and the result is still 1.
TEST(TypicalRun, WithoutDsnDirMapTheLibraryIsNotSearched) {
  TempDir dir;
  Job job;
  job.files["JOB.jcl"] = testutil::lines({
      "//JOB1 JOB (ACCT),'TYPICAL',CLASS=A",
      "//LIBS JCLLIB ORDER=(MY.PROCLIB)",
      "//S1 EXEC MYPROC,P=1",
  });
  // The member does exist on disk, so only the lack of a mapping for MY.PROCLIB can keep it from
  // being found.
  job.files["procs/MYPROC.jcl"] = "//MYPROC PROC P=0\n//STEP1 EXEC PGM=PROG&P\n// PEND\n";
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, testutil::lines({
                             "//JOB1 JOB (ACCT),'TYPICAL',CLASS=A",
                             "//LIBS JCLLIB ORDER=(MY.PROCLIB)",
                             "//S1 EXEC MYPROC,P=1",
                             "//",
                         }));
  // The missing procedure leaves an opening record with its name and no path.
  EXPECT_NE(testutil::dumpMap(r.map, r.dir).find("open - src=1,1 text=1,3 member=MYPROC kind=63526 block=0\n"),
            std::string::npos)
      << testutil::dumpMap(r.map, r.dir);
}

TEST(TypicalRun, EmptyMemberGivesFinalLineAndThreeRecords) {
  TempDir dir;
  Job job;
  job.files["JOB.jcl"] = "";
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.text, "//\r\n");
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,2\n"
            "close JOB.jcl src=1,2 text=1,3\n");
}

TEST(TypicalRun, SingleExecLineGivesFourRecords) {
  TempDir dir;
  Job job;
  job.files["JOB.jcl"] = "//A EXEC PGM=X\n";
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, "//A EXEC PGM=X\n//\n");
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "pos JOB.jcl src=1,2 text=1,3\n"
            "close JOB.jcl src=1,3 text=1,4\n");
}

}  // namespace
