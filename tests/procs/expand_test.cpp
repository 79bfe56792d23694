// Whole runs that expand procedure calls: steps rewritten, the caller's DD statements merged,
// replacing, added or left over, in-stream procedures, nesting, SET inside a procedure, and
// the in-stream data of overridden statements.  Texts compared byte for byte.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::lines;

// One job with its catalogued procedures, held as plain lines: run() turns them into files and the
// Text test compares the output with the expected lines. The name doubles as the googletest suffix
// of the case, so it has to be unique within kCases and made of letters, digits and underscores.
struct ExpandCase {
  const char *name;
  std::vector<std::string> job;
  // The key is the bare member name, as EXEC gives it: run() makes procs/PX.jcl out of "PX", so a
  // key must carry neither directory nor extension. An empty map suits a job that calls nothing,
  // as in QualifiedDdInTheJob.
  std::map<std::string, std::vector<std::string>> procs;  // catalogued, in the directory "procs"
  std::vector<std::string> expected;
};
// googletest finds this overload by argument-dependent lookup and uses it to print the parameter.
// Without it a failure would show the struct as raw bytes. It must stay in the namespace of
// ExpandCase to be found.
void PrintTo(const ExpandCase &c, std::ostream *os) { *os << c.name; }

// Lays out the directory for one run: the job as JOB.jcl, its procedures below procs, and procs as
// the one library to search. It reads neither the name nor the expected text, so the StepMap tests
// and the default-search test pass cases with both left empty and check the result themselves.
testutil::RunResult run(const testutil::TempDir &dir, const ExpandCase &c) {
  testutil::Job job;
  job.files["JOB.jcl"] = lines(c.job);
  for (const auto &[name, body] : c.procs) job.files["procs/" + name + ".jcl"] = lines(body);
  job.libs = {"procs"};
  return testutil::runJob(dir, job);
}

class Expand : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(Expand, Text) {
  testutil::TempDir dir;
  auto r = run(dir, GetParam());
  // Stops the case here when the run does not return 1, so that the text comparisons below are
  // made on a completed run.
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines(GetParam().expected));
  // The plain text has just been compared, so a failure here alone points at the line ends rather
  // than at the content.
  EXPECT_EQ(r.text, testutil::crlf(r.plainText));
}

const std::vector<std::string> kPlainProc = {
    "//PLAIN PROC",
    "//S1 EXEC PGM=X",
    "//IN DD DSN=A,DISP=SHR",
    "//OUT DD SYSOUT=A",
    "// PEND",
};

// A step whose statements repeat a label and concatenate data sets, and a second step.
const std::vector<std::string> kMixedProc = {
    "//PQ PROC",
    "//S1 EXEC PGM=X",
    "//A DD DSN=A1,DISP=SHR",
    "//B DD DSN=B1,DISP=SHR",
    "//C DD DSN=C1,DISP=SHR",
    "//  DD DSN=C2,DISP=SHR",
    "//D DD DSN=D1,DISP=SHR",
    "//B DD DSN=B2,DISP=SHR",
    "//S2 EXEC PGM=Y",
    "//A DD DSN=A3",
    "// PEND",
};

