// The statement recognisers: what each accepts, the fields it leaves, the procedure call
// results, the DD override entries, and the copying of comment lines and null statements.
#include <string>
#include <vector>

#include "stmtfixture.h"

namespace {

using stmttest::Parm;
using stmttest::parms;
using stmttest::show;
using stmttest::StmtFixture;

// Each test opens a few source lines as a reader context, calls a recogniser on it and looks at
// where the effects land: the fields and parameter lists of the context, the slots of the run
// state, the line map and the written text. Tests that walk a table call TearDown and SetUp by
// hand for each row, so that a row starts without the contexts, slots and records of the row
// before. Tests that need a catalogued procedure write the member and add its directory before the
// recogniser looks it up.
class Recognise : public StmtFixture {
 protected:
  // A catalogued procedure member in a default search directory.
  void procLibrary(const std::string &name, const std::string &content) {
    dir.write("procs/" + name, content);
    DBVIEW_addSearchDir(view, (dir / "procs").c_str());
  }
  // Copies the records out of the container by value, so a test can keep the result and compare it
  // while later calls add to the map.
  std::vector<linemaprec> map() {
    std::vector<linemaprec> out;
    for (long i = 0; i < CONTNR_count(lineMap); ++i) {
      void *rec = nullptr;
      CONTNR_get(lineMap, i, &rec);
      out.push_back(*static_cast<linemaprec *>(rec));
    }
    return out;
  }
};

struct ProcCase {
  const char *line;
  int proc, pend;
  const char *label;
};

// The label is expected from refused lines too, such as "//P PENDX", and a comment line leaves it
// empty. PROC and PEND must be whole words in upper case, and a label of ten characters is
// accepted here and kept uncut.
const ProcCase procCases[] = {
    {"//MYPROC PROC A=1", 1, 0, "MYPROC"}, {"//MYPROC PROC", 1, 0, "MYPROC"}, {"// PROC", 1, 0, ""},
    {"//MYPROC PROCX", 0, 0, "MYPROC"},    {"//MYPROC", 0, 0, "MYPROC"},     {"//* PROC", 0, 0, ""},
    {"//E PEND", 0, 1, "E"},               {"// PEND  X", 0, 1, ""},         {"//P PENDX", 0, 0, "P"},
    {"//LONGLABEL9 PROC", 1, 0, "LONGLABEL9"}, {"//P proc", 0, 0, "P"},
};

TEST_F(Recognise, ProcAndPend) {
  for (const ProcCase &c : procCases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    jclfile *top = job({c.line});
    // Filled beforehand so that a row expecting an empty label fails if the recogniser leaves the
    // buffer untouched.
    char label[kLineSize] = "junk";
    EXPECT_EQ(PREJCL_isProcStatement(top, label), c.proc);
    EXPECT_STREQ(label, c.label);
    // Runs on the context the PROC test has just used, so that test must leave the line fit for
    // it: "//E PEND" gives 0 there and 1 here.
    EXPECT_EQ(PREJCL_isPendStatement(top), c.pend);
  }
}

TEST_F(Recognise, ExecOfAProgram) {
  jclfile *top = job({"//STEP1 EXEC PGM=IEFBR14,REGION=4M"});
  // Result 1 says that the statement runs a program and calls no procedure; PREJCL_isExecPgm then
  // takes the program name out of the operands, leaving REGION=4M in execParms.
  EXPECT_EQ(PREJCL_isExecProc(top), 1);
  EXPECT_EQ(PREJCL_isExecPgm(top), 1);
  EXPECT_STREQ(top->execStepName, "STEP1");
  EXPECT_EQ(top->execLineNo, 1u);
  EXPECT_STREQ(runState->programName, "IEFBR14");
  EXPECT_EQ(show(top->execParms), "REGION=4M");
}

struct PgmCase {
  std::string line;
  int result;
  std::string program;
  std::string parms;
};

// The symbol in &PROG..LOAD stays as written, since this recogniser does not substitute it. A name
// of 200 characters is cut to kProgramNameSize - 1, but the scan still passes all of it, so A=1
// behind it is found. Unlike on a PROC statement, a label of ten characters is refused.
const PgmCase pgmCases[] = {
    {"//S EXEC PGM=&PROG..LOAD", 1, "&PROG..LOAD", ""},
    // A backward reference names the program; the operands behind it are kept.
    {"//S EXEC PGM=*.STEP1.SYSLMOD,A=1", 1, "*.STEP1.SYSLMOD", "A=1"},
    {"//S EXEC PGM=*.LKED.PS1.SYSLMOD", 1, "*.LKED.PS1.SYSLMOD", ""},
    {"//S EXEC PROGRAM=X,A=1", 1, "X", "A=1"},
    {"//S EXEC PGM=" + std::string(200, 'P') + ",A=1", 1, std::string(kProgramNameSize - 1, 'P'), "A=1"},
    {"//S EXEC MYPROC", 0, "", ""},
    {"//S EXECPGM=X", 0, "", ""},
    {"//LONGLABEL9 EXEC PGM=X", 0, "", ""},
};

TEST_F(Recognise, ExecProgramForms) {
  for (const PgmCase &c : pgmCases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    jclfile *top = job({c.line});
    EXPECT_EQ(PREJCL_isExecPgm(top), c.result);
    if (c.result == 1) {
      EXPECT_EQ(std::string(runState->programName), c.program);
      EXPECT_EQ(show(top->execParms), c.parms);
    }
  }
}

// Results of PREJCL_isExecProc: -1 for a line that is no statement, 0 for a statement it does not
// take as an EXEC, 1 for a program, 3 for a procedure not found. Later tests meet 2, a call that
// cannot be expanded for want of a slot or memory, and 4, a procedure found and opened.
struct ExecCase {
  const char *line;
  int result;
};

const ExecCase execCases[] = {
    {"X EXEC MYPROC", -1}, {"//* EXEC MYPROC", -1}, {"//S EXEC,", 0}, {"//S EXECX PGM=A", 0},
    {"//S EXEC", 0},       {"//S DD X", 0},         {"//S EXEC PROGRAM=A", 1}, {"//S EXEC &P", 1},
    {"//S EXEC NOSUCH", 3},
};

TEST_F(Recognise, ExecProcResults) {
  for (const ExecCase &c : execCases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    jclfile *top = job({c.line});
    // Makes "//S EXEC &P" read as PGM=IEFBR14, which gives 1: symbols are substituted before
    // program and procedure are told apart.
    define(top, "P", "PGM=IEFBR14");
    // Counted after the job is opened, so that records made by the opening do not enter the
    // comparison.
    long records = CONTNR_count(lineMap);
    EXPECT_EQ(PREJCL_isExecProc(top), c.result);
    // Called procedures take the slots from 1 up; none of the results in this table may leave one
    // filled.
    for (int i = 1; i < kSlotCount; ++i) EXPECT_EQ(runState->slot[i], nullptr);
    EXPECT_EQ(CONTNR_count(lineMap), records + (c.result == 3 ? 1 : 0));
  }
}

TEST_F(Recognise, MissingProcedureIsMapped) {
  jclfile *top = job({"//S EXEC NOSUCH"});
  ASSERT_EQ(PREJCL_isExecProc(top), 3);
  linemaprec last = map().back();
  EXPECT_STREQ(last.memberName, "NOSUCH");
  // An empty path beside a filled member name marks the procedure as not found; a found one has
  // its path here and a block kind.
  EXPECT_EQ(last.name[0], '\0');
  EXPECT_EQ(last.sourceKind, kKindProc);
  EXPECT_EQ(last.blockKind, 0);
}

TEST_F(Recognise, ExecOfAFoundProcedure) {
  // The positional form and PROC= must lead to the same result.
  for (const char *line : {"//S EXEC MYPROC,B=2,A=1", "//S EXEC PROC=MYPROC,B=2,A=1"}) {
    SCOPED_TRACE(line);
    TearDown();
    SetUp();
    procLibrary("MYPROC", "//MYPROC PROC X=1\n//S1 EXEC PGM=IEFBR14\n");
    jclfile *top = job({line});
    ASSERT_EQ(PREJCL_isExecProc(top), 4);
    jclfile *proc = runState->slot[1];
    ASSERT_NE(proc, nullptr);
    EXPECT_STREQ(proc->procName, "MYPROC");
    EXPECT_EQ(show(proc->symbols), "X=1");
    // On result 4 the new context already stands behind its PROC statement: the defaults are in
    // symbols and the line is the first one of the body.
    EXPECT_STREQ(proc->line, "//S1 EXEC PGM=IEFBR14");
    // The operands come out in name order, though the call writes B=2 first.
    EXPECT_EQ(show(top->execParms), "A=1 B=2");
    EXPECT_EQ(rest(top), "");
  }
}

TEST_F(Recognise, ExecProcTakesTheFirstFreeSlot) {
  procLibrary("MYPROC", "//MYPROC PROC\n//S1 EXEC PGM=IEFBR14\n");
  jclfile *top = job({"//S EXEC MYPROC"});
  jclfile *holder = openMember("H.jcl", "//H\n", kKindProc);
  runState->slot[1] = holder;
  ASSERT_EQ(PREJCL_isExecProc(top), 4);
  EXPECT_NE(runState->slot[2], nullptr);
  // The holder was put into the slot by hand, so it is taken out by hand before the fixture is
  // torn down.
  runState->slot[1] = nullptr;
}

// Past the nesting bound the call is a documented bound, not a fault: no report, and the
// line map records the procedure as a member not found, with its name.
TEST_F(Recognise, ExecProcWithoutAFreeSlot) {
  procLibrary("MYPROC", "//MYPROC PROC\n//S1 EXEC PGM=IEFBR14\n");
  jclfile *top = job({"//S EXEC MYPROC"});
  jclfile *holder = openMember("H.jcl", "//H\n", kKindProc);
  // One context fills every slot, which is enough to make the table full. MYPROC does exist in the
  // library, so it is the lack of a slot that refuses the call, not the lookup.
  for (int i = 1; i < kSlotCount; ++i) runState->slot[i] = holder;
  long before = SESSION_errorCount();
  size_t records = map().size();
  EXPECT_EQ(PREJCL_isExecProc(top), 2);
  EXPECT_EQ(SESSION_errorCount(), before);
  ASSERT_EQ(map().size(), records + 1);
  const linemaprec missing = map().back();
  EXPECT_STREQ(missing.name, "");
  EXPECT_STREQ(missing.memberName, "MYPROC");
  EXPECT_EQ(missing.sourceKind, kKindProc);
  for (int i = 1; i < kSlotCount; ++i) {
    EXPECT_EQ(runState->slot[i], holder);
    runState->slot[i] = nullptr;
  }
}

TEST_F(Recognise, ProcedureNameIsSubstitutedAndCut) {
  procLibrary("MYPROC", "//MYPROC PROC\n//S1 EXEC PGM=IEFBR14\n");
  jclfile *top = job({"//S EXEC &NAME,A=1"});
  define(top, "NAME", "MYPROC");
  ASSERT_EQ(PREJCL_isExecProc(top), 4);
  EXPECT_STREQ(runState->slot[1]->procName, "MYPROC");

  // Starts again without the library, so the call ends in 3 and the map shows the name that was
  // sought: ABCDEFGHIJK cut to eight characters.
  TearDown();
  SetUp();
  top = job({"//S EXEC ABCDEFGHIJK"});
  ASSERT_EQ(PREJCL_isExecProc(top), 3);
  EXPECT_STREQ(map().back().memberName, "ABCDEFGH");
}

TEST_F(Recognise, InstreamProcStatementIsFoundByItsLabel) {
  job({"//J JOB"});
  jclfile *m = openMember("JOB2.jcl", "//OTHER PROC B=2\n// PEND\n//MYPROC PROC A=1\n//S1 EXEC PGM=X\n", kKindJob);
  // The search compares PROC labels with procName, so the name has to be set before the first
  // call.
  PREJCL_copyField(m->procName, sizeof m->procName, "MYPROC");
  ASSERT_EQ(PREJCL_readLine(m, 1), 1);
  // An in-stream search judges one line per call: 0 means not this one, and the caller reads the
  // next. The PROC of another label and the PEND are passed over in this way.
  EXPECT_EQ(PREJCL_findProcStatement(m, 1, kKindJob), 0);
  ASSERT_EQ(PREJCL_readLine(m, 1), 1);
  EXPECT_EQ(PREJCL_findProcStatement(m, 1, kKindJob), 0);
  ASSERT_EQ(PREJCL_readLine(m, 1), 1);
  long records = CONTNR_count(lineMap);
  uint32_t column = outColumn;
  EXPECT_EQ(PREJCL_findProcStatement(m, 1, kKindJob), 1);
  // A=1 and not B=2: the defaults of the PROC statement passed over were not collected.
  EXPECT_EQ(show(m->symbols), "A=1");
  EXPECT_STREQ(m->line, "//S1 EXEC PGM=X");
  // One position record where the PROC line was written, two columns in; no opening record.
  std::vector<linemaprec> r = map();
  ASSERT_EQ(r.size(), static_cast<size_t>(records + 1));
  EXPECT_EQ(r.back().sourceKind, 0);
  EXPECT_EQ(r.back().sourceLine, 3);
  EXPECT_EQ(r.back().textLine, 1u);
  EXPECT_EQ(r.back().textColumn, column + 2);
  EXPECT_EQ(writtenText(), "//%% MYPROC PROC A=1\n");
}

TEST_F(Recognise, CataloguedProcStatementBehindComments) {
  job({"//J JOB"});
  jclfile *m = openMember("procs/MYPROC", "//* C1\n/*\n//MYPROC PROC\n//S1 EXEC PGM=X\n", kKindProc);
  PREJCL_copyField(m->procName, sizeof m->procName, "MYPROC");
  ASSERT_EQ(PREJCL_readLine(m, 1), 1);
  long records = CONTNR_count(lineMap);
  // For a catalogued member a single call passes the comment lines, takes the PROC statement and
  // reads on to the line behind it, where the in-stream search needs a call for each line.
  EXPECT_EQ(PREJCL_findProcStatement(m, 0, kKindProc), 1);
  EXPECT_STREQ(m->line, "//S1 EXEC PGM=X");
  // The opening record alone: a PROC statement without defaults writes no text, so it has
  // no position to record.
  std::vector<linemaprec> r = map();
  ASSERT_EQ(r.size(), static_cast<size_t>(records + 1));
  const linemaprec &open = r[static_cast<size_t>(records)];
  EXPECT_EQ(open.sourceKind, kKindProc);
  EXPECT_EQ(open.blockKind, kBlockCatalogued);
  EXPECT_STREQ(open.memberName, "MYPROC");
  EXPECT_STREQ(open.name, m->path);
  EXPECT_EQ(writtenText(), "");  // the comment lines are passed over unwritten
}

TEST_F(Recognise, CataloguedMemberWithoutProcStatement) {
  for (int setting : {0, 1}) {
    SCOPED_TRACE(setting);
    TearDown();
    SetUp();
    setSetting(kSettingProcWithoutProc, setting);
    job({"//J JOB"});
    jclfile *m = openMember("procs/NOPROC", "//* C1\n//S1 EXEC PGM=X\n//S2 EXEC PGM=Y\n", kKindProc);
    PREJCL_copyField(m->procName, sizeof m->procName, "NOPROC");
    ASSERT_EQ(PREJCL_readLine(m, 1), 1);
    long records = CONTNR_count(lineMap);
    EXPECT_EQ(PREJCL_findProcStatement(m, 0, kKindProc), setting);
    EXPECT_EQ(m->lineNo, 2u);
    EXPECT_EQ(rest(m), "//S1 EXEC PGM=X");
    // With the setting on, one record is added for the member; a refused member adds none.
    EXPECT_EQ(CONTNR_count(lineMap), records + setting);
    ASSERT_EQ(PREJCL_readLine(m, 1), 1);
    EXPECT_EQ(PREJCL_findProcStatement(m, 0, kKindProc), setting);
  }
}

// Two recognisers run in turn on the same line: ddOrOutput, isOutput and stmtLabel belong to the
// first, the fields from ddStatement on to the second.
struct DdCase {
  const char *line;
  int ddOrOutput, isOutput;
  const char *stmtLabel;
  int ddStatement;
  const char *qualName, *ddName, *parms;
};

const DdCase ddCases[] = {
    {"//DD1 DD DSN=A,DISP=SHR", 1, 0, "DD1", 1, "", "DD1", "DISP=SHR DSN=A"},
    {"//OUT1 OUTPUT CLASS=A", 1, 1, "OUT1", 0, "", "OUT1", ""},
    {"//DD1 DD", 0, 0, "DD1", 1, "", "DD1", ""},
    {"//STEP1.DD2 DD DSN=B", 0, 0, "STEP1", 1, "STEP1", "DD2", "DSN=B"},
    {"// DD DSN=C", 1, 0, "", 1, "", "", "DSN=C"},
    {"//LONGLABEL9 DD DSN=X", 0, 0, "LONGLABE", 0, "", "LONGLABE", ""},
    {"//DD1 DDX", 0, 0, "DD1", 0, "", "DD1", ""},
    {"//DD1 dd X", 0, 0, "DD1", 0, "", "DD1", ""},
};

TEST_F(Recognise, DdAndOutput) {
  for (const DdCase &c : ddCases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    jclfile *top = job({c.line});
    EXPECT_EQ(PREJCL_isDdOrOutput(top), c.ddOrOutput);
    EXPECT_EQ(top->isOutput, c.isOutput);
    EXPECT_STREQ(top->stmtLabel, c.stmtLabel);
    EXPECT_EQ(top->stmtLineNo, 1u);
    EXPECT_EQ(PREJCL_isDdStatement(top), c.ddStatement);
    EXPECT_STREQ(top->qualName, c.qualName);
    EXPECT_STREQ(top->ddName, c.ddName);
    if (c.ddStatement) {
      EXPECT_EQ(show(top->stmtParms), c.parms);
    }
  }
}

TEST_F(Recognise, QualifierIsKeptForALaterPlainName) {
  jclfile *top = job({"//STEP1.SYSIN DD DSN=A", "//SYSIN DD DSN=B"});
  ASSERT_EQ(PREJCL_isDdStatement(top), 1);
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_isDdStatement(top), 1);
  // The second statement has no qualifier of its own, so STEP1 is left from the first; a reader of
  // qualName cannot take it as proof that the current line was qualified. The parameters, by
  // contrast, are those of the second line alone.
  EXPECT_STREQ(top->qualName, "STEP1");
  EXPECT_STREQ(top->ddName, "SYSIN");
  EXPECT_EQ(show(top->stmtParms), "DSN=B");
}

