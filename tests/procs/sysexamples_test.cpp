// Whole runs under the system-rules setting on jobs shaped like the worked examples of
// overriding EXEC and DD parameters, nested procedures and their symbols: in-stream and
// catalogued procedures, a call in an INCLUDE member.  The text and the line map compared
// byte for byte.
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::lines;

// Each case is one complete expansion run kept as data: the members to write, the output text
// expected and the source map expected. One parameterised test body turns a case into a job, runs
// it and compares both results, and the table below supplies the cases, so a new situation needs a
// new table element and no new test code. Text and map describe the same run and must be changed
// together: a line added to the expected text shifts the text position of each map record behind
// it. The cases share no state.
struct ExampleCase {
  // Becomes the last part of the test's name as well as the label in failure messages, so it must
  // be non-null, unique in the table and made of letters, digits or underscores. The pointer
  // refers to a string literal, which stays valid however often the case is copied.
  const char *name;
  // The key is a path relative to the run's directory and the value holds the lines without line
  // ends. The directory part matters: a procedure must be under procs/ and an INCLUDE member under
  // inc/, the two directories the test gives as libraries, with the member name plus .jcl as file
  // name. An in-stream case needs JOB.jcl alone. The map orders its keys, so the order written in
  // the table has no effect.
  std::map<std::string, std::vector<std::string>> files;  // JOB.jcl, procs/..., inc/...
  // The whole output in order, not an extract. A call stays visible as a comment with "*%% " put
  // in behind its slashes, operands of expanded steps stand one to a line from column 17, and a
  // "//" line that the job does not contain closes the text. Statements of the job outside a call,
  // such as TAIL with its PARM, keep their operands on one line.
  std::vector<std::string> text;
  std::vector<std::string> map;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExampleCase. Without it a failure would show the raw bytes of the object, pointers included, in
// place of the case name.
void PrintTo(const ExampleCase &c, std::ostream *os) { *os << c.name; }

// Adds no members or set-up: GoogleTest builds a new object for each case, and everything a run
// needs is local to the test body. The name ties the body and the instantiation below together.
class SystemRulesExample : public ::testing::TestWithParam<ExampleCase> {};

// Builds the job from the case, runs it once and checks the result code first, then the text, then
// the map. Both comparisons use that single run, so a map record can be checked by hand against
// the text line it names.
TEST_P(SystemRulesExample, TextAndLineMap) {
  const ExampleCase &c = GetParam();
  testutil::TempDir dir;
  testutil::Job job;
  // The same helper joins the input lines here and the expected lines further down, so both sides
  // get their line ends by one rule.
  for (const auto &[path, body] : c.files) job.files[path] = lines(body);
  // Both directories are given for every case, even where the case puts no file in one or either
  // of them, as with the in-stream procedures.
  job.libs = {"procs", "inc"};
  // The outer braces are the list of settings, the inner ones a single pair of setting and value.
  job.settings = {{kSettingSystemRules, 1}};
  // The job must be complete before this call: files, libraries and settings are all input to the
  // run.
  auto r = testutil::runJob(dir, job);
  // Stops the case here when the run fails, since comparing its text and map would only add noise.
  // The two checks below are EXPECTs, so that a difference in the text does not hide one in the
  // map.
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines(c.text));
  // The run directory is passed with its trailing slash so that paths come out relative, as in
  // "procs/INNER.jcl"; the expected records then hold wherever the directory lies.
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir + "/"), lines(c.map));
}