const ExpandCase kCases[] = {
    {"StepOperandsOnePerLine",
     {"//J JOB", "//C EXEC PX"},
     {{"PX", {"//PX PROC", "//STEP1 EXEC PGM=IEFBR14,REGION=4M,PARM='A'", "// PEND"}}},
     {"//J JOB", "//STEP1    EXEC PGM=IEFBR14,", "//              REGION=4M,", "//              PARM='A'", "//"}},
    {"ProgramWrittenAsPgmAndEmptyValue",
     {"//C EXEC PX"},
     {{"PX", {"//PX PROC", "//S1 EXEC PROGRAM=X", "//S2 EXEC PGM=Y,COND,REGION=", "// PEND"}}},
     {"//S1       EXEC PGM=X", "//S2       EXEC PGM=Y,", "//              COND,", "//              REGION=", "//"}},
    // A compile-link-go procedure: the go step runs the module of a backward reference; a
    // symbol that nothing defines stays, its delimiting period dropped.
    {"BackwardReferenceProgramAndUndefinedSymbolKept",
     {"//C EXEC PGO,SRC=HELLO"},
     {{"PGO",
       {"//PGO PROC SRC=X", "//LKED EXEC PGM=IEWL", "//SYSLMOD DD DSN=&SYSUID..LOAD(&SRC),DISP=SHR",
        "//GO EXEC PGM=*.LKED.SYSLMOD,REGION=0M", "//SYSPRINT DD SYSOUT=*", "// PEND"}}},
     {"//%% PGO PROC SRC=X", "//LKED     EXEC PGM=IEWL", "//SYSLMOD  DD   DISP=SHR,",
      "//              DSN=&SYSUID..LOAD(HELLO)", "//GO       EXEC PGM=*.LKED.SYSLMOD,",
      "//              REGION=0M", "//SYSPRINT DD   SYSOUT=*", "//"}},
    {"OverrideMergedDsnLastDummyDropped",
     {"//J JOB", "//C EXEC P1", "//S1.IN DD DSN=MY.DATA"},
     {{"P1", {"//P1 PROC", "//S1 EXEC PGM=X", "//IN DD DUMMY,DCB=(RECFM=FB)", "//OUT DD SYSOUT=A", "// PEND"}}},
     {"//J JOB", "//S1       EXEC PGM=X", "//IN       DD   DCB=(RECFM=FB),", "//              DSN=MY.DATA",
      "//OUT      DD   SYSOUT=A", "//"}},
    {"ProcedureDataDlmFirst",
     {"//C EXEC P2"},
     {{"P2",
       {"//P2 PROC", "//S1 EXEC PGM=X", "//IN DD *,DLM=$$", "LINE1", "//LINE2", "LINE3", "$$", "//OUT DD SYSOUT=A",
        "// PEND"}}},
     {"//S1       EXEC PGM=X", "//IN       DD   DLM=$$,", "//              *", "LINE1", "//LINE2", "LINE3", "$$",
      "//OUT      DD   SYSOUT=A", "//"}},
    {"OverrideDummyAndInstreamReplaceWhole",
     {"//J JOB", "//C EXEC P3", "//S1.IN DD DUMMY", "//S1.SYSIN DD *", "CARD1", "/*", "//NEXT EXEC PGM=Y"},
     {{"P3", {"//P3 PROC", "//S1 EXEC PGM=X", "//IN DD DSN=A,DISP=SHR", "//SYSIN DD DSN=CARDS,DISP=SHR", "// PEND"}}},
     {"//J JOB", "//S1       EXEC PGM=X", "//IN       DD   DUMMY", "//SYSIN    DD   *", "CARD1", "/*",
      "//NEXT EXEC PGM=Y", "//"}},
    {"EmptyOverrideChangesNothing",
     {"//C EXEC PLAIN", "//S1.IN DD"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=A", "//OUT      DD   SYSOUT=A", "//"}},
    {"SecondEmptyOverrideChangesNothing",
     {"//C EXEC PLAIN", "//S1.IN DD DSN=X", "//S1.OUT DD"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=X", "//OUT      DD   SYSOUT=A", "//"}},
    // A comment line behind null statements is written like the others, not passed over.
    {"CommentsAndNullStatementsBeforeOverrides",
     {"//C EXEC PLAIN", "//* C1", "//", "//* C2", "//S1.IN DD DSN=X"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//* C1", "//", "//* C2", "//IN       DD   DISP=SHR,", "//              DSN=X",
      "//OUT      DD   SYSOUT=A", "//"}},
    {"ConcatenationMembersAndAddedStatement",
     {"//J JOB", "//C EXEC P4", "//S1.LIB DD DSN=X.LIB", "//       DD DSN=Y.LIB", "//       DD DSN=Z.LIB",
      "//S1.NEW DD DSN=NEW.DATA"},
     {{"P4",
       {"//P4 PROC", "//S1 EXEC PGM=X", "//LIB DD DSN=A.LIB,DISP=SHR", "//    DD DSN=B.LIB,DISP=SHR",
        "//OUT DD SYSOUT=A", "// PEND"}}},
     {"//J JOB", "//S1       EXEC PGM=X", "//LIB      DD   DISP=SHR,", "//              DSN=X.LIB",
      "//         DD   DISP=SHR,", "//              DSN=Y.LIB", "//         DD   DSN=Z.LIB", "//OUT      DD   SYSOUT=A",
      "//NEW      DD   DSN=NEW.DATA", "//"}},
    {"AddedConcatenationMembersBehindLastStatement",
     {"//C EXEC PLAIN", "//S1.OUT DD SYSOUT=B", "//       DD DSN=MORE"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=A", "//OUT      DD   SYSOUT=B",
      "//         DD   DSN=MORE", "//"}},
    // A statement that names an overridden DD again has no statement left to override: it
    // is added after the step's statements, with the unnamed statements behind it as its own
    // members, whether the overridden statement is followed by others or is the last.
    {"NameOverriddenAgainIsAddedWithItsMembers",
     {"//C EXEC PLAIN", "//S1.IN DD DSN=C.D", "//S1.IN DD DSN=E.F", "//       DD DSN=G.H"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=C.D", "//OUT      DD   SYSOUT=A",
      "//IN       DD   DSN=E.F", "//         DD   DSN=G.H", "//"}},
    {"LastStatementOverriddenAgainIsAdded",
     {"//C EXEC PLAIN", "//S1.OUT DD SYSOUT=B", "//S1.OUT DD DSN=E.F", "//       DD DSN=G.H"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=A", "//OUT      DD   SYSOUT=B",
      "//OUT      DD   DSN=E.F", "//         DD   DSN=G.H", "//"}},
    {"StepsTakeTheirOwnRunsAndLeftoversFollow",
     {"//J JOB", "//C EXEC P5", "//S2.OUT DD SYSOUT=B", "//S1.IN DD DSN=X", "//S9.X DD DSN=Y", "//NEXT EXEC PGM=Z"},
     {{"P5", {"//P5 PROC", "//S1 EXEC PGM=X", "//IN DD DSN=A", "//S2 EXEC PGM=Y", "//OUT DD SYSOUT=A", "// PEND"}}},
     {"//J JOB", "//S1       EXEC PGM=X", "//IN       DD   DSN=A", "//S2       EXEC PGM=Y", "//OUT      DD   SYSOUT=B",
      "//IN       DD   DSN=X", "//X        DD   DSN=Y", "//NEXT EXEC PGM=Z", "//"}},
    {"LeftoverWithItsData",
     {"//C EXEC PLAIN", "//S9.X DD *", "DATA1", "/*", "//NEXT EXEC PGM=Z"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=A", "//OUT      DD   SYSOUT=A",
      "//X        DD   *", "DATA1", "/*", "//NEXT EXEC PGM=Z", "//"}},
    {"UnqualifiedOverrideTakenByFirstStepWithDd",
     {"//C EXEC PU", "//IN DD DSN=NEW"},
     {{"PU", {"//PU PROC", "//S0 EXEC PGM=A", "//S1 EXEC PGM=B", "//IN DD DSN=OLD", "// PEND"}}},
     {"//S0       EXEC PGM=A", "//S1       EXEC PGM=B", "//IN       DD   DSN=NEW", "//"}},
    {"CommentsMetByCollectionWrittenBeforeFirstDd",
     {"//C EXEC PLAIN", "//* FIRST", "//S1.IN DD DSN=X", "//* SECOND", "//S1.OUT DD DSN=Y"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//* FIRST", "//* SECOND", "//IN       DD   DISP=SHR,", "//              DSN=X",
      "//OUT      DD   SYSOUT=A,", "//              DSN=Y", "//"}},
    {"OutputStatementOverridden",
     {"//C EXEC PO", "//S1.O1 DD SYSOUT=B"},
     {{"PO", {"//PO PROC", "//S1 EXEC PGM=X", "//O1 OUTPUT CLASS=A", "// PEND"}}},
     {"//S1       EXEC PGM=X", "//O1       DD   CLASS=A,", "//              SYSOUT=B", "//"}},
    {"ParametersReplaceDefaults",
     {"//C EXEC PD,A=2,B='X Y',D=('A','B')"},
     {{"PD", {"//PD PROC A=1,C=3", "//  NOTE [&A] [&B] [&C] [&D]", "//S1 EXEC PGM=P&A,PARM='&B'", "// PEND"}}},
     {"//%% PD PROC A=1,C=3", "//  NOTE [2] [X Y] [3] ['A','B']", "//S1       EXEC PGM=P2,", "//              PARM='X Y'",
      "//"}},
    {"OutermostCallWins",
     {"//C EXEC N1,A=1"},
     {{"N1", {"//N1 PROC A=0", "//  NOTE N1 [&A]", "//X EXEC N2,A=2", "//  NOTE N1 AGAIN", "// PEND"}},
      {"N2", {"//N2 PROC", "//  NOTE N2 [&A]", "// PEND"}}},
     {"//%% N1 PROC A=0", "//  NOTE N1 [1]", "//  NOTE N2 [1]", "//  NOTE N1 AGAIN", "//"}},
    {"NestedCallOverridesTheInnerStep",
     {"//C EXEC N1"},
     {{"N1", {"//N1 PROC", "//X EXEC N2", "//S1.IN DD DSN=FROM.N1", "//S1.NEW DD DSN=ADDED", "// PEND"}},
      {"N2", {"//N2 PROC", "//S1 EXEC PGM=X", "//IN DD DSN=A,DISP=SHR", "// PEND"}}},
     {"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=FROM.N1",
      "//NEW      DD   DSN=ADDED", "//"}},
    {"TwoCallsInARow",
     {"//C1 EXEC PLAIN", "//S1.IN DD DSN=X", "//S1.NEW DD DSN=N1", "//C2 EXEC PLAIN", "//S1.OUT DD SYSOUT=C"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=X", "//OUT      DD   SYSOUT=A",
      "//NEW      DD   DSN=N1", "//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=A",
      "//OUT      DD   SYSOUT=C", "//"}},
    {"SetInsideProcedure",
     {"//C EXEC PS"},
     {{"PS", {"//PS PROC", "// SET V=HELLO", "//  NOTE [&V]", "// PEND"}}},
     {"//  NOTE [HELLO]", "//"}},
    {"ProcedureWithoutPend",
     {"//C EXEC PN", "//NEXT EXEC PGM=Y"},
     {{"PN", {"//PN PROC", "//S1 EXEC PGM=X", "//IN DD DSN=A"}}},
     {"//S1       EXEC PGM=X", "//IN       DD   DSN=A", "//NEXT EXEC PGM=Y", "//"}},
    {"MissingNestedProcedureCopiedWithItsDdLines",
     {"//C EXEC PM,V=1"},
     {{"PM", {"//PM PROC", "//X EXEC NOSUCH,A=&V", "//IN DD DSN=A", "//S1 EXEC PGM=X", "// PEND"}}},
     {"//X EXEC NOSUCH,A=1", "//IN DD DSN=A", "//S1       EXEC PGM=X", "//"}},
    {"QualifiedDdInTheJob",
     {"//S EXEC PGM=A", "//S.IN DD DSN=B", "//S.OUT DD"},
     {},
     {"//S EXEC PGM=A", "//S.IN     DD   DSN=B", "//S.OUT    DD   ", "//"}},
    // An override that adds operands to a DD * statement keeps the statement's data.
    {"AddedOperandsKeepProcedureData",
     {"//C EXEC PI", "//S1.IN DD DCB=BLKSIZE=80"},
     {{"PI", {"//PI PROC", "//S1 EXEC PGM=X", "//IN DD *", "DATA1", "DATA2", "/*", "//OUT DD SYSOUT=A", "// PEND"}}},
     {"//S1       EXEC PGM=X", "//IN       DD   *,", "//              DCB=BLKSIZE=80", "DATA1", "DATA2", "/*",
      "//OUT      DD   SYSOUT=A", "//"}},
    {"AddedOperandsKeepDelimitedData",
     {"//C EXEC PI", "//S1.IN DD DCB=BLKSIZE=80"},
     {{"PI", {"//PI PROC", "//S1 EXEC PGM=X", "//IN DD *,DLM=$$", "DATA1", "$$", "//OUT DD SYSOUT=A", "// PEND"}}},
     {"//S1       EXEC PGM=X", "//IN       DD   DLM=$$,", "//              *,", "//              DCB=BLKSIZE=80",
      "DATA1", "$$", "//OUT      DD   SYSOUT=A", "//"}},
    // Data ended by the next statement: that statement is still the procedure's next one.
    {"OverriddenDataEndedByStatement",
     {"//C EXEC PI", "//S1.IN DD DCB=BLKSIZE=80"},
     {{"PI", {"//PI PROC", "//S1 EXEC PGM=X", "//IN DD *", "DATA1", "//OUT DD SYSOUT=A", "// PEND"}}},
     {"//S1       EXEC PGM=X", "//IN       DD   *,", "//              DCB=BLKSIZE=80", "DATA1", "/*",
      "//OUT      DD   SYSOUT=A", "//"}},
    {"ReplacedDataEndedByStatement",
     {"//C EXEC PI", "//S1.IN DD DUMMY"},
     {{"PI", {"//PI PROC", "//S1 EXEC PGM=X", "//IN DD *", "DATA1", "//OUT DD SYSOUT=A", "// PEND"}}},
     {"//S1       EXEC PGM=X", "//IN       DD   DUMMY", "//OUT      DD   SYSOUT=A", "//"}},
    // Each override finds the first statement of its name, whatever the order of the
    // overrides; a repeated label keeps its own operands.
    {"OverridesInAnyOrderFindTheirStatements",
     {"//C EXEC PQ", "//S1.D DD DSN=OVER.D", "//S1.B DD DSN=OVER.B", "//S1.A DD DSN=OVER.A", "//S1.C DD DSN=OVER.C",
      "//     DD DSN=OVER.C2", "//     DD DSN=OVER.C3", "//S1.E DD DSN=ADDED.E", "//S2.A DD DSN=OVER.A3"},
     {{"PQ", kMixedProc}},
     {"//S1       EXEC PGM=X", "//A        DD   DISP=SHR,", "//              DSN=OVER.A", "//B        DD   DISP=SHR,",
      "//              DSN=OVER.B", "//C        DD   DISP=SHR,", "//              DSN=OVER.C",
      "//         DD   DISP=SHR,", "//              DSN=OVER.C2", "//         DD   DSN=OVER.C3",
      "//D        DD   DISP=SHR,", "//              DSN=OVER.D", "//B        DD   DISP=SHR,", "//              DSN=B2",
      "//E        DD   DSN=ADDED.E", "//S2       EXEC PGM=Y", "//A        DD   DSN=OVER.A3", "//"}},
    // A member the override leaves out stays; members it adds follow the statement's own,
    // and an added statement's members follow it.
    {"ConcatenationsKeepAndGainMembers",
     {"//C EXEC PQ", "//S1.C DD DSN=OVER.C", "//S1.D DD DSN=OVER.D", "//     DD DSN=MORE.D", "//S1.E DD DSN=ADDED.E",
      "//     DD DSN=MORE.E"},
     {{"PQ", kMixedProc}},
     {"//S1       EXEC PGM=X", "//A        DD   DISP=SHR,", "//              DSN=A1", "//B        DD   DISP=SHR,",
      "//              DSN=B1", "//C        DD   DISP=SHR,", "//              DSN=OVER.C",
      "//         DD   DISP=SHR,", "//              DSN=C2", "//D        DD   DISP=SHR,", "//              DSN=OVER.D",
      "//         DD   DSN=MORE.D", "//B        DD   DISP=SHR,", "//              DSN=B2", "//E        DD   DSN=ADDED.E",
      "//         DD   DSN=MORE.E", "//S2       EXEC PGM=Y", "//A        DD   DSN=A3", "//"}},
    // The data of the caller's statements is held until its step is written, each block
    // written once in its place, around the procedure's own data and after it.
    {"HeldDataOfManyStatementsWrittenInTurn",
     {"//C EXEC PID", "//S1.IN DD *", "OVER1", "/*", "//S1.X DD *", "ADDX", "//S1.Y DD DATA,DLM=$$", "ADDY",
      "//NOT A STATEMENT", "$$", "//S2.IN2 DD DCB=BLKSIZE=80", "//S2.Z DD *", "ADDZ", "//NEXT EXEC PGM=Z", "//IN DD *",
      "LAST"},
     {{"PID",
       {"//PID PROC", "//S1 EXEC PGM=X", "//IN DD *", "DATA1", "DATA2", "/*", "//OUT DD SYSOUT=A", "//S2 EXEC PGM=Y",
        "//IN2 DD *", "DATA3", "// PEND"}}},
     {"//S1       EXEC PGM=X", "//IN       DD   *", "OVER1", "/*", "//OUT      DD   SYSOUT=A", "//X        DD   *",
      "ADDX", "/*", "//Y        DD   DLM=$$,", "//              DATA", "ADDY", "//NOT A STATEMENT", "$$",
      "//S2       EXEC PGM=Y", "//IN2      DD   *,", "//              DCB=BLKSIZE=80", "DATA3", "/*",
      "//Z        DD   *", "ADDZ", "/*", "//NEXT EXEC PGM=Z", "//IN       DD   *", "LAST", "/*", "//"}},
    // The job ending while the collection copies its comment lines ends the collection: the
    // expansion completes and the run ends normally.
    {"CollectionAtEndOfJobEndsTheCollection",
     {"//C EXEC PLAIN", "//* LAST"},
     {{"PLAIN", kPlainProc}},
     {"//S1       EXEC PGM=X", "//* LAST", "//IN       DD   DISP=SHR,", "//              DSN=A",
      "//OUT      DD   SYSOUT=A", "//"}},
};

// The generator makes the case name the test's suffix, so one case can be picked with a filter
// such as Cases/Expand.Text/TwoCallsInARow. Without it googletest would number the cases, and
// inserting one would rename those behind it.
INSTANTIATE_TEST_SUITE_P(Cases, Expand, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExpandCase> &info) { return std::string(info.param.name); });

// A step with many caller statements finds and writes them as one with few: the cases of
// overrides, concatenations and added statements, each with nine more statements added to
// step S1 in front of its own, expand to their texts with those nine written at the step's
// end (a step's statements are looked up in an index once there are enough of them).
TEST(ManyOverrides, FoundAndWrittenAsFew) {
  const std::string kCased[] = {"OverridesInAnyOrderFindTheirStatements",
                                "ConcatenationsKeepAndGainMembers",
                                "ConcatenationMembersAndAddedStatement",
                                "NameOverriddenAgainIsAddedWithItsMembers",
                                "LastStatementOverriddenAgainIsAdded",
                                "HeldDataOfManyStatementsWrittenInTurn"};
  for (const std::string &name : kCased) {
    SCOPED_TRACE(name);
    const ExpandCase *found = nullptr;
    for (const ExpandCase &c : kCases)
      if (name == c.name) found = &c;
    ASSERT_NE(found, nullptr);
    ExpandCase padded = *found;
    auto call = std::find_if(padded.job.begin(), padded.job.end(),
                             [](const std::string &l) { return l.find(" EXEC ") != std::string::npos; });
    ASSERT_NE(call, padded.job.end());
    std::vector<std::string> pads;
    for (int i = 1; i <= 9; ++i) pads.push_back("//S1.PAD0" + std::to_string(i) + " DD DUMMY");
    padded.job.insert(call + 1, pads.begin(), pads.end());
    testutil::TempDir dir;
    auto r = run(dir, padded);
    ASSERT_EQ(r.result, 1);
    std::vector<std::string> text, added;
    std::istringstream in(r.plainText);
    for (std::string l; std::getline(in, l);) (l.rfind("//PAD0", 0) == 0 ? added : text).push_back(l);
    EXPECT_EQ(lines(text), lines(found->expected));
    ASSERT_EQ(added.size(), 9u);
    EXPECT_EQ(added.front(), "//PAD01    DD   DUMMY");
  }
}

// Differs from ExpandCase in letting a case choose the path of the job member and place further
// files anywhere in the directory, which the cases on in-stream definitions need.
struct InstreamCase {
  const char *name;
  const char *jobPath;  // relative path of the job member
  std::vector<std::string> job;
  // The keys are whole relative paths with extension, and the contents are raw text written as
  // given, not passed through lines(). A member therefore brings its own newlines, as
  // incs/DEFS.jcl does.
  std::map<std::string, std::string> files;
  std::vector<std::string> expected;
};
void PrintTo(const InstreamCase &c, std::ostream *os) { *os << c.name; }

class Instream : public ::testing::TestWithParam<InstreamCase> {};

// Runs a case with incs as its library instead of procs. The cases define their procedures in the
// job or in an included member, so a call is expanded from a definition met during the run and not
// from a catalogued member.
TEST_P(Instream, Text) {
  testutil::TempDir dir;
  testutil::Job job;
  // The same path serves as the member to run and, in the next statement, as the key of the file
  // to write, so the two cannot differ.
  job.job = GetParam().jobPath;
  job.files[job.job] = lines(GetParam().job);
  for (const auto &[path, content] : GetParam().files) job.files[path] = content;
  job.libs = {"incs"};
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines(GetParam().expected));
}

// A definition writes nothing where it stands; its text appears at the call. In the first case the
// //%% line, the step and its DD statement all come from EXEC MYPROC,A=2, which turns X&A into X2
// and, through S1.IN, DSN=A into DSN=B. Definitions count from the point where they are read: the
// call of LATER precedes its PROC, so it is copied unchanged, and the definition behind it still
// writes nothing.
const InstreamCase kInstream[] = {
    {"DefinitionNotWrittenCallExpanded",
     "JOB.jcl",
     {"//J JOB", "//MYPROC PROC A=1", "//S1 EXEC PGM=X&A", "//IN DD DSN=A", "// PEND", "//C EXEC MYPROC,A=2",
      "//S1.IN DD DSN=B"},
     {},
     {"//J JOB", "//%% MYPROC PROC A=1", "//S1       EXEC PGM=X2", "//IN       DD   DSN=B", "//"}},
    // The registry keeps the whole path of the defining member, blanks and all.
    {"MemberPathWithBlanks",
     "my jobs/JOB A.jcl",
     {"//MYPROC PROC", "//S1 EXEC PGM=X", "// PEND", "//C EXEC MYPROC"},
     {},
     {"//S1       EXEC PGM=X", "//"}},
    {"FirstOfTwoDefinitionsUsed",
     "JOB.jcl",
     {"//P PROC", "//  NOTE FIRST", "// PEND", "//P PROC", "//  NOTE SECOND", "// PEND", "//C EXEC P"},
     {},
     {"//  NOTE FIRST", "//"}},
    {"DefinedInIncludeMember",
     "JOB.jcl",
     {"// INCLUDE MEMBER=DEFS", "//C EXEC P"},
     {{"incs/DEFS.jcl", "//P PROC\n//  NOTE FROM DEFS\n// PEND"}},
     {"//  NOTE FROM DEFS", "//"}},
    {"CallBeforeDefinitionNotFound",
     "JOB.jcl",
     {"//C EXEC LATER", "//LATER PROC", "//  NOTE LATER", "// PEND"},
     {},
     {"//C EXEC LATER", "//"}},
};

// The prefix Cases may be used again because it is joined to the suite name, giving Cases/Instream
// beside Cases/Expand.
INSTANTIATE_TEST_SUITE_P(Cases, Instream, ::testing::ValuesIn(kInstream),
                         [](const ::testing::TestParamInfo<InstreamCase> &info) { return std::string(info.param.name); });

// A call opens the defining member at the PROC statement: the lines in front of it, an INCLUDE
// statement among them, are not read again (no further opening record of the INCLUDE member),
// and the procedure's defaults on a continuation line and its statements keep their lines, in
// the job member and in an INCLUDE member alike, at every call.
TEST(InstreamPlace, CallsOpenTheMemberAtThePROCStatement) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = lines({"//J JOB", "// INCLUDE MEMBER=SETS", "//S0 EXEC PGM=A", "//\tDD DSN=X",
                                "//LATE PROC A=1,", "//  B=2", "//S1 EXEC PGM=P&A&B", "// PEND",
                                "// INCLUDE MEMBER=DEFS", "//C1 EXEC LATE,A=3", "//C2 EXEC INC",
                                "//C3 EXEC LATE"});
  job.files["incs/SETS.jcl"] = lines({"// SET Q=1"});
  job.files["incs/DEFS.jcl"] = lines({"//* DEFINITIONS", "//INC PROC", "//S2 EXEC PGM=I", "// PEND"});
  job.libs = {"incs"};
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//J JOB", "//S0 EXEC PGM=A", "//         DD   DSN=X", "//* DEFINITIONS",
                                "//%% LATE PROC A=1,", "//%%   B=2", "//S1       EXEC PGM=P32",
                                "//S2       EXEC PGM=I", "//%% LATE PROC A=1,", "//%%   B=2",
                                "//S1       EXEC PGM=P12", "//"}));
  std::string map = testutil::dumpMap(r.map, dir.path());
  size_t openings = 0;
  for (size_t at = map.find("member=SETS"); at != std::string::npos; at = map.find("member=SETS", at + 1)) ++openings;
  EXPECT_EQ(openings, 1u) << map;
  for (const char *want : {"pos JOB.jcl src=1,5 text=3,5", "pos JOB.jcl src=1,7 text=1,7",
                           "pos incs/DEFS.jcl src=1,3 text=1,8", "pos JOB.jcl src=1,5 text=3,9",
                           "pos JOB.jcl src=1,7 text=1,11"})
    EXPECT_NE(map.find(want), std::string::npos) << want << "\n" << map;
}

