// Whole runs of statements whose operand field is nothing but trailing blanks: the next
// statement must never be taken for a continuation of them.
#include "testutil.h"

namespace {

TEST(TrailingBlanks, EmptyOperandFieldDoesNotSwallowTheNextStatement) {
  struct Case {
    const char *name;
    std::string job;
    std::string expected;
  };
  const Case cases[] = {
      {"top DD with trailing blanks",
       testutil::lines({"//S1 EXEC PGM=X", "//DD1 DD   ", "//DD2 DD DSN=A"}),
       testutil::lines({"//S1 EXEC PGM=X", "//DD1      DD   ", "//DD2      DD   DSN=A", "//"})},
      {"step-qualified DD with trailing blanks",
       testutil::lines({"//S1 EXEC PGM=X", "//S1.DD1 DD  ", "//DD2 DD DSN=A"}),
       // The DD statements behind a step-qualified one keep its step qualifier.
       testutil::lines({"//S1 EXEC PGM=X", "//S1.DD1   DD   ", "//S1.DD2   DD   DSN=A", "//"})},
  };
  for (const auto &c : cases) {
    testutil::TempDir dir;
    testutil::Job job;
    job.files["JOB.jcl"] = c.job;
    auto r = testutil::runJob(dir, job);
    EXPECT_EQ(r.result, 1) << c.name;
    EXPECT_EQ(r.plainText, c.expected) << c.name;
  }
}

}  // namespace
