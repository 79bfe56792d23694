// Whole runs under the system-rules setting whose text must be valid JCL: long statements
// continued at column 71, null statements written as comments but the last, the calling
// EXEC and the PROC statement kept as comments, the caller's comment lines after the
// expansion, data lines kept as they are; the text and the line map compared byte for byte.
#include <string>

#include "testutil.h"

namespace {

using testutil::lines;

TEST(SystemRulesText, ValidJclAndItsLineMap) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["procs/P.jcl"] = lines({"//P PROC", "//S1 EXEC PGM=X", "//IN DD DSN=A,DISP=SHR", "//", "// PEND"});
  job.files["JOB.jcl"] = lines({
      "//J JOB",
      "//C EXEC P",
      "//* AFTER CALL",
      "//S1.IN DD DSN=B",
      "//",
      "//S2 EXEC PGM=Y,PARM='ONE,TWO,THREE,FOUR,FIVE,SIX,SEVEN,EIGHT,NINE,TEN,ELEVEN,TWELVE'",
      "//D DD DATA,DLM=$$",
      "//DATA LINE THAT LOOKS LIKE A STATEMENT, LONGER THAN SEVENTY-ONE COLUMNS, KEPT",
      "$$",
      "//S3 EXEC PGM=Z,COND=(4,LT),REGION=4M,TIME=2,ACCT=ABC,ADDRSPC=REAL,DPRTY=(1,2)   NOTE",
      "//S4 EXEC PGM=Z,REGION=4M                                              SEQ00001",
  });
  job.libs = {"procs"};
  job.settings = {{kSettingSystemRules, 1}};
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({
                             "//J JOB",
                             "//*%% C EXEC P",
                             "//S1       EXEC PGM=X",
                             "//IN       DD   DISP=SHR,",
                             "//              DSN=B",
                             "//*%% //",
                             "//* AFTER CALL",
                             "//*%% //",
                             "//S2 EXEC PGM=Y,",
                             "//             PARM='ONE,TWO,THREE,FOUR,FIVE,SIX,SEVEN,EIGHT,NINE,TEN,E",
                             "//             LEVEN,TWELVE'",
                             "//D        DD   DATA,",
                             "//              DLM=$$",
                             "//DATA LINE THAT LOOKS LIKE A STATEMENT, LONGER THAN SEVENTY-ONE COLUMNS, KEPT",
                             "$$",
                             "//S3 EXEC PGM=Z,COND=(4,LT),REGION=4M,TIME=2,ACCT=ABC,ADDRSPC=REAL,",
                             "//             DPRTY=(1,2)   NOTE",
                             "//S4 EXEC PGM=Z,REGION=4M",
                             "//",
                         }));
  // Every record where its text came from: the continuation lines of S2 and S3 have records
  // of their own, at the source columns their text was read from.
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir + "/"), lines({
                "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0",
                "pos JOB.jcl src=1,1 text=1,1",
                "open procs/P.jcl src=1,1 text=1,2 member=P kind=63526 block=63710",
                "pos JOB.jcl src=1,2 text=1,2",
                "pos JOB.jcl src=3,2 text=7,2",
                "pos procs/P.jcl src=1,2 text=1,3",
                "pos JOB.jcl src=1,4 text=1,4",
                "pos procs/P.jcl src=15,3 text=17,4",
                "pos JOB.jcl src=12,4 text=17,5",
                "pos procs/P.jcl src=1,4 text=1,6",
                "pos JOB.jcl src=1,3 text=1,7",
                "pos JOB.jcl src=1,5 text=1,8",
                "pos JOB.jcl src=1,6 text=1,9",
                "pos JOB.jcl src=17,6 text=16,10",
                "pos JOB.jcl src=73,6 text=16,11",
                "pos JOB.jcl src=1,7 text=1,12",
                "pos JOB.jcl src=8,7 text=17,12",
                "pos JOB.jcl src=13,7 text=17,13",
                "pos JOB.jcl src=1,8 text=1,14",
                "pos JOB.jcl src=1,9 text=1,15",
                "pos JOB.jcl src=1,10 text=1,16",
                "pos JOB.jcl src=68,10 text=16,17",
                "pos JOB.jcl src=1,11 text=1,18",
                "pos JOB.jcl src=1,12 text=1,20",
                "close JOB.jcl src=1,13 text=1,21",
            }));
}

}  // namespace