const ExampleCase kExamples[] = {
    // A call that adds COND to one step, RD to every step and overrides RD on the third; DD
    // overrides that nullify VOL=SER and override UNIT and DISP, add a DD with in-stream
    // data, replace DISP whole, make a DD a dummy, and make a data set a sysout data set
    // whose DCB changes only the coded subparameters.
    {"OverridingExecAndDdParameters",
     {{"procs/PAYCYCLE.jcl",
       {"//PAYCYCLE PROC", "//UPDATE   EXEC PGM=PAYUPD", "//MASTER   DD   DSN=PAY.MASTER,DISP=(NEW,KEEP),UNIT=3390,",
        "//              VOL=SER=PV0001,SPACE=(TRK,(5,1))", "//MSGS     DD   SYSOUT=A",
        "//SORTWK   EXEC PGM=PAYSRT,TIME=(1,30)", "//WORK     DD   DSN=PAY.WORK,DISP=(OLD,DELETE)",
        "//REPORT   EXEC PGM=PAYRPT,RD=R", "//HISTORY  DD   DSN=PAY.OLD,DISP=SHR",
        "//PRINT    DD   DSN=PAY.REPORT,DISP=(NEW,CATLG),UNIT=SYSDA,",
        "//              SPACE=(CYL,(2,1)),DCB=(BLKSIZE=3120,LRECL=80,RECFM=FB)", "//         PEND"}},
      {"JOB.jcl",
       {"//WEEKLY   JOB  ACCT1,'PAYROLL'", "//RUNPAY   EXEC PAYCYCLE,COND.REPORT=(4,GT),RD=NC,RD.REPORT=RNC",
        "//UPDATE.MASTER DD UNIT=3390,VOL=SER=,DISP=(NEW,CATLG)", "//UPDATE.CARDS DD *", "RECORD ONE", "/*",
        "//SORTWK.WORK DD DISP=(OLD,KEEP)", "//REPORT.HISTORY DD DUMMY",
        "//REPORT.PRINT DD DCB=(LRECL=133,RECFM=FBA),SYSOUT=C", "//NEXT     EXEC PGM=AFTER"}}},
     {
         "//WEEKLY   JOB  ACCT1,'PAYROLL'",
         "//*%% RUNPAY   EXEC PAYCYCLE,COND.REPORT=(4,GT),RD=NC,RD.REPORT=RNC",
         "//UPDATE   EXEC PGM=PAYUPD,",
         "//              RD=NC",
         "//MASTER   DD   DISP=(NEW,CATLG),",
         "//              SPACE=(TRK,(5,1)),",
         "//              UNIT=3390,",
         "//              DSN=PAY.MASTER",
         "//MSGS     DD   SYSOUT=A",
         "//CARDS    DD   *",
         "RECORD ONE",
         "/*",
         "//SORTWK   EXEC PGM=PAYSRT,",
         "//              TIME=(1,30),",
         "//              RD=NC",
         "//WORK     DD   DISP=(OLD,KEEP),",
         "//              DSN=PAY.WORK",
         "//REPORT   EXEC PGM=PAYRPT,",
         "//              RD=RNC,",
         "//              COND=(4,GT)",
         "//HISTORY  DD   DUMMY",
         "//PRINT    DD   DCB=(BLKSIZE=3120,LRECL=133,RECFM=FBA),",
         "//              SYSOUT=C",
         "//NEXT     EXEC PGM=AFTER",
         "//",
     },
     {
         "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0",
         "pos JOB.jcl src=1,1 text=1,1",
         "open procs/PAYCYCLE.jcl src=1,1 text=1,2 member=PAYCYCLE kind=63526 block=63710",
         "pos JOB.jcl src=1,2 text=1,2",
         "pos JOB.jcl src=3,2 text=7,2",
         "pos procs/PAYCYCLE.jcl src=1,2 text=1,3",
         "pos JOB.jcl src=45,2 text=17,4",
         "pos JOB.jcl src=1,3 text=1,5",
         "pos JOB.jcl src=39,3 text=17,5",
         "pos procs/PAYCYCLE.jcl src=32,4 text=17,6",
         "pos JOB.jcl src=20,3 text=17,7",
         "pos procs/PAYCYCLE.jcl src=17,3 text=17,8",
         "pos procs/PAYCYCLE.jcl src=1,5 text=1,9",
         "pos JOB.jcl src=1,4 text=1,10",
         "pos JOB.jcl src=19,4 text=17,10",
         "pos JOB.jcl src=1,5 text=1,11",
         "pos JOB.jcl src=1,6 text=1,12",
         "pos procs/PAYCYCLE.jcl src=1,6 text=1,13",
         "pos procs/PAYCYCLE.jcl src=28,6 text=17,14",
         "pos JOB.jcl src=45,2 text=17,15",
         "pos JOB.jcl src=1,7 text=1,16",
         "pos JOB.jcl src=18,7 text=17,16",
         "pos procs/PAYCYCLE.jcl src=17,7 text=17,17",
         "pos procs/PAYCYCLE.jcl src=1,8 text=1,18",
         "pos JOB.jcl src=51,2 text=17,19",
         "pos JOB.jcl src=26,2 text=17,20",
         "pos JOB.jcl src=1,8 text=1,21",
         "pos JOB.jcl src=21,8 text=17,21",
         "pos JOB.jcl src=1,9 text=1,22",
         "pos JOB.jcl src=19,9 text=17,22",
         "pos JOB.jcl src=45,9 text=17,23",
         "pos JOB.jcl src=1,10 text=1,24",
         "pos JOB.jcl src=1,11 text=1,26",
         "close JOB.jcl src=1,12 text=1,27",
     }},
    // Overrides coded inside procedures for the steps of the procedures they call, and one
    // from the job for a step two levels down; the call's REGION reaches every step.
    {"NestedProcedureOverrides",
     {{"procs/INNER.jcl",
       {"//INNER    PROC", "//IS1      EXEC PGM=INPGM", "//IS1D1    DD   DSNAME=LEDGER.IN,DISP=SHR",
        "//IS1D2    DD   SYSOUT=A", "//         PEND"}},
      {"procs/MIDDLE.jcl",
       {"//MIDDLE   PROC", "//MS1      EXEC INNER", "//IS1.IS1D1 DD  DSNAME=LEDGER.NEW", "//IS1.IS1D3 DD  SYSOUT=B",
        "//MS2      EXEC PGM=MIDPGM", "//MS2D1    DD   DSNAME=MID.DATA,DISP=SHR", "//         PEND"}},
      {"JOB.jcl",
       {"//NEST     JOB  1", "//STEP1    EXEC MIDDLE,REGION=2M", "//MS2.MS2D2 DD  DSNAME=EXTRA,DISP=SHR",
        "//STEP2    EXEC PGM=IEFBR14"}}},
     {
         "//NEST     JOB  1",
         "//*%% STEP1    EXEC MIDDLE,REGION=2M",
         "//*%% MS1      EXEC INNER",
         "//IS1      EXEC PGM=INPGM,",
         "//              REGION=2M",
         "//IS1D1    DD   DISP=SHR,",
         "//              DSNAME=LEDGER.NEW",
         "//IS1D2    DD   SYSOUT=A",
         "//IS1D3    DD   SYSOUT=B",
         "//MS2      EXEC PGM=MIDPGM,",
         "//              REGION=2M",
         "//MS2D1    DD   DISP=SHR,",
         "//              DSNAME=MID.DATA",
         "//MS2D2    DD   DISP=SHR,",
         "//              DSNAME=EXTRA",
         "//STEP2    EXEC PGM=IEFBR14",
         "//",
     },
     {
         "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0",
         "pos JOB.jcl src=1,1 text=1,1",
         "open procs/MIDDLE.jcl src=1,1 text=1,2 member=MIDDLE kind=63526 block=63710",
         "pos JOB.jcl src=1,2 text=1,2",
         "pos JOB.jcl src=3,2 text=7,2",
         "open procs/INNER.jcl src=1,1 text=1,3 member=INNER kind=63526 block=63710",
         "pos procs/MIDDLE.jcl src=1,2 text=1,3",
         "pos procs/MIDDLE.jcl src=3,2 text=7,3",
         "pos procs/INNER.jcl src=1,2 text=1,4",
         "pos JOB.jcl src=24,2 text=17,5",
         "pos procs/MIDDLE.jcl src=1,3 text=1,6",
         "pos procs/INNER.jcl src=34,3 text=17,6",
         "pos procs/MIDDLE.jcl src=17,3 text=17,7",
         "pos procs/INNER.jcl src=1,4 text=1,8",
         "pos procs/MIDDLE.jcl src=1,4 text=1,9",
         "pos procs/MIDDLE.jcl src=1,5 text=1,10",
         "pos JOB.jcl src=24,2 text=17,11",
         "pos procs/MIDDLE.jcl src=1,6 text=1,12",
         "pos procs/MIDDLE.jcl src=33,6 text=17,12",
         "pos procs/MIDDLE.jcl src=17,6 text=17,13",
         "pos JOB.jcl src=1,3 text=1,14",
         "pos JOB.jcl src=30,3 text=17,14",
         "pos JOB.jcl src=17,3 text=17,15",
         "pos JOB.jcl src=1,4 text=1,16",
         "pos JOB.jcl src=1,5 text=1,18",
         "close JOB.jcl src=1,6 text=1,19",
     }},
    // In-stream procedures, one calling the other: the nested EXEC's values win inside the
    // nested procedure, a value nullified on the outer call stays null, a SET value fills
    // what no call gives, and after the call the SET values hold again.
    {"NestedInstreamSymbols",
     {{"JOB.jcl",
       {"//ORDERS   JOB  7", "//VALUES   SET  REG=EAST,YR=2025", "//SUMMARY  PROC REG=NORTH,LEN=100",
        "//SUMSTEP  EXEC DETAIL,REG=SOUTH,YR=2026", "//SUMLIST  EXEC PGM=LISTER,PARM='&REG/&YR/&LEN'",
        "//         PEND", "//DETAIL   PROC", "//DETSTEP  EXEC PGM=COPIER", "//INFILE   DD   DSN=SALES.&REG..Y&YR,DISP=SHR",
        "//OUTFILE  DD   SYSOUT=B,DCB=LRECL=&LEN", "//         PEND", "//RUN1     EXEC SUMMARY,REG=,LEN=120",
        "//TAIL     EXEC PGM=LISTER,PARM='&REG/&YR'"}}},
     {
         "//ORDERS   JOB  7",
         "//*%% RUN1     EXEC SUMMARY,REG=,LEN=120",
         "//*%% SUMMARY  PROC REG=NORTH,LEN=100",
         "//*%% SUMSTEP  EXEC DETAIL,REG=SOUTH,YR=2026",
         "//DETSTEP  EXEC PGM=COPIER",
         "//INFILE   DD   DISP=SHR,",
         "//              DSN=SALES.SOUTH.Y2026",
         "//OUTFILE  DD   DCB=LRECL=120,",
         "//              SYSOUT=B",
         "//SUMLIST  EXEC PGM=LISTER,",
         "//              PARM='/2025/120'",
         "//TAIL     EXEC PGM=LISTER,PARM='EAST/2025'",
         "//",
     },
     {
         "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0",
         "pos JOB.jcl src=1,1 text=1,1",
         "pos JOB.jcl src=1,12 text=1,2",
         "pos JOB.jcl src=3,12 text=7,2",
         "pos JOB.jcl src=1,3 text=1,3",
         "pos JOB.jcl src=3,3 text=7,3",
         "pos JOB.jcl src=1,4 text=1,4",
         "pos JOB.jcl src=3,4 text=7,4",
         "pos JOB.jcl src=1,8 text=1,5",
         "pos JOB.jcl src=1,9 text=1,6",
         "pos JOB.jcl src=38,9 text=17,6",
         "pos JOB.jcl src=17,9 text=17,7",
         "pos JOB.jcl src=1,10 text=1,8",
         "pos JOB.jcl src=26,10 text=17,8",
         "pos JOB.jcl src=17,10 text=17,9",
         "pos JOB.jcl src=1,5 text=1,10",
         "pos JOB.jcl src=28,5 text=17,11",
         "pos JOB.jcl src=1,13 text=1,12",
         "pos JOB.jcl src=1,14 text=1,14",
         "close JOB.jcl src=1,15 text=1,15",
     }},
    // A call and its override in an INCLUDE member, behind a comment line of the member.
    {"CallInAnIncludeMember",
     {{"procs/INNER.jcl",
       {"//INNER    PROC", "//IS1      EXEC PGM=INPGM", "//IS1D1    DD   DSNAME=LEDGER.IN,DISP=SHR",
        "//IS1D2    DD   SYSOUT=A", "//         PEND"}},
      {"inc/CALLS.jcl",
       {"//* CALL FROM AN INCLUDE MEMBER", "//STEPI    EXEC INNER,PARM.IS1='FROM,INC'",
        "//IS1.IS1D2 DD  DSN=PRINT.FILE,DISP=OLD"}},
      {"JOB.jcl", {"//INCJ     JOB  1", "//         INCLUDE MEMBER=CALLS", "//AFTER    EXEC PGM=IEFBR14"}}},
     {
         "//INCJ     JOB  1",
         "//* CALL FROM AN INCLUDE MEMBER",
         "//*%% STEPI    EXEC INNER,PARM.IS1='FROM,INC'",
         "//IS1      EXEC PGM=INPGM,",
         "//              PARM='FROM,INC'",
         "//IS1D1    DD   DISP=SHR,",
         "//              DSNAME=LEDGER.IN",
         "//IS1D2    DD   DISP=OLD,",
         "//              DSN=PRINT.FILE",
         "//AFTER    EXEC PGM=IEFBR14",
         "//",
     },
     {
         "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0",
         "pos JOB.jcl src=1,1 text=1,1",
         "open inc/CALLS.jcl src=1,1 text=1,2 member=CALLS kind=63525 block=0",
         "pos inc/CALLS.jcl src=1,1 text=1,2",
         "open procs/INNER.jcl src=1,1 text=1,3 member=INNER kind=63526 block=63710",
         "pos inc/CALLS.jcl src=1,2 text=1,3",
         "pos inc/CALLS.jcl src=3,2 text=7,3",
         "pos procs/INNER.jcl src=1,2 text=1,4",
         "pos inc/CALLS.jcl src=23,2 text=17,5",
         "pos procs/INNER.jcl src=1,3 text=1,6",
         "pos procs/INNER.jcl src=34,3 text=17,6",
         "pos procs/INNER.jcl src=17,3 text=17,7",
         "pos inc/CALLS.jcl src=1,3 text=1,8",
         "pos inc/CALLS.jcl src=32,3 text=17,8",
         "pos inc/CALLS.jcl src=17,3 text=17,9",
         "pos JOB.jcl src=1,3 text=1,10",
         "pos JOB.jcl src=1,4 text=1,12",
         "close JOB.jcl src=1,5 text=1,13",
     }},
    // Overrides of the members of a concatenation: the first and second changed, the third
    // kept by an empty DD statement, a fourth added behind it; each member's head recorded
    // at its own statement.
    {"ConcatenationMembersOverridden",
     {{"procs/LIBS.jcl",
       {"//LIBS     PROC", "//COMPILE  EXEC PGM=ASMA90", "//SYSPRINT DD   SYSOUT=*", "//SYSLIB   DD   DSN=SYS1.MACLIB,DISP=SHR",
        "//         DD   DSN=TEAM.MACLIB,DISP=SHR,UNIT=3390", "//         DD   DSN=OLD.MACLIB,DISP=SHR", "//         PEND"}},
      {"JOB.jcl",
       {"//BUILD    JOB  1", "//ASM      EXEC LIBS", "//COMPILE.SYSLIB DD DSN=MY.MACLIB", "//         DD   DSN=PROJ.MACLIB,UNIT=",
        "//         DD", "//         DD   DSN=EXTRA.MACLIB,DISP=SHR", "//NEXT     EXEC PGM=IEFBR14"}}},
     {
         "//BUILD    JOB  1",
         "//*%% ASM      EXEC LIBS",
         "//COMPILE  EXEC PGM=ASMA90",
         "//SYSPRINT DD   SYSOUT=*",
         "//SYSLIB   DD   DISP=SHR,",
         "//              DSN=MY.MACLIB",
         "//         DD   DISP=SHR,",
         "//              DSN=PROJ.MACLIB",
         "//         DD   DISP=SHR,",
         "//              DSN=OLD.MACLIB",
         "//         DD   DISP=SHR,",
         "//              DSN=EXTRA.MACLIB",
         "//NEXT     EXEC PGM=IEFBR14",
         "//",
     },
     {
         "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0",
         "pos JOB.jcl src=1,1 text=1,1",
         "open procs/LIBS.jcl src=1,1 text=1,2 member=LIBS kind=63526 block=63710",
         "pos JOB.jcl src=1,2 text=1,2",
         "pos JOB.jcl src=3,2 text=7,2",
         "pos procs/LIBS.jcl src=1,2 text=1,3",
         "pos procs/LIBS.jcl src=1,3 text=1,4",
         "pos JOB.jcl src=1,3 text=1,5",
         "pos procs/LIBS.jcl src=33,4 text=17,5",
         "pos JOB.jcl src=21,3 text=17,6",
         "pos JOB.jcl src=1,4 text=1,7",
         "pos procs/LIBS.jcl src=33,5 text=17,7",
         "pos JOB.jcl src=17,4 text=17,8",
         "pos procs/LIBS.jcl src=1,6 text=1,9",
         "pos procs/LIBS.jcl src=32,6 text=17,9",
         "pos procs/LIBS.jcl src=17,6 text=17,10",
         "pos JOB.jcl src=1,6 text=1,11",
         "pos JOB.jcl src=34,6 text=17,11",
         "pos JOB.jcl src=17,6 text=17,12",
         "pos JOB.jcl src=1,7 text=1,13",
         "pos JOB.jcl src=1,8 text=1,15",
         "close JOB.jcl src=1,9 text=1,16",
     }},
};
// The generator replaces the default numeric suffix with the case name, as in
// Examples/SystemRulesExample.TextAndLineMap/NestedInstreamSymbols, so a filter for one case still
// works after the table is reordered. GoogleTest rejects duplicate or malformed names when it
// registers the tests, before any of them runs.
INSTANTIATE_TEST_SUITE_P(Examples, SystemRulesExample, ::testing::ValuesIn(kExamples),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
