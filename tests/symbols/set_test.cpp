// SET statements: what is a SET statement, what it files in slot 0, and how a later SET of
// the same name replaces the earlier one; whole runs show that SET is left out of the text.
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using testutil::lines;

class SetStatement : public testutil::RunFixture {
 protected:
  // The symbols of slot 0 as "Q.NAME=value" (or "NAME=value"), in list order.
  std::vector<std::string> symbols() {
    std::vector<std::string> out;
    contnr *list = runState->slot[0]->symbols;
    PREJCL_orderSetSymbols(list);  // as every lookup does first
    for (long i = 0; i < CONTNR_count(list); ++i) {
      void *p = nullptr;
      CONTNR_get(list, i, &p);
      const jclparm *r = static_cast<const jclparm *>(p);
      std::string q = r->qualifier[0] != '\0' ? std::string(r->qualifier) + "." : "";
      out.push_back(q + r->name + "=" + (r->value != nullptr ? r->value : "<null>"));
    }
    return out;
  }
  // Reads the first line of a job and tests it.
  int32_t first(const std::string &content) {
    top = openJob(content);
    EXPECT_EQ(PREJCL_readLine(top, 1), 1);
    return PREJCL_isSet(top);
  }
  // Tests the next line of the job.
  int32_t next() {
    EXPECT_EQ(PREJCL_readLine(top, 1), 1);
    return PREJCL_isSet(top);
  }
  std::string subst(const std::string &text) {
    char buf[kTextSize];
    PREJCL_copyField(buf, sizeof buf, text.c_str());
    PREJCL_substituteSymbols("", buf, sizeof buf);
    return buf;
  }
  jclfile *top = nullptr;
};

struct Case {
  const char *job;
  int32_t result;
  std::vector<std::string> symbols;
};

// The list is ordered by name, not by statement order, so "B=2,A=1" is expected as A, then B.
// "//SET A=1" is refused because SET directly after the slashes is the name field, while a bare
// "// SET" is accepted and files nothing.
TEST_F(SetStatement, RecognisedAndFiled) {
  const Case cases[] = {
      {"// SET HLQ=PROD\n", 1, {"HLQ=PROD"}},
      {"//S1 SET A=1,B=2\n", 1, {"A=1", "B=2"}},
      {"//S1     SET   B=2,A=1   COMMENT TEXT\n", 1, {"A=1", "B=2"}},
      {"// SET A=1,\n//        B=2\n", 1, {"A=1", "B=2"}},
      {"// SET A=1,\n//* BETWEEN\n//        B=2\n", 1, {"A=1", "B=2"}},
      {"// SET MSG='HELLO WORLD'\n", 1, {"MSG=HELLO WORLD"}},
      {"// SET Q.N=V\n", 1, {"Q.N=V"}},
      {"// SET\n", 1, {}},
      {"//SET A=1\n", 0, {}},
      {"// set a=1\n", 0, {}},
      {"// SETX A=1\n", 0, {}},
      {"//* SET A=1\n", 0, {}},
      {" SET A=1\n", 0, {}},
      {"//S1 EXEC PGM=SET\n", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.job);
    // The framework has already run SetUp, so each case tears down first; otherwise symbols of the
    // case before would still be in slot 0.
    TearDown();
    SetUp();
    // TearDown left this true; without the reset the next TearDown would not close the text that
    // SetUp has just opened.
    textClosed = false;
    EXPECT_EQ(first(c.job), c.result);
    EXPECT_EQ(symbols(), c.symbols);
  }
}

TEST_F(SetStatement, RecordFields) {
  ASSERT_EQ(first("//S1 SET A=1,\n//        B=2\n"), 1);
  contnr *list = runState->slot[0]->symbols;
  ASSERT_EQ(CONTNR_count(list), 2);
  void *p = nullptr;
  CONTNR_get(list, 0, &p);
  const jclparm *a = static_cast<const jclparm *>(p);
  EXPECT_EQ(a->owner, top);
  // Columns count from 1 and point at the operand's name: in "//S1 SET A=1," the A is the tenth
  // character, and on the continuation line two slashes and eight blanks put B at 11.
  EXPECT_EQ(a->column, 10);
  EXPECT_EQ(a->lineNo, 1u);
  EXPECT_EQ(a->code, 0);
  EXPECT_EQ(a->group, 0);
  EXPECT_EQ(a->dataNo, 0u);
  CONTNR_get(list, 1, &p);
  const jclparm *b = static_cast<const jclparm *>(p);
  EXPECT_EQ(b->column, 11);
  EXPECT_EQ(b->lineNo, 2u);
}