struct OverrideCase {
  const char *line;
  int result;
  long cur;  // offset of the scan position after a refusal
};

// A cur of -1 means that the position is not checked; 2 is just behind the slashes. A plain DD
// name belongs to whichever step is asked for, while a qualified one must name that step.
const OverrideCase overrideCases[] = {
    {"//STEP1.DD1 DD DSN=X", 0, 2},
    {"//STEP2.DD1 DD DSN=X", 1, -1},
    {"//step2.DD1 DD DSN=X", 0, -1},
    {"//DD1 DD DSN=X", 1, -1},
    {"//.DD1 DD DSN=X", 0, 2},  // no step name in front of the period
    {"//STEP2.DD1 EXEC PGM=X", 0, -1},
};

TEST_F(Recognise, OverrideBelongsToTheStep) {
  for (const char *stepName : {"STEP2", ""}) {
    for (const OverrideCase &c : overrideCases) {
      SCOPED_TRACE(std::string(c.line) + " step " + stepName);
      TearDown();
      SetUp();
      jclfile *top = job({c.line});
      // An earlier statement's DD name equal to the step name must not make it a qualifier.
      PREJCL_copyField(top->ddName, sizeof top->ddName, stepName);
      int want = c.result;
      // With an empty step name no qualified DD can belong to the step, so the STEP2 rows turn
      // into refusals; the plain "//DD1" is still accepted.
      if (stepName[0] == '\0' && std::string(c.line).rfind("//STEP2", 0) == 0) want = 0;
      EXPECT_EQ(PREJCL_collectDdOverride(top, stepName), want);
      if (want == 0 && c.cur >= 0) {
        EXPECT_EQ(top->cur - top->line, c.cur);
      }
    }
  }
}

