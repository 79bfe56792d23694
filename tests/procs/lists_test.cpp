// The parameter-list operations of procedure expansion on lists built by hand: the calling
// EXEC operands merged into a procedure's symbols (with unquoting), the merge of a procedure
// DD statement into an override, and the writing order of a DD parameter list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "prejcl/jcl.h"

namespace {

// Lists of parameter records over a run state of its own; values live in the test.
class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = runState;
    run = std::make_unique<jclrun>();
    runState = run.get();
  }
  void TearDown() override {
    for (contnr *c : made) CONTNR_free(c);
    runState = saved;
  }

  contnr *list() {
    contnr *c = nullptr;
    CONTNR_new(&c, 16, sizeof(jclparm));
    made.push_back(c);
    return c;
  }
  char *text(const std::string &s) {
    texts.push_back(std::make_unique<char[]>(s.size() + 1));
    memcpy(texts.back().get(), s.c_str(), s.size() + 1);
    return texts.back().get();
  }
  // "NAME=value" is a keyword, anything without "=" a positional operand; codes as the
  // collectors give them (of the name, else of the value).
  jclparm parm(const std::string &operand, int32_t group = 0) {
    jclparm p{};
    size_t eq = operand.find('=');
    std::string name = eq == std::string::npos ? "" : operand.substr(0, eq);
    std::string value = eq == std::string::npos ? operand : operand.substr(eq + 1);
    PREJCL_copyField(p.name, sizeof p.name, name.c_str());
    p.value = text(value);
    p.code = PREJCL_keywordLookup(p.name);
    if (p.code == -1) p.code = PREJCL_keywordLookup(p.value);
    p.group = group;
    p.column = 17;
    p.lineNo = 1;
    return p;
  }
  contnr *listOf(const std::vector<std::string> &operands, int32_t group = 0) {
    contnr *c = list();
    for (const auto &o : operands) {
      jclparm p = parm(o, group);
      CONTNR_add(c, &p);
    }
    CONTNR_sort(c, PREJCL_parmCompare);
    return c;
  }
  static std::string show(contnr *c) {
    std::string out;
    for (long i = 0; i < CONTNR_count(c); ++i) {
      void *e = nullptr;
      CONTNR_get(c, i, &e);
      const jclparm *p = static_cast<const jclparm *>(e);
      if (!out.empty()) out += ",";
      out += p->name[0] ? std::string(p->name) + "=" + p->value : std::string(p->value);
      if (p->group != 0) out += "/" + std::to_string(p->group);
    }
    return out;
  }
  jclfile *context() {
    files.push_back(std::make_unique<jclfile>());
    jclfile *f = files.back().get();
    CONTNR_new(&f->execParms, 16, sizeof(jclparm));
    CONTNR_new(&f->symbols, 16, sizeof(jclparm));
    made.push_back(f->execParms);
    made.push_back(f->symbols);
    return f;
  }
  void addExec(jclfile *f, const std::string &operand) {
    jclparm p = parm(operand);
    CONTNR_add(f->execParms, &p);
  }
  void addSymbol(jclfile *f, const std::string &operand) {
    jclparm p = parm(operand);
    CONTNR_add(f->symbols, &p);
    CONTNR_sort(f->symbols, PREJCL_parmCompare);
  }

  jclrun *saved = nullptr;
  std::unique_ptr<jclrun> run;
  std::vector<contnr *> made;
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<std::unique_ptr<jclfile>> files;
};

struct UnquoteCase {
  const char *value;
  const char *expected;
};
void PrintTo(const UnquoteCase &c, std::ostream *os) { *os << c.value; }

class Unquote : public Lists, public ::testing::WithParamInterface<UnquoteCase> {};