// Procedures nest 15 deep; the sixteenth call is copied as it stands, without its PROC
// statement's lines and without a report of an internal fault.
TEST(Nesting, FifteenLevelsExpandTheSixteenthIsCopied) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = lines({"//C EXEC L1"});
  for (int k = 1; k <= 16; ++k) {
    std::string name = "L" + std::to_string(k);
    std::vector<std::string> body = {"//" + name + " PROC" + (k == 16 ? " P=1" : ""), "//  NOTE " + name};
    if (k < 16) body.push_back("//X EXEC L" + std::to_string(k + 1));
    body.push_back("// PEND");
    job.files["procs/" + name + ".jcl"] = lines(body);
  }
  job.libs = {"procs"};
  std::vector<std::string> expected;
  for (int k = 1; k <= 15; ++k) expected.push_back("//  NOTE L" + std::to_string(k));
  expected.push_back("//X EXEC L16");
  expected.push_back("//");
  long reports = SESSION_errorCount();
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines(expected));
  EXPECT_EQ(SESSION_errorCount(), reports);
}

// Each operand of a rewritten step is recorded where it begins, in column 17 of its line.
TEST(StepMap, OperandsRecordedInColumn17) {
  testutil::TempDir dir;
  ExpandCase c{"", {"//J JOB", "//C EXEC PX"}, {{"PX", {"//PX PROC", "//STEP1 EXEC PGM=IEFBR14,REGION=4M,PARM='A'", "// PEND"}}}, {}};
  auto r = run(dir, c);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "open procs/PX.jcl src=1,1 text=1,2 member=PX kind=63526 block=63710\n"
            "pos procs/PX.jcl src=1,2 text=1,2\n"
            "pos procs/PX.jcl src=26,2 text=17,3\n"
            "pos procs/PX.jcl src=36,2 text=17,4\n"
            "pos JOB.jcl src=1,3 text=1,6\n"
            "close JOB.jcl src=1,4 text=1,7\n");
}