TEST_F(Recognise, OverrideEntries) {
  jclfile *top = job({"//STEP2.DD1 DD DSN=X", "// DD DSN=Y", "//STEP2.DD2 DD", "//DD3 DD   "});
  ASSERT_EQ(PREJCL_collectDdOverride(top, "step2"), 1);  // step names compare without case
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  // Set by hand since the collecting caller does not run here. The nameless DD then becomes group
  // 1 under the name DD1, and the named DD2 after it starts at group 0 again.
  top->ddConcat = 1;  // as the override collection counts a concatenation
  ASSERT_EQ(PREJCL_collectDdOverride(top, "STEP2"), 1);
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_collectDdOverride(top, "STEP2"), 1);
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_collectDdOverride(top, "STEP2"), 1);
  ASSERT_EQ(CONTNR_count(top->overrides), 4);
  struct Want {
    const char *ddName;
    int group;
    uint32_t line;
    const char *parms;
  };
  const Want want[] = {{"DD1", 0, 1, "DSN=X"}, {"DD1", 1, 2, "DSN=Y"}, {"DD2", 0, 3, "<placeholder>"},
                       {"DD3", 0, 4, "<placeholder>"}};
  for (long i = 0; i < 4; ++i) {
    void *rec = nullptr;
    CONTNR_get(top->overrides, i, &rec);
    const stepovr *e = static_cast<const stepovr *>(rec);
    SCOPED_TRACE(i);
    EXPECT_STREQ(e->ddName, want[i].ddName);
    EXPECT_EQ(e->group, want[i].group);
    EXPECT_EQ(e->srcLine, want[i].line);
    // Counted from 0, so 2 is the first column behind the slashes, for qualified, plain and
    // nameless statements alike.
    EXPECT_EQ(e->srcColumn, 2);
    EXPECT_EQ(show(e->parms), want[i].parms);
  }
  EXPECT_EQ(top->emptyDd, 0);
  // Entry 0's list is the context's stmtParms.
  void *rec = nullptr;
  CONTNR_get(top->overrides, 0, &rec);
  // The pointers are equal, so this is one list with two holders: a change made through either is
  // seen by the other, and it must not be freed twice.
  EXPECT_EQ(static_cast<stepovr *>(rec)->parms, top->stmtParms);
}

