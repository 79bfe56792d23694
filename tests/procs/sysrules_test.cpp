// Whole runs under the system-rules setting: the calling EXEC statement's keyword operands
// applied to the procedure's steps, the symbols of nested calls, and DD overrides merged as
// the system merges them.  Texts compared byte for byte.
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::lines;

struct SysCase {
  const char *name;
  std::vector<std::string> job;
  std::map<std::string, std::vector<std::string>> procs;  // catalogued, in the directory "procs"
  std::vector<std::string> expected;
};
void PrintTo(const SysCase &c, std::ostream *os) { *os << c.name; }

testutil::RunResult run(const testutil::TempDir &dir, const SysCase &c) {
  testutil::Job job;
  job.files["JOB.jcl"] = lines(c.job);
  for (const auto &[name, body] : c.procs) job.files["procs/" + name + ".jcl"] = lines(body);
  job.libs = {"procs"};
  job.settings = {{kSettingSystemRules, 1}};
  return testutil::runJob(dir, job);
}

class SystemRules : public ::testing::TestWithParam<SysCase> {};

TEST_P(SystemRules, Text) {
  testutil::TempDir dir;
  auto r = run(dir, GetParam());
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines(GetParam().expected));
}

// Three steps, each with an EXEC operand of its own.
const std::vector<std::string> kThreeSteps = {
    "//TRI PROC",
    "//A EXEC PGM=PA,PARM='ONE',REGION=4M",
    "//B EXEC PGM=PB,PARM='TWO',TIME=2",
    "//C EXEC PGM=PC,COND=(8,LT)",
    "// PEND",
};

