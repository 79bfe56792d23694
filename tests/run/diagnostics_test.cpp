// The diagnostics a run hands to the view's handler: each kind at the member, line and
// column it concerns, members with the directories searched in the order the run searched
// them; a run with diagnostics writes the same text and map as one without a handler.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::Job;
using testutil::lines;
using testutil::TempDir;

// One run per case: the files are laid out in a directory of their own, the run searches libs, and
// the diagnostics must equal expected as a whole list, so one that is missing, extra or out of
// order fails the case.
struct Case {
  const char *what;
  std::map<std::string, std::string> files;  // JOB.jcl among them
  // Library directories in the order searched. Directories mapped from a JCLLIB statement come
  // before them, as in searched=base/procs,lib.
  std::vector<std::string> libs;
  // Directory holding DSNDIR.MAP, which maps the data set names of a JCLLIB statement to
  // directories; empty when a case needs no mapping.
  std::string base;
  // Each string is the kind, member:line:column and the name concerned, then found=, searched= or
  // unmapped= where they apply. Columns count from 1: in "//S1 EXEC NOPROC,A=1" ten characters
  // precede the name, giving 2:11. Column 0 stands for a whole line, and a diagnostic without a
  // name still ends in the blank after its position.
  std::vector<std::string> expected;  // testutil::RunResult::diagnostics
};