TEST_F(Recognise, CopyComments) {
  jclfile *top = job({"//* A", "/*", "/* B", "//S EXEC PGM=X", "//* C"});
  // Result 1 means that it stopped at a line of another kind, which stays unread and unwritten; 0
  // means that the input ended.
  EXPECT_EQ(PREJCL_copyComments(top), 1);
  EXPECT_EQ(rest(top), "//S EXEC PGM=X");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  EXPECT_EQ(PREJCL_copyComments(top), 0);
  EXPECT_EQ(writtenText(), "//* A\n/*\n/* B\n//* C\n");
}

TEST_F(Recognise, CopyCommentsThroughAnIncludedMember) {
  dir.write("lib/COMS", "//* C1\n//* C2");  // no line end: the member ends at its last line
  DBVIEW_addSearchDir(view, (dir / "lib").c_str());
  jclfile *top = job({"//* A", "// INCLUDE MEMBER=COMS", "//S EXEC PGM=X"});
  EXPECT_EQ(PREJCL_copyComments(top), 1);
  EXPECT_EQ(rest(top), "//S EXEC PGM=X");
  // The included member has been closed and reading is back in the job. The INCLUDE statement
  // itself is not written, just the lines it brought in.
  EXPECT_EQ(top->include, nullptr);
  EXPECT_EQ(writtenText(), "//* A\n//* C1\n//* C2\n");
}