TEST_P(Unquote, CallingOperandBecomesUnquotedSymbol) {
  jclfile *caller = context();
  jclfile *proc = context();
  runState->slot[0] = caller;
  runState->slot[1] = proc;
  addExec(caller, std::string("B=") + GetParam().value);
  PREJCL_mergeExecParms();
  EXPECT_EQ(show(proc->symbols), std::string("B=") + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, Unquote,
                         ::testing::Values(UnquoteCase{"'X Y'", "X Y"}, UnquoteCase{"'IT''S'", "IT'S"},
                                           UnquoteCase{"('A','B')", "'A','B'"}, UnquoteCase{"IT''S", "IT'S"},
                                           UnquoteCase{"A'B", "AB"}, UnquoteCase{"''", ""},
                                           UnquoteCase{"PLAIN", "PLAIN"}, UnquoteCase{"(A,B)", "(A,B)"}));

TEST_F(Lists, UnquotedValueKeepsAtMost510Characters) {
  jclfile *caller = context();
  jclfile *proc = context();
  runState->slot[0] = caller;
  runState->slot[1] = proc;
  addExec(caller, "B='" + std::string(600, 'X') + "'");
  PREJCL_mergeExecParms();
  EXPECT_EQ(show(proc->symbols), "B=" + std::string(510, 'X'));
}

TEST_F(Lists, CallingOperandReplacesDefaultAndOthersAreAdded) {
  jclfile *caller = context();
  jclfile *proc = context();
  runState->slot[0] = caller;
  runState->slot[1] = proc;
  addSymbol(proc, "A=1");
  addSymbol(proc, "C=3");
  addExec(caller, "B=X");
  addExec(caller, "A=2");
  PREJCL_mergeExecParms();
  EXPECT_EQ(show(proc->symbols), "A=2,B=X,C=3");
}

// An operand given twice in one call: the later one is the symbol, once; with callers nested,
// the outermost call's later operand wins.  So also among many operands (a few are put in
// order one way, many another, and the work of a call of very many is not kept).
TEST_F(Lists, LaterOperandOfACallWins) {
  for (int pad : {0, 20, 300, 0}) {
    SCOPED_TRACE(pad);
    jclfile *top = context();
    jclfile *p1 = context();
    jclfile *p2 = context();
    runState->slot[0] = top;
    runState->slot[1] = p1;
    runState->slot[2] = p2;
    // Z000=0 ... given in descending order, half of them by each caller.
    auto operand = [](int i) {
      std::string digits = std::to_string(i);
      return "Z" + std::string(3 - digits.size(), '0') + digits + "=" + digits;
    };
    std::string padded;
    for (int i = pad - 1; i >= 0; --i) addExec(i % 2 == 0 ? top : p1, operand(i));
    for (int i = 0; i < pad; ++i) padded += "," + operand(i);
    addSymbol(p2, "B=0");
    addExec(top, "A=1");
    addExec(top, "A=2");
    addExec(p1, "A=3");
    addExec(p1, "B=4");
    addExec(p1, "B=5");
    addExec(p1, "C=6");
    addExec(top, "C=7");
    PREJCL_mergeExecParms();
    EXPECT_EQ(show(p2->symbols), "A=2,B=5,C=7" + padded);
    runState->slot[1] = runState->slot[2] = nullptr;
  }
}

TEST_F(Lists, OutermostCallWinsAndSharedTextIsUnquotedAtEachLevel) {
  jclfile *top = context();
  jclfile *p1 = context();
  jclfile *p2 = context();
  runState->slot[0] = top;
  runState->slot[1] = p1;
  addExec(top, "A=1");
  addExec(top, "B='X''Y'");
  PREJCL_mergeExecParms();
  EXPECT_EQ(show(p1->symbols), "A=1,B=X'Y");

  // P1 calls P2 with A=2: the top member's A=1 wins; B is unquoted once more.
  addExec(p1, "A=2");
  runState->slot[2] = p2;
  PREJCL_mergeExecParms();
  EXPECT_EQ(show(p2->symbols), "A=1,B=XY");
  EXPECT_EQ(show(p1->symbols), "A=1,B=XY");
}

struct MergeCase {
  std::vector<std::string> overrideOps;
  std::vector<std::string> procOps;
  const char *expected;  // after the merge and the writing order
};
void PrintTo(const MergeCase &c, std::ostream *os) { *os << c.expected; }

class Merge : public Lists, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merge, OverrideMergedAndOrdered) {
  contnr *over = listOf(GetParam().overrideOps);
  contnr *proc = listOf(GetParam().procOps);
  EXPECT_EQ(PREJCL_mergeDdParms(over, proc), 1);
  EXPECT_EQ(PREJCL_orderDdParms(over), 1);
  EXPECT_EQ(show(over), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Merge,
    ::testing::Values(
        // A keyword of the override replaces the procedure's, DSN goes last.
        MergeCase{{"DSN=NEW"}, {"DSN=OLD", "DISP=SHR"}, "DISP=SHR,DSN=NEW"},
        // * or DUMMY replaces the procedure statement whole.
        MergeCase{{"DUMMY"}, {"DSN=A", "DISP=SHR"}, "DUMMY"},
        MergeCase{{"dummy"}, {"DSN=A", "DISP=SHR"}, "dummy"},
        MergeCase{{"*"}, {"DSN=A"}, "*"},
        // DUMMY of the procedure is dropped beside the override's data set name.
        MergeCase{{"DSN=X"}, {"DUMMY", "DCB=(RECFM=FB)"}, "DCB=(RECFM=FB),DSN=X"},
        // A first record with the value DUMMY is not merged, whatever its name.
        MergeCase{{"DSN=DUMMY"}, {"DISP=SHR"}, "DSN=DUMMY"},
        // Names are compared without regard to case; the procedure's positional stays only
        // when the override has none.
        MergeCase{{"disp=OLD"}, {"DISP=SHR", "UNIT=SYSDA"}, "UNIT=SYSDA,disp=OLD"},
        MergeCase{{"NULLFILE", "DCB=B"}, {"*", "DCB=A"}, "NULLFILE,DCB=B"},
        // Added operands over an in-stream statement keep its positional and DLM first.
        MergeCase{{"DCB=BLKSIZE=80"}, {"*", "DLM=$$"}, "DLM=$$,*,DCB=BLKSIZE=80"},
        // Two forms of one keyword (one code) are one keyword: the override's form stays.
        MergeCase{{"DSN=IGY420.SIGYCOMP"}, {"DSNAME=IGY620.SIGYCOMP", "DISP=SHR"}, "DISP=SHR,DSN=IGY420.SIGYCOMP"},
        MergeCase{{"DSNAME=NEW"}, {"DSN=OLD"}, "DSNAME=NEW"},
        MergeCase{{"VOL=SER=B2"}, {"VOLUME=SER=A1", "UNIT=SYSDA"}, "UNIT=SYSDA,VOL=SER=B2"},
        // Keywords without a code are matched by name alone.
        MergeCase{{"LRECL=80"}, {"BLKSIZE=800"}, "BLKSIZE=800,LRECL=80"},
        // A keyword the procedure gives twice is added once, the first; an override keyword
        // the procedure also gives twice stays alone.
        MergeCase{{"DISP=OLD"}, {"UNIT=A", "unit=B", "DISP=SHR", "disp=MOD"}, "DISP=OLD,UNIT=A"},
        // So is a keyword the procedure gives in both forms: the first in the list's order.
        MergeCase{{"DISP=OLD"}, {"DSNAME=A", "DSN=B"}, "DISP=OLD,DSN=B"}));

TEST_F(Lists, MergedRecordsTakeTheOverrideGroup) {
  contnr *over = listOf({"DSN=Y.LIB"}, 2);
  contnr *proc = listOf({"DSN=B.LIB", "DISP=SHR"});
  PREJCL_mergeDdParms(over, proc);
  EXPECT_EQ(show(over), "DISP=SHR/2,DSN=Y.LIB/2");
}

struct OrderCase {
  std::vector<std::string> ops;
  const char *expected;
};
void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.expected; }