const SysCase kExecCases[] = {
    // Qualified operands override or add on their step only; an unqualified one on every step.
    {"QualifiedOnTheirStepUnqualifiedOnEvery",
     {"//S EXEC TRI,PARM.A='X,Y',REGION=50M,TIME.B=5,COND.C=(4,LT),RD.C=R"},
     {{"TRI", kThreeSteps}},
     {"//*%% S EXEC TRI,PARM.A='X,Y',REGION=50M,TIME.B=5,COND.C=(4,LT),RD.C=R", "//A        EXEC PGM=PA,",
      "//              PARM='X,Y',", "//              REGION=50M",
      "//B        EXEC PGM=PB,", "//              PARM='TWO',", "//              TIME=5,", "//              REGION=50M",
      "//C        EXEC PGM=PC,", "//              COND=(4,LT),", "//              REGION=50M,", "//              RD=R",
      "//"}},
    // PARM without a step name is the first step's and nullifies PARM on the others; TIME
    // without one bounds every step by the call's limit.
    {"UnqualifiedParmFirstStepTimeEveryStep",
     {"//S EXEC TRI,PARM=ALL,TIME=9"},
     {{"TRI", kThreeSteps}},
     {"//*%% S EXEC TRI,PARM=ALL,TIME=9", "//A        EXEC PGM=PA,", "//              PARM=ALL,", "//              REGION=4M,", "//              TIME=9",
      "//B        EXEC PGM=PB,", "//              TIME=9", "//C        EXEC PGM=PC,", "//              COND=(8,LT),",
      "//              TIME=9", "//"}},
    // Without a value the keyword is nullified; PARMDD takes the place of PARM; a symbol stays
    // a symbol.
    {"NullifiedAndExclusiveAndSymbol",
     {"//S EXEC TRI,REGION.A=,PARMDD.B=PIN,N=7"},
     {{"TRI", {"//TRI PROC", "//A EXEC PGM=PA&N,REGION=4M", "//B EXEC PGM=PB,PARM='TWO',TIME=2", "// PEND"}}},
     {"//*%% S EXEC TRI,REGION.A=,PARMDD.B=PIN,N=7", "//A        EXEC PGM=PA7", "//B        EXEC PGM=PB,", "//              TIME=2,", "//              PARMDD=PIN", "//"}},
    // A step name that the procedure does not have is told, not ignored.
    {"UnknownStepTold",
     {"//S EXEC TRI,PARM.Z=1"},
     {{"TRI", {"//TRI PROC", "//A EXEC PGM=PA", "// PEND"}}},
     {"//*%% S EXEC TRI,PARM.Z=1", "//A        EXEC PGM=PA", "//*%% PARM.Z: NO STEP Z IN PROCEDURE TRI", "//"}},
    // A qualified operand that no call applies is told, not ignored: PGM, since a step's
    // program cannot be overridden, and a keyword that is no EXEC keyword; neither is a symbol.
    {"QualifiedOperandNoCallAppliesTold",
     {"//S EXEC TRI,PGM.A=OTHER,REGION.A=2M,FOO.A=1"},
     {{"TRI", {"//TRI PROC", "//A EXEC PGM=PA&A", "// PEND"}}},
     {"//*%% S EXEC TRI,PGM.A=OTHER,REGION.A=2M,FOO.A=1", "//A        EXEC PGM=PA&A,", "//              REGION=2M",
      "//*%% PGM.A: PGM CANNOT BE OVERRIDDEN", "//*%% FOO.A: NO EXEC KEYWORD FOO", "//"}},
    // The call's operands reach a nested call as a step of its procedure, and from there the
    // nested procedure's steps.
    {"NestedLevelByLevel",
     {"//S EXEC OUTER,REGION=8M,PARM.PS1='DEEP'"},
     {{"OUTER", {"//OUTER PROC", "//PS1 EXEC INNER", "//PS2 EXEC PGM=TWO,PARM=OWN", "// PEND"}},
      {"INNER", {"//INNER PROC", "//I1 EXEC PGM=I1,PARM=NOT", "//I2 EXEC PGM=I2,PARM=NOT2", "// PEND"}}},
     {"//*%% S EXEC OUTER,REGION=8M,PARM.PS1='DEEP'", "//*%% PS1 EXEC INNER", "//I1       EXEC PGM=I1,", "//              PARM='DEEP',", "//              REGION=8M", "//I2       EXEC PGM=I2,",
      "//              REGION=8M", "//PS2      EXEC PGM=TWO,", "//              PARM=OWN,", "//              REGION=8M",
      "//"}},
    // Every other keyword of the EXEC statement reaches every step, none is a symbol.
    {"EveryExecKeywordReachesEveryStep",
     {"//S EXEC TWO,ACCT=(D12,X),ADDRSPC=REAL,CCSID=1047,DPRTY=(2,3),",
      "//  DYNAMNBR=9,MEMLIMIT=2G,PERFORM=50,REGIONX=(8M,2G),RLSTMOUT=30,",
      "//  TVSMSG=COMMIT,TVSAMCOM=(10,20)"},
     {{"TWO", {"//TWO PROC", "//A EXEC PGM=PA,ACCT=OLD", "//B EXEC PGM=PB", "// PEND"}}},
     {"//*%% S EXEC TWO,ACCT=(D12,X),ADDRSPC=REAL,CCSID=1047,DPRTY=(2,3),",
      "//*%%   DYNAMNBR=9,MEMLIMIT=2G,PERFORM=50,REGIONX=(8M,2G),RLSTMOUT=30,",
      "//*%%   TVSMSG=COMMIT,TVSAMCOM=(10,20)",
      "//A        EXEC PGM=PA,", "//              ACCT=(D12,X),", "//              ADDRSPC=REAL,",
      "//              CCSID=1047,", "//              DPRTY=(2,3),", "//              DYNAMNBR=9,",
      "//              MEMLIMIT=2G,", "//              PERFORM=50,", "//              REGIONX=(8M,2G),",
      "//              RLSTMOUT=30,", "//              TVSAMCOM=(10,20),", "//              TVSMSG=COMMIT",
      "//B        EXEC PGM=PB,", "//              ACCT=(D12,X),", "//              ADDRSPC=REAL,",
      "//              CCSID=1047,", "//              DPRTY=(2,3),", "//              DYNAMNBR=9,",
      "//              MEMLIMIT=2G,", "//              PERFORM=50,", "//              REGIONX=(8M,2G),",
      "//              RLSTMOUT=30,", "//              TVSAMCOM=(10,20),", "//              TVSMSG=COMMIT", "//"}},
    // Symbols of a nested call: its own EXEC's values win over the outer call's (A), a value
    // coded from an outer symbol takes the outer value (B), the nested procedure's default
    // wins over an outer call's value (D), and an outer value fills what neither gives (C).
    {"NestedSymbolsNearestCallWins",
     {"//S EXEC P1,A=1,B=OUT,C=3,D=4"},
     {{"P1", {"//P1 PROC", "//PS EXEC P2,A=2,B=&B", "// PEND"}},
      {"P2", {"//P2 PROC B=NO,D=DEF", "//X EXEC PGM=&A&B&C&D", "// PEND"}}},
     {"//*%% S EXEC P1,A=1,B=OUT,C=3,D=4", "//*%% PS EXEC P2,A=2,B=&B", "//*%% P2 PROC B=NO,D=DEF", "//X        EXEC PGM=2OUT3DEF", "//"}},
};
INSTANTIATE_TEST_SUITE_P(Exec, SystemRules, ::testing::ValuesIn(kExecCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One procedure step whose DD statements each meet one override.
SysCase dd(const char *name, const std::string &procDd, const std::vector<std::string> &over,
           const std::vector<std::string> &expected) {
  SysCase c{name, {"//S EXEC P"}, {{"P", {"//P PROC", "//S1 EXEC PGM=X", procDd, "// PEND"}}},
            {"//*%% S EXEC P", "//S1       EXEC PGM=X"}};
  c.job.insert(c.job.end(), over.begin(), over.end());
  c.expected.insert(c.expected.end(), expected.begin(), expected.end());
  c.expected.push_back("//");
  return c;
}

const SysCase kDdCases[] = {
    dd("DsnOverDdname", "//OUT DD DDNAME=OUTFILE,DCB=BLKSIZE=800", {"//S1.OUT DD DSN=&&OUT,DISP=(NEW,PASS)"},
       {"//OUT      DD   DCB=(BLKSIZE=800),", "//              DISP=(NEW,PASS),", "//              DSN=&&OUT"}),
    dd("SysoutOverDataSet", "//OUT DD DSN=A.B,DISP=SHR,UNIT=3390,VOL=SER=V1,DCB=RECFM=FB", {"//S1.OUT DD SYSOUT=A"},
       {"//OUT      DD   DCB=(RECFM=FB),", "//              SYSOUT=A"}),
    dd("DataSetOverSysoutDropsDest", "//OUT DD SYSOUT=A,DEST=R1,FREE=CLOSE", {"//S1.OUT DD DSN=X.Y,DISP=OLD"},
       {"//OUT      DD   DISP=OLD,", "//              FREE=CLOSE,", "//              DSN=X.Y"}),
    dd("InstreamOverDataSet", "//IN DD DSN=A.B,DISP=SHR,DCB=LRECL=80", {"//S1.IN DD *", "CARD", "/*"},
       {"//IN       DD   *,", "//              DCB=(LRECL=80)", "CARD", "/*"}),
    dd("DcbSubparametersMerged", "//U DD DCB=(BLKSIZE=3040,LRECL=80,RECFM=FBS,BUFNO=1),UNIT=SYSDA",
       {"//S1.U DD DCB=(LRECL=80,RECFM=FB,OPTCD=W)"},
       {"//U        DD   DCB=(BLKSIZE=3040,LRECL=80,RECFM=FB,BUFNO=1,OPTCD=W),", "//              UNIT=SYSDA"}),
    dd("DcbPositionalAndNullifiedSubparameter", "//U DD DCB=(OLD.MODEL,BLKSIZE=3040,LRECL=80)",
       {"//S1.U DD DCB=(*.S0.D,BLKSIZE=)"}, {"//U        DD   DCB=(*.S0.D,LRECL=80)"}),
    dd("KeywordFormOverridesDcbSubparameter", "//U DD DCB=(LRECL=80,RECFM=FB),DSN=A", {"//S1.U DD RECFM=VB"},
       {"//U        DD   DCB=(LRECL=80),", "//              RECFM=VB,", "//              DSN=A"}),
    dd("DcbSubparameterOverridesKeywordForm", "//U DD LRECL=80,RECFM=FB,DSN=A", {"//S1.U DD DCB=(RECFM=VB)"},
       {"//U        DD   DCB=(RECFM=VB),", "//              LRECL=80,", "//              DSN=A"}),
    dd("DummyKeepsOnlyDcb", "//U DD DSN=A.B,DISP=SHR,DCB=(RECFM=FB)", {"//S1.U DD DUMMY"},
       {"//U        DD   DUMMY,", "//              DCB=(RECFM=FB)"}),
    dd("DataSetNameNullifiesDummy", "//U DD DUMMY,DCB=(RECFM=FB)", {"//S1.U DD DSN=REAL,DISP=SHR"},
       {"//U        DD   DCB=(RECFM=FB),", "//              DISP=SHR,", "//              DSN=REAL"}),
    dd("NullifiedKeywordsNotWritten", "//U DD DSN=OLD.LEDGER,DISP=SHR,UNIT=CART,VOL=SER=T20471",
       {"//S1.U DD DSN=NEW.LEDGER,UNIT=,VOL="}, {"//U        DD   DISP=SHR,", "//              DSN=NEW.LEDGER"}),
    // The whole parameter is coded, and it holds nothing but a null subparameter.
    dd("NullKeywordSubparameterNullifiesTheParameter", "//U DD DSN=A,DISP=OLD,UNIT=TAPE,VOL=(PRIVATE,SER=T1)",
       {"//S1.U DD VOL=SER=,DISP=SHR"}, {"//U        DD   DISP=SHR,", "//              UNIT=TAPE,", "//              DSN=A"}),
    // Beside DDNAME only BLKSIZE, BUFNO and DIAGNS stay of the procedure's DCB attributes.
    dd("DdnameKeepsBlksizeBufnoDiagns", "//O DD DSN=A,DCB=(M,LRECL=80,BLKSIZE=800,BUFNO=2),RECFM=F,DIAGNS=ALL",
       {"//S1.O DD DDNAME=LATER"},
       {"//O        DD   DCB=(BLKSIZE=800,BUFNO=2),", "//              DDNAME=LATER,", "//              DIAGNS=ALL"}),
    dd("DdnameAndDcbOverride", "//OUT DD DSN=A.B,DCB=(LRECL=80,BLKSIZE=800)", {"//S1.OUT DD DDNAME=LATER,DCB=BUFNO=4"},
       {"//OUT      DD   DCB=(BLKSIZE=800,BUFNO=4),", "//              DDNAME=LATER"}),
    dd("DsnameAndDsnOneKeyword", "//U DD DSNAME=OLD.LIB,DISP=SHR", {"//S1.U DD DSN=NEW.LIB"},
       {"//U        DD   DISP=SHR,", "//              DSN=NEW.LIB"}),
    // A step without DD statements of its own takes the caller's statements for it, and the
    // overrides for the steps behind it still apply.
    {"StepWithoutDdStatementsTakesItsAdditions",
     {"//S EXEC P", "//S1.NEW DD DSN=N1", "//S2.B DD DISP=OLD", "//S3.LAST DD DSN=N3"},
     {{"P", {"//P PROC", "//S1 EXEC PGM=ONE", "//S2 EXEC PGM=TWO", "//B DD DSN=B,DISP=SHR", "//S3 EXEC PGM=THREE",
             "// PEND"}}},
     {"//*%% S EXEC P", "//S1       EXEC PGM=ONE", "//NEW      DD   DSN=N1", "//S2       EXEC PGM=TWO",
      "//B        DD   DISP=OLD,", "//              DSN=B", "//S3       EXEC PGM=THREE", "//LAST     DD   DSN=N3", "//"}},
    // An unqualified statement behind the call is the first step's, with DD statements of its
    // own or without.
    {"UnqualifiedAdditionGoesToTheFirstStep",
     {"//S EXEC P", "//SYSIN DD *", "CARD", "/*"},
     {{"P", {"//P PROC", "//S1 EXEC PGM=ONE", "//S2 EXEC PGM=TWO", "//B DD DSN=B,DISP=SHR", "// PEND"}}},
     {"//*%% S EXEC P", "//S1       EXEC PGM=ONE", "//SYSIN    DD   *", "CARD", "/*", "//S2       EXEC PGM=TWO",
      "//B        DD   DISP=SHR,", "//              DSN=B", "//"}},
    // A DD statement for a step the procedure does not have (or a step of a procedure it
    // calls), or for a step whose statements were written before it, is written at the end of
    // the expansion behind a comment line that tells it.
    {"DdForNoStepOrAnEarlierStepTold",
     {"//S EXEC P", "//S2.B DD DISP=OLD", "//S1.LATE DD DSN=L", "//IS1.D DD DSN=DEEP", "//NEXT DD DSN=N"},
     {{"P", {"//P PROC", "//S1 EXEC PGM=ONE", "//S2 EXEC PGM=TWO", "//B DD DSN=B,DISP=SHR", "// PEND"}}},
     {"//*%% S EXEC P", "//S1       EXEC PGM=ONE", "//S2       EXEC PGM=TWO", "//B        DD   DISP=OLD,",
      "//              DSN=B", "//*%% S1.LATE DD: STEP S1 OF PROCEDURE P WAS WRITTEN BEFORE IT", "//LATE     DD   DSN=L",
      "//*%% IS1.D DD: NO STEP IS1 IN PROCEDURE P", "//D        DD   DSN=DEEP", "//NEXT     DD   DSN=N", "//"}},
    // Overrides standing in an INCLUDE member behind the call are merged as those of the job
    // member are (SYSOUT nullified by a data set), and the addition behind the member still
    // reaches its step.
    {"OverridesInAnIncludeMember",
     {"//S EXEC P", "// INCLUDE MEMBER=OVR", "//S2.ADD DD DUMMY"},
     {{"P", {"//P PROC", "//S1 EXEC PGM=ONE", "//D DD DSN=X.Y,DISP=SHR", "//S2 EXEC PGM=TWO", "//E DD SYSOUT=A",
             "// PEND"}},
      {"OVR", {"//S1.D DD DISP=OLD", "//S2.E DD DSN=Z,DISP=(NEW,CATLG)"}}},
     {"//*%% S EXEC P", "//S1       EXEC PGM=ONE", "//D        DD   DISP=OLD,", "//              DSN=X.Y",
      "//S2       EXEC PGM=TWO", "//E        DD   DISP=(NEW,CATLG),", "//              DSN=Z", "//ADD      DD   DUMMY",
      "//"}},
    // A statement that names an overridden DD again is added after the step's statements,
    // with the unnamed statement behind it as its member; a concatenation override stays one.
    {"NameOverriddenAgainIsAddedWithItsMembers",
     {"//S EXEC P", "//S1.IN DD DSN=C.D", "//S1.LIB DD DSN=X", "//       DD DSN=Y", "//S1.IN DD DSN=E.F",
      "//       DD DSN=G.H"},
     {{"P", {"//P PROC", "//S1 EXEC PGM=X", "//IN DD DSN=A.B,DISP=SHR", "//LIB DD DSN=L1,DISP=SHR",
             "//    DD DSN=L2,DISP=SHR", "//OUT DD SYSOUT=A", "// PEND"}}},
     {"//*%% S EXEC P", "//S1       EXEC PGM=X", "//IN       DD   DISP=SHR,", "//              DSN=C.D",
      "//LIB      DD   DISP=SHR,", "//              DSN=X", "//         DD   DISP=SHR,", "//              DSN=Y",
      "//OUT      DD   SYSOUT=A", "//IN       DD   DSN=E.F", "//         DD   DSN=G.H", "//"}},
    // The caller's OUTPUT statements override and add to the step's as DD statements do, and
    // the DD statements behind them are still applied.
    {"OutputOverridesAndAdditions",
     {"//S EXEC P", "//S1.OUTA OUTPUT COPIES=5,DEST=R2", "//S1.OUTB OUTPUT CLASS=B", "//S1.LOG DD DUMMY"},
     {{"P", {"//P PROC", "//S1 EXEC PGM=X", "//OUTA OUTPUT CLASS=A,COPIES=2", "//LOG DD SYSOUT=*", "// PEND"}}},
     {"//*%% S EXEC P", "//S1       EXEC PGM=X", "//OUTA     OUTPUT CLASS=A,", "//              COPIES=5,", "//              DEST=R2",
      "//LOG      DD   DUMMY", "//OUTB     OUTPUT CLASS=B", "//"}},
};
INSTANTIATE_TEST_SUITE_P(Dd, SystemRules, ::testing::ValuesIn(kDdCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A reference that nothing defines is kept as written, its period too, and every other
// reference of the statement is substituted, before it and behind it; SYMBOLIC.INI still
// gives its values, to written statements and to the operands of a call alike.
TEST(SystemRulesSymbols, UndefinedKeptOthersSubstituted) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = lines({"// SET CLS=A", "//J JOB NOTIFY=&SYSUID,CLASS=&CLS",
                                "//S1 EXEC PGM=X,PARM='&SYSUID..&HLQ..X&CLS'", "//S2 EXEC P,DS=&HLQ..DATA"});
  job.files["procs/P.jcl"] = lines({"//P PROC", "//S EXEC PGM=&DS", "// PEND"});
  job.files["base/SYMBOLIC.INI"] = "[Symbolics]\nHLQ=PROD\n";
  job.base = "base";
  job.libs = {"procs"};
  job.settings = {{kSettingSystemRules, 1}};
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, lines({"//J JOB NOTIFY=&SYSUID,CLASS=A", "//S1 EXEC PGM=X,PARM='&SYSUID..PROD.XA'",
                                "//*%% S2 EXEC P,DS=&HLQ..DATA", "//S        EXEC PGM=PROD.DATA", "//"}));
}

}  // namespace