// The merged statement: its head from the caller's line, each operand from where it stood.
TEST(StepMap, MergedOperandsRecordedAtTheirSources) {
  testutil::TempDir dir;
  ExpandCase c{"", {"//C EXEC PLAIN", "//S1.IN DD DSN=X"}, {{"PLAIN", kPlainProc}}, {}};
  auto r = run(dir, c);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=X",
                                "//OUT      DD   SYSOUT=A", "//"}));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "open procs/PLAIN.jcl src=1,1 text=1,1 member=PLAIN kind=63526 block=63710\n"
            "pos procs/PLAIN.jcl src=1,2 text=1,1\n"
            "pos JOB.jcl src=1,2 text=1,2\n"
            "pos procs/PLAIN.jcl src=15,3 text=17,2\n"
            "pos JOB.jcl src=12,2 text=17,3\n"
            "pos procs/PLAIN.jcl src=1,4 text=1,4\n"
            "pos procs/PLAIN.jcl src=10,4 text=17,4\n"
            "pos JOB.jcl src=1,3 text=1,6\n"
            "close JOB.jcl src=1,4 text=1,7\n");
}

// A DD name overridden again: the added statement's head is recorded at the caller's line
// that named it, every operand where it stood; the unnamed member's head, as every added
// member's, at the line the caller's reader stands on.
TEST(StepMap, NameOverriddenAgainRecordedAtItsLines) {
  testutil::TempDir dir;
  ExpandCase c{"", {"//C EXEC PLAIN", "//S1.IN DD DSN=C.D", "//S1.IN DD DSN=E.F", "// DD DSN=G.H"}, {{"PLAIN", kPlainProc}}, {}};
  auto r = run(dir, c);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=C.D",
                                "//OUT      DD   SYSOUT=A", "//IN       DD   DSN=E.F", "//         DD   DSN=G.H", "//"}));
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "open procs/PLAIN.jcl src=1,1 text=1,1 member=PLAIN kind=63526 block=63710\n"
            "pos procs/PLAIN.jcl src=1,2 text=1,1\n"
            "pos JOB.jcl src=1,2 text=1,2\n"
            "pos procs/PLAIN.jcl src=15,3 text=17,2\n"
            "pos JOB.jcl src=12,2 text=17,3\n"
            "pos procs/PLAIN.jcl src=1,4 text=1,4\n"
            "pos procs/PLAIN.jcl src=10,4 text=17,4\n"
            "pos JOB.jcl src=1,3 text=1,5\n"
            "pos JOB.jcl src=12,3 text=17,5\n"
            "pos JOB.jcl src=1,5 text=1,6\n"
            "pos JOB.jcl src=7,4 text=17,6\n"
            "pos JOB.jcl src=1,5 text=1,8\n"
            "close JOB.jcl src=1,6 text=1,9\n");
}