class Order : public Lists, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(Order, WritingOrder) {
  contnr *c = listOf(GetParam().ops);
  PREJCL_orderDdParms(c);
  EXPECT_EQ(show(c), GetParam().expected);
  // Ordering again changes nothing: every writer orders its list once more.
  PREJCL_orderDdParms(c);
  EXPECT_EQ(show(c), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Order,
    ::testing::Values(OrderCase{{"*", "DLM=$$"}, "DLM=$$,*"},
                      OrderCase{{"UNIT=SYSDA", "DSN=A", "DLM=$$", "DISP=SHR", "DCB=X"},
                                "DLM=$$,DCB=X,DISP=SHR,UNIT=SYSDA,DSN=A"},
                      OrderCase{{"DUMMY", "DCB=X", "DSN=A"}, "DCB=X,DSN=A"},
                      OrderCase{{"DUMMY", "DCB=X"}, "DUMMY,DCB=X"},
                      OrderCase{{"DSNAME=A", "VOL=SER=V1"}, "VOL=SER=V1,DSNAME=A"},
                      // The name moved from before several others, a DUMMY beside it dropped.
                      OrderCase{{"DSN=A", "UNIT=SYSDA", "DUMMY", "SPACE=(TRK,1)"}, "SPACE=(TRK,1),UNIT=SYSDA,DSN=A"},
                      OrderCase{{}, ""}));

}  // namespace