// &A is replaced when SET B=&A is read, so B holds "1" and does not follow the later A=2. The
// second SET of A replaces its record, which leaves two symbols and not three.
TEST_F(SetStatement, LaterSetReplacesAndValuesAreFixedAtDefinition) {
  ASSERT_EQ(first(lines({"// SET A=1", "// SET B=&A", "// SET A=2"})), 1);
  EXPECT_EQ(subst("&A"), "1");
  ASSERT_EQ(next(), 1);
  ASSERT_EQ(next(), 1);
  EXPECT_EQ(symbols(), (std::vector<std::string>{"A=2", "B=1"}));
  EXPECT_EQ(subst("&A,&B"), "2,1");
}

// The statement is read from a procedure's context, yet the symbol lands in slot 0 and the
// procedure's own list stays empty.
TEST_F(SetStatement, SetInAProcedureIsFiledInSlotZero) {
  top = openJob("//JOB1 JOB\n");
  jclfile *proc = openMember("procs/P.jcl", "// SET IN=PROC\n", kKindProc);
  ASSERT_EQ(PREJCL_readLine(proc, 1), 1);
  EXPECT_EQ(PREJCL_isSet(proc), 1);
  EXPECT_EQ(symbols(), (std::vector<std::string>{"IN=PROC"}));
  EXPECT_EQ(CONTNR_count(proc->symbols), 0);
}

// A comma that promises a further operand, followed by a statement: that statement is not
// taken as an operand and stays current for the caller.
TEST_F(SetStatement, PromisedOperandOnAStatementLine) {
  // Result 2 tells this case from an ordinary SET: the line after the comma has already been read,
  // so the caller must process the current line instead of reading another, or S2 would be lost.
  ASSERT_EQ(first(lines({"// SET A=1,", "//S2 EXEC PGM=X"})), 2);
  EXPECT_EQ(symbols(), (std::vector<std::string>{"A=1"}));
  EXPECT_STREQ(top->cur, "//S2 EXEC PGM=X");
  EXPECT_EQ(top->lineNo, 2u);
}

struct RunCase {
  const char *name;
  std::vector<std::string> job;
  std::vector<std::string> text;
};

// The expected texts end with a "//" line that the jobs do not contain; the run adds it. In
// "&HLQ..DATA" the first period ends the name and the second stays, giving PROD.DATA. In the last
// case no symbol is defined, so &A is left as written.
TEST(SetRun, LeftOutOfTheTextAndSeenByLaterStatements) {
  const RunCase cases[] = {
      {"replace",
       {"// SET A=1", "//S1 EXEC PGM=P&A", "// SET A=2", "//S2 EXEC PGM=P&A"},
       {"//S1 EXEC PGM=P1", "//S2 EXEC PGM=P2", "//"}},
      {"hlq", {"// SET HLQ=PROD", "//S1 EXEC PGM=X,PARM='&HLQ..DATA'"}, {"//S1 EXEC PGM=X,PARM='PROD.DATA'", "//"}},
      {"continued", {"// SET A=1,", "//      B=2", "//S1 EXEC PGM=&A&B"}, {"//S1 EXEC PGM=12", "//"}},
      {"promised operand", {"// SET A=1,", "//S2 EXEC PGM=&A"}, {"//S2 EXEC PGM=1", "//"}},
      {"not a set", {"//SET A=1", "//S1 EXEC PGM=&A"}, {"//SET A=1", "//S1 EXEC PGM=&A", "//"}},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    testutil::Job job;
    job.files["JOB.jcl"] = lines(c.job);
    auto r = testutil::runJob(dir, job);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.plainText, lines(c.text));
  }
}

}  // namespace

// Symbols filed in any order are found, in order, by the next lookup; one defined again while
// it waits to be put in order is replaced, not doubled; a qualified one stays apart.
TEST_F(SetStatement, SymbolsInAnyOrderAreFoundAndReplaced) {
  ASSERT_EQ(first(lines({"// SET C=3", "// SET A=1", "// SET B=2", "// SET A=4", "// SET S.A=5",
                         "// SET D=&A&B", "// SET B=6"})),
            1);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(next(), 1);
  EXPECT_EQ(subst("&A,&B,&C,&D"), "4,6,3,42");
  EXPECT_EQ(symbols(), (std::vector<std::string>{"A=4", "B=6", "C=3", "D=42", "S.A=5"}));
}
