// The driver loop on whole small jobs: what each kind of line becomes in the expanded text,
// and the line map of unannounced data.
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using testutil::lines;

// Sends small jobs through the complete run and compares the expanded text, and in one test the
// line map, with what is expected. Each table row gives the source lines and the resulting lines,
// both without line ends. Every expected text closes with a "//" line that the run adds itself.
// The two tests after the table cover an in-stream procedure with its call, and the map positions
// when lines are inserted.
struct Case {
  const char *name;
  std::vector<std::string> job;
  std::vector<std::string> text;
};

TEST(Driver, WholeJobs) {
  const Case cases[] = {
      {"comments only", {"//* FIRST", "//* SECOND"}, {"//* FIRST", "//* SECOND", "//"}},
      {"comment not substituted", {"// SET A=X", "//* &A", "//S1 EXEC PGM=&A"}, {"//* &A", "//S1 EXEC PGM=X", "//"}},
      {"asterisks become a comment", {"**** BANNER", "//S1 EXEC PGM=X"}, {"//**** BANNER", "//S1 EXEC PGM=X", "//"}},
      {"unannounced data with delimiter",
       {"//S1 EXEC PGM=X", "DATA1", "DATA2", "/*", "//S2 EXEC PGM=Y"},
       {"//S1 EXEC PGM=X", "//SYSIN DD *", "DATA1", "DATA2", "/*", "//S2 EXEC PGM=Y", "//"}},
      {"data ended by a statement",
       {"//S1 EXEC PGM=X", "DATA1", "//S2 EXEC PGM=Y"},
       {"//S1 EXEC PGM=X", "//SYSIN DD *", "DATA1", "/*", "//S2 EXEC PGM=Y", "//"}},
      {"slash within data", {"//S1 EXEC PGM=X", "DATA1", "/X", "/*"}, {"//S1 EXEC PGM=X", "//SYSIN DD *", "DATA1", "/X", "/*", "//"}},
      {"member ends in data", {"//S1 EXEC PGM=X", "DATA1", "DATA2"}, {"//S1 EXEC PGM=X", "//SYSIN DD *", "DATA1", "DATA2", "//"}},
      {"empty line", {"//S1 EXEC PGM=X", "", "//S2 EXEC PGM=Y"}, {"//S1 EXEC PGM=X", "", "//S2 EXEC PGM=Y", "//"}},
      {"data after DD DSN",
       {"//S1 EXEC PGM=X", "//IN DD DSN=A", "DATA"},
       {"//S1 EXEC PGM=X", "//IN       DD   DSN=A", "//SYSIN DD *", "DATA", "//"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory and job for each row keep the files of one case out of the next.
    testutil::TempDir dir;
    testutil::Job job;
    job.files["JOB.jcl"] = lines(c.job);
    auto r = testutil::runJob(dir, job);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.plainText, lines(c.text));
    // The rows are compared in a form with plain newlines; the file itself must have CR LF at
    // every line end.
    EXPECT_EQ(r.text, testutil::crlf(r.plainText));
  }
}

TEST(Driver, InstreamProcedureIsLeftOutAndItsCallExpanded) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = lines({"//J JOB", "//P PROC", "//S EXEC PGM=INPROC", "// PEND", "//S1 EXEC P"});
  auto r = testutil::runJob(dir, job);
  EXPECT_EQ(r.result, 1);
  // A search from position 0 backwards can match only at the start, so this asks that the text
  // begins with the JOB line.
  EXPECT_EQ(r.plainText.rfind("//J JOB\n", 0), 0u) << r.plainText;
  EXPECT_EQ(r.plainText.find("PEND"), std::string::npos) << r.plainText;
  // The newline after P matters: without it, the step of the procedure, "EXEC PGM=INPROC", would
  // match too.
  EXPECT_EQ(r.plainText.find("EXEC P\n"), std::string::npos) << r.plainText;
  EXPECT_NE(r.plainText.find("PGM=INPROC"), std::string::npos) << r.plainText;
  EXPECT_EQ(r.plainText.substr(r.plainText.size() - 3), "//\n");
}

TEST(Driver, UnannouncedDataMap) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = lines({"//S1 EXEC PGM=X", "D1", "/*"});
  auto r = testutil::runJob(dir, job);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//S1 EXEC PGM=X", "//SYSIN DD *", "D1", "/*", "//"}));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "pos JOB.jcl src=1,2 text=1,3\n"
            "pos JOB.jcl src=1,3 text=1,4\n"
            "pos JOB.jcl src=1,4 text=1,6\n"
            "close JOB.jcl src=1,5 text=1,7\n");
}

}  // namespace