TEST_F(Recognise, CopyNullStatements) {
  jclfile *top = job({"//", "//   ", "//S EXEC PGM=X", "//"});
  EXPECT_EQ(PREJCL_copyNullStatements(top), 1);
  EXPECT_EQ(rest(top), "//S EXEC PGM=X");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  EXPECT_EQ(PREJCL_copyNullStatements(top), 0);
  // The blanks behind the second null statement are kept, so the lines are copied as they stand.
  EXPECT_EQ(writtenText(), "//\n//   \n//\n");
}

TEST_F(Recognise, NullStatementEndsTheMemberBySetting) {
  jclfile *top = job({"//", "//S EXEC PGM=X"});
  setSetting(kSettingNullEndsMember, 1);
  // With the setting on, the first null statement counts as the end of the member: the result is 0
  // as at the end of input, though an EXEC follows, and nothing is written.
  EXPECT_EQ(PREJCL_copyNullStatements(top), 0);
  EXPECT_EQ(writtenText(), "");
}

// No memory for the lookup's reader context: reported as an internal fault, and the
// statement is left to be written as it stands.
TEST_F(Recognise, ExecProcWithoutMemory) {
  jclfile *top = job({"//S EXEC MYPROC"});
  long before = SESSION_errorCount();
  testing::internal::CaptureStderr();
  SESSION_failAllocationsAfter(1);
  int32_t result = PREJCL_isExecProc(top);
  // Switched off before anything else, so that the strings and checks below can allocate again.
  SESSION_failAllocationsAfter(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 2);
  // A full slot table also gives 2 but adds no report, so the error count is what tells the two
  // cases apart.
  EXPECT_EQ(SESSION_errorCount(), before + 1);
  EXPECT_NE(err.find("PREJCL_isExecProc"), std::string::npos);
  for (int i = 1; i < kSlotCount; ++i) EXPECT_EQ(runState->slot[i], nullptr);
}

}  // namespace