TEST(Diagnostics, EachKindAtItsPlace) {
  std::vector<Case> cases = {
      {"a procedure not found, at its call, with the search order",
       {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC NOPROC,A=1"})}, {"lib1/X.jcl", ""}, {"lib2/Y.jcl", ""}},
       {"lib1", "lib2"},
       "",
       {"member-not-found JOB.jcl:2:11 NOPROC searched=lib1,lib2"}},
      {"an INCLUDE member not found, JCLLIB libraries first, one without a directory named",
       {{"JOB.jcl", lines({"//J JOB", "//L JCLLIB ORDER=(MY.PROCS,NO.LIB)", "// INCLUDE MEMBER=NOINC"})},
        {"base/DSNDIR.MAP", "[DSNMAP]\nMY.PROCS=procs\n"},
        {"base/procs/X.jcl", ""},
        {"lib/X.jcl", ""}},
       {"lib"},
       "base",
       {"member-not-found JOB.jcl:3:19 NOINC searched=base/procs,lib unmapped=NO.LIB"}},
      {"a directory of the member's name is no plain file",
       {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC DIRPROC"})}, {"lib/DIRPROC/x", ""}},
       {"lib"},
       "",
       {"member-not-regular JOB.jcl:2:11 DIRPROC found=lib/DIRPROC searched=lib"}},
      {"a procedure member without a PROC statement",
       {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC NOHEAD"})}, {"lib/NOHEAD.jcl", lines({"//S EXEC PGM=A"})}},
       {"lib"},
       "",
       {"no-proc-statement JOB.jcl:2:11 NOHEAD found=lib/NOHEAD.jcl searched=lib"}},
      {"an INCLUDE member that includes itself reaches the depth bound once",
       {{"JOB.jcl", lines({"//J JOB", "// INCLUDE MEMBER=SELF"})},
        {"lib/SELF.jcl", lines({"//* ONE", "// INCLUDE MEMBER=SELF"})}},
       {"lib"},
       "",
       {"include-depth-bound lib/SELF.jcl:2:19 SELF found=lib/SELF.jcl searched=lib"}},
      {"a procedure that calls itself stops at the nesting bound",
       {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC LOOP"})},
        {"lib/LOOP.jcl", lines({"//LOOP PROC", "//S EXEC LOOP", "// PEND"})}},
       {"lib"},
       "",
       {"nesting-bound lib/LOOP.jcl:2:10 LOOP found=lib/LOOP.jcl searched=lib"}},
      {"symbols no definition gives, at the operand or the line",
       {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC PGM=A", "//DD1 DD DSN=&NODEF..X,", "//   DISP=SHR"})}},
       {},
       "",
       {"undefined-symbol JOB.jcl:3:10 NODEF"}},
      {"EXEC keywords of a call are taken as symbols",
       {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC P,PARM.ST='X',", "//  REGION=4M,A=1"})},
        {"lib/P.jcl", lines({"//P PROC A=0", "//ST EXEC PGM=X", "// PEND"})}},
       {"lib"},
       "",
       {"exec-keyword JOB.jcl:2:13 PARM.ST", "exec-keyword JOB.jcl:3:5 REGION"}},
      {"overrides naming no step of the procedure, or one behind it out of order",
       {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC P", "//NOSTEP.DD1 DD DSN=X", "//ST.DD2 DD DUMMY"})},
        {"lib/P.jcl", lines({"//P PROC", "//ST EXEC PGM=X", "//DD2 DD DSN=Y", "// PEND"})}},
       {"lib"},
       "",
       {"override-no-step JOB.jcl:3:3 NOSTEP.DD1", "override-no-step JOB.jcl:4:3 ST.DD2"}},
      {"carriage returns alone and zero bytes, once a member at the first line",
       {{"JOB.jcl", std::string("//J JOB\r//S1 EXEC PGM=A\r//D", 27) + '\0' + "B\n"}},
       {},
       "",
       {"carriage-return JOB.jcl:1:0 ", "zero-byte JOB.jcl:3:0 "}},
      {"names that can never be members'",
       {{"JOB.jcl", lines({"//J JOB", "// INCLUDE MEMBER=X(../JOB.jcl)"})}},
       {"lib"},
       "",
       {"bad-member-name JOB.jcl:2:19 ../JOB.jcl searched=lib"}},
      {"a whole job tells nothing",
       {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC P,A=1", "//ST.DD2 DD DUMMY"})},
        {"lib/P.jcl", lines({"//P PROC A=0", "//ST EXEC PGM=X,PARM=&A", "//DD2 DD DSN=Y", "// PEND"})}},
       {"lib"},
       "",
       {}},
  };
  for (const Case &c : cases) {
    TempDir dir;
    Job j;
    j.files = c.files;
    j.libs = c.libs;
    j.base = c.base;
    auto r = testutil::runJob(dir, j);
    // A diagnostic does not fail the run: even a missing member or a reached bound leaves the
    // result at 1. EXPECT rather than ASSERT lets the remaining cases run, and the case's text
    // tells which one failed.
    EXPECT_EQ(r.result, 1) << c.what;
    EXPECT_EQ(r.diagnostics, c.expected) << c.what;
  }
}

// With the system rules, qualified operands of a call that are not applied: one naming no
// step, PGM (a step's program cannot be overridden), a word that is no EXEC keyword; each at
// its operand, in the order coded.
TEST(Diagnostics, SystemRulesQualifiedOperandsNotApplied) {
  TempDir dir;
  Job j;
  // REGION.ST is the counterpart that is applied: an EXEC keyword for an existing step, so it must
  // not appear among the diagnostics. "//S1 EXEC P," is 12 characters long, so PGM.ST stands at
  // column 13, and TIME.NO follows nine characters later at 22.
  j.files = {{"JOB.jcl", lines({"//J JOB", "//S1 EXEC P,PGM.ST=Y,TIME.NO=5,", "//  FOO.ST=1,REGION.ST=2M"})},
             {"lib/P.jcl", lines({"//P PROC", "//ST EXEC PGM=X", "// PEND"})}};
  j.libs = {"lib"};
  // Without this setting such operands are taken as symbols and reported as exec-keyword instead.
  j.settings = {{kSettingSystemRules, 1}};
  auto r = testutil::runJob(dir, j);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.diagnostics, (std::vector<std::string>{"exec-not-applied JOB.jcl:2:13 PGM.ST",
                                                     "exec-no-step JOB.jcl:2:22 TIME.NO",
                                                     "exec-not-applied JOB.jcl:3:5 FOO.ST"}));
}

// A member found that cannot be read.
TEST(Diagnostics, MemberFoundButNotReadable) {
  // Permission bits do not stop root from reading, so the member would be read and no diagnostic
  // given.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  Job j;
  j.files = {{"JOB.jcl", lines({"//J JOB", "// INCLUDE MEMBER=LOCKED"})}, {"lib/LOCKED.jcl", "//* X\n"}};
  j.libs = {"lib"};
  // Written here and not left to runJob, since the mode has to be taken away before the run
  // starts.
  dir.write("lib/LOCKED.jcl", "//* X\n");
  ASSERT_EQ(chmod((dir / "lib/LOCKED.jcl").c_str(), 0), 0);
  // Taken out of the job so that runJob does not try to write the member that is now locked.
  j.files.erase("lib/LOCKED.jcl");
  auto r = testutil::runJob(dir, j);
  EXPECT_EQ(r.result, 1);
  // ASSERT, because the checks below index the first element.
  ASSERT_EQ(r.diagnostics.size(), 1u);
  // rfind with position 0 matches only at the start of the string, so this is a prefix test that
  // leaves the column open.
  EXPECT_EQ(r.diagnostics[0].rfind("member-not-readable JOB.jcl:2:", 0), 0u) << r.diagnostics[0];
  EXPECT_NE(r.diagnostics[0].find("found=lib/LOCKED.jcl"), std::string::npos) << r.diagnostics[0];
}

// The handler changes nothing of what the run writes.
TEST(Diagnostics, TextAndMapAreThoseOfARunWithoutHandler) {
  TempDir dir;
  std::string job = lines({"//J JOB", "//S1 EXEC NOPROC", "//S2 EXEC P,REGION=1M", "//X.DD1 DD DSN=&U"});
  dir.write("JOB.jcl", job);
  dir.write("lib/P.jcl", lines({"//P PROC", "//ST EXEC PGM=X", "// PEND"}));
  // No files are given: both runs read the members written above, from the same directory. Map
  // records carry the source path, so another directory would make the maps differ.
  Job j;
  j.libs = {"lib"};
  auto told = testutil::runJob(dir, j);
  // One each for NOPROC, REGION taken as a symbol, the missing step X and the undefined &U. The
  // count also shows that the handler was really at work in the run being compared.
  EXPECT_EQ(told.diagnostics.size(), 4u);
  dbview *view = DBVIEW_new();
  // Has to be the same library as in the first run, or P would not be expanded alike.
  DBVIEW_addSearchDir(view, (dir / "lib").c_str());
  // Names of their own, so that the first run's out.map is still there to compare with.
  std::string text = dir / "plain.jcl", map = dir / "plain.map";
  EXPECT_EQ(PREJCL_JCL(view, 1, (dir / "JOB.jcl").c_str(), text.c_str(), map.c_str()), 1);
  DBVIEW_free(view);
  EXPECT_EQ(testutil::readFile(text), told.text);
  EXPECT_EQ(testutil::readMap(map).size(), told.map.size());
  // Compares the raw bytes, which covers every field of the records; the count above only makes a
  // difference in length easier to see.
  EXPECT_EQ(testutil::readFile(map), testutil::readFile(dir / "out.map"));
}

}  // namespace