// A nested call of a procedure that is not found leaves its opening record without a path.
TEST(StepMap, MissingNestedProcedureRecorded) {
  testutil::TempDir dir;
  ExpandCase c{"", {"//C EXEC PM,V=1"}, {{"PM", {"//PM PROC", "//X EXEC NOSUCH,A=&V", "// PEND"}}}, {}};
  auto r = run(dir, c);
  ASSERT_EQ(r.result, 1);
  EXPECT_NE(testutil::dumpMap(r.map, r.dir).find("open - src=1,1 text=1,1 member=NOSUCH kind=63526 block=0\n"),
            std::string::npos)
      << testutil::dumpMap(r.map, r.dir);
}

// A procedure found in a JCLLIB library: the first library that holds it, its records marked.
TEST(Libraries, FirstLibraryWinsAndIsMarked) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = lines({"//LIBS JCLLIB ORDER=(LIB.ONE,LIB.TWO)", "//C EXEC CAT"});
  // Ties each data set name of the ORDER list to a real directory. The paths are built from the
  // temporary directory, so the file has to be composed at run time.
  job.files["base/DSNDIR.MAP"] = "[DSNMAP]\nLIB.ONE=" + (dir / "one") + "\nLIB.TWO=" + (dir / "two") + "\n";
  // Both libraries hold a member CAT and differ only in the NOTE text, so the output tells which
  // of them was read.
  job.files["one/CAT.jcl"] = lines({"//CAT PROC", "//  NOTE ONE", "// PEND"});
  job.files["two/CAT.jcl"] = lines({"//CAT PROC", "//  NOTE TWO", "// PEND"});
  // Names the directory that holds DSNDIR.MAP. No libs are set in this test, so the procedure is
  // reached through the JCLLIB order.
  job.base = "base";
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//LIBS JCLLIB ORDER=(LIB.ONE,LIB.TWO)", "//  NOTE ONE", "//"}));
  EXPECT_NE(testutil::dumpMap(r.map, r.dir).find("pos one/CAT.jcl src=1,2 text=1,2 mark=11041999\n"),
            std::string::npos)
      << testutil::dumpMap(r.map, r.dir);
}

// Each call finds its procedure along the search order as it stands at the call: a call
// behind a further JCLLIB statement finds the member of the library it adds, ahead of the
// default search, while repeated calls keep finding the same member (and its line-map mark).
TEST(Libraries, EachCallSearchesTheOrderAsItStandsThen) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = lines({"//C1 EXEC CAT", "//C2 EXEC CAT", "//LIBS JCLLIB ORDER=(LIB.TWO)", "//C3 EXEC CAT",
                                "//C4 EXEC CAT", "//MORE JCLLIB ORDER=(LIB.ONE)", "//C5 EXEC CAT"});
  job.files["base/DSNDIR.MAP"] = "[DSNMAP]\nLIB.ONE=" + (dir / "one") + "\nLIB.TWO=" + (dir / "two") + "\n";
  job.files["procs/CAT.jcl"] = lines({"//CAT PROC", "//  NOTE DEFAULT", "// PEND"});
  job.files["one/CAT.jcl"] = lines({"//CAT PROC", "//  NOTE ONE", "// PEND"});
  job.files["two/CAT.jcl"] = lines({"//CAT PROC", "//  NOTE TWO", "// PEND"});
  job.libs = {"procs"};
  job.base = "base";
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//  NOTE DEFAULT", "//  NOTE DEFAULT", "//LIBS JCLLIB ORDER=(LIB.TWO)", "//  NOTE TWO",
                                "//  NOTE TWO", "//MORE JCLLIB ORDER=(LIB.ONE)", "//  NOTE TWO", "//"}));
  std::string map = testutil::dumpMap(r.map, r.dir);
  for (int line : {4, 5, 7}) {
    std::string record = "pos two/CAT.jcl src=1,2 text=1," + std::to_string(line) + " mark=11041999\n";
    EXPECT_NE(map.find(record), std::string::npos) << record << map;
  }
  EXPECT_NE(map.find("pos procs/CAT.jcl src=1,2 text=1,2\n"), std::string::npos) << map;
}

// The counterpart of the test above: the procedure comes from the library list that run() sets,
// with no JCLLIB in the job. The entire dump is searched, so a mark on an opening record would
// fail the test as well as one on a position.
TEST(Libraries, DefaultSearchLeavesRecordsUnmarked) {
  testutil::TempDir dir;
  ExpandCase c{"", {"//C EXEC PS"}, {{"PS", {"//PS PROC", "//  NOTE [X]", "// PEND"}}}, {}};
  auto r = run(dir, c);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir).find("mark="), std::string::npos) << testutil::dumpMap(r.map, r.dir);
}

}  // namespace
