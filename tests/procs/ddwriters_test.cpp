// The DD writers on parameter lists built by hand: statement heads and separators, operand
// forms per writer, folding of long values, concatenation heads, left-over override entries,
// and the in-stream data written behind a statement.
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// The tests build operand lists by hand in the job's reader, top, call a writer and compare the
// text, so no statement has to be parsed first.
class Writers : public testutil::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    top = openJob("//J JOB\n");
  }

  // One operand read from the job member: "NAME=value" a keyword, else a positional.
  jclparm op(const std::string &operand, int32_t group = 0, int32_t column = 17, uint32_t line = 1) {
    // Only the first "=" divides: DCB=BLKSIZE=80 gives the name DCB and the value BLKSIZE=80,
    // while "*" gives an operand without a name.
    size_t eq = operand.find('=');
    std::string name = eq == std::string::npos ? "" : operand.substr(0, eq);
    std::string value = eq == std::string::npos ? operand : operand.substr(eq + 1);
    return raw(name, value, group, column, line);
  }
  // Takes name and value apart, for names that op would divide, such as "A=B".
  jclparm raw(const std::string &name, const std::string &value, int32_t group = 0, int32_t column = 17,
              uint32_t line = 1) {
    jclparm p{};
    p.owner = top;
    p.column = column;
    p.lineNo = line;
    PREJCL_copyField(p.name, sizeof p.name, name.c_str());
    STRTAB_putStringForPerm(runState->strings, value.c_str(), &p.value, &p.textRef);
    p.code = PREJCL_keywordLookup(p.name);
    // The value is looked up only when the name is no keyword, which covers positionals, whose
    // name is empty.
    if (p.code == -1) p.code = PREJCL_keywordLookup(p.value);
    p.group = group;
    return p;
  }
  // Stands for an empty statement: no name or value, and -1 in column, line and group, which is
  // all ones in the unsigned lineNo.
  static jclparm placeholder() {
    jclparm p{};
    p.column = -1;
    p.lineNo = 0xFFFFFFFFu;
    p.group = -1;
    return p;
  }
  static void fill(contnr *list, const std::vector<jclparm> &parms) {
    CONTNR_clear(list);
    for (const jclparm &p : parms) CONTNR_add(list, &p);
  }
  stepovr *entry(long index) {
    void *p = nullptr;
    CONTNR_get(top->overrides, index, &p);
    return static_cast<stepovr *>(p);
  }
  // Appends an override entry with a list of its own.
  stepovr *addEntry(const char *ddName, int32_t group, const std::vector<jclparm> &parms, uint32_t line = 1) {
    // The index equal to the count appends an entry. It gets a list of its own, unlike entry 0,
    // which shares the context's stmtParms.
    void *p = nullptr;
    CONTNR_getForUpdate(top->overrides, CONTNR_count(top->overrides), &p);
    stepovr *e = static_cast<stepovr *>(p);
    CONTNR_new(&e->parms, 16, sizeof(jclparm));
    fill(e->parms, parms);
    PREJCL_copyField(e->ddName, sizeof e->ddName, ddName);
    e->group = group;
    e->srcColumn = 2;
    e->srcLine = line;
    return e;
  }
  // The list is refilled and its pointer left alone, since entry 0 and the context hold the same
  // one. This therefore replaces stmtParms too, and ownStatement replaces the operands of entry 0.
  void useEntry0(const char *ddName, int32_t group, const std::vector<jclparm> &parms) {
    stepovr *e = entry(0);
    fill(e->parms, parms);
    PREJCL_copyField(e->ddName, sizeof e->ddName, ddName);
    e->group = group;
    e->srcColumn = 2;
    e->srcLine = 1;
  }
  // stmtLabel names the statement for PREJCL_writeDd; the override and caller writers take ddName
  // instead.
  void ownStatement(const char *label, const std::vector<jclparm> &parms, bool output = false) {
    PREJCL_copyField(top->stmtLabel, sizeof top->stmtLabel, label);
    top->isOutput = output ? 1 : 0;
    top->stmtLineNo = 1;
    fill(top->stmtParms, parms);
  }
  // The block number ties a data line to the operand whose dataNo is the same.
  void addData(int32_t block, uint32_t line, const char *text, uint32_t consumed = 1) {
    instreamrec r{};
    r.blockNo = block;
    r.lineNo = line;
    r.consumed = consumed;
    PREJCL_copyField(r.text, sizeof r.text, text);
    CONTNR_add(runState->instreamData, &r);
  }

  jclfile *top = nullptr;
};

// The forms of one unusual operand: N=V with N holding "=", &N for an undefined symbol.
struct FormCase {
  const char *name;
  const char *value;
  // The operand as PREJCL_writeDd puts it out; the next two are for PREJCL_writeOverrideDd and
  // PREJCL_writeCallerDd.
  const char *own;
  const char *override;
  const char *caller;
};
// GoogleTest finds this by its name and shows the case in messages, where it would otherwise print
// the bytes of the struct.
void PrintTo(const FormCase &c, std::ostream *os) { *os << "name=" << c.name << " value=" << c.value; }

class Forms : public Writers, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Forms, EachWriterWritesItsForm) {
  const FormCase &c = GetParam();
  ownStatement("IN", {raw(c.name, c.value)});
  EXPECT_EQ(PREJCL_writeDd(top), 1);
  // The list is filled again for each writer, so that none depends on what the one before left in
  // it.
  fill(top->stmtParms, {raw(c.name, c.value)});
  PREJCL_copyField(top->ddName, sizeof top->ddName, "IN");
  PREJCL_writeOverrideDd(top, 1, 2, 1);
  fill(top->stmtParms, {raw(c.name, c.value)});
  EXPECT_EQ(PREJCL_writeCallerDd(top, 0), 1);
  EXPECT_EQ(writtenText(), std::string("//IN       DD   ") + c.own + "\n//IN       DD   " + c.override +
                               "\n//IN       DD   " + c.caller + "\n");
}

// A name holding "=" has its value straight behind it, A=BC, except in an override, which adds "="
// if there is a value. For &X an override writes "=" even without a value, and the caller's
// statement drops the value. A plain keyword keeps its "=" in all three.
INSTANTIATE_TEST_SUITE_P(Operands, Forms,
                         ::testing::Values(FormCase{"", "*", "*", "*", "*"},
                                           FormCase{"A=B", "C", "A=BC", "A=B=C", "A=BC"},
                                           FormCase{"A=B", "", "A=B", "A=B", "A=B"},
                                           FormCase{"&X", "Y", "&XY", "&X=Y", "&X"},
                                           FormCase{"&X", "", "&X", "&X=", "&X"},
                                           FormCase{"DSN", "X", "DSN=X", "DSN=X", "DSN=X"},
                                           FormCase{"DSN", "", "DSN=", "DSN=", "DSN="}));

// DSN is written behind DISP although it stands first in the list. Each operand but the last gets
// a comma, and the next starts in column 17 of a new line.
TEST_F(Writers, OwnStatementOneOperandPerLineDataSetNameLast) {
  ownStatement("IN", {op("DSN=X"), op("DISP=SHR")});
  PREJCL_writeDd(top);
  EXPECT_EQ(writtenText(), "//IN       DD   DISP=SHR,\n//              DSN=X\n");
}

TEST_F(Writers, OutputStatementHead) {
  ownStatement("O1", {op("CLASS=A")}, true);
  PREJCL_writeDd(top);
  EXPECT_EQ(writtenText(), "//O1       OUTPUT CLASS=A\n");
}

struct FoldCase {
  const char *label;
  std::string name;
  std::string value;
  std::string expected;  // the statement as written
};
void PrintTo(const FoldCase &c, std::ostream *os) { *os << c.label; }

class Fold : public Writers, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(Fold, LongValueFoldedAtCommaOutsideApostrophes) {
  ownStatement("IN", {raw(GetParam().name, GetParam().value)});
  PREJCL_writeDd(top);
  EXPECT_EQ(writtenText(), GetParam().expected);
}

// 60 characters with commas at 20 and 40. The fold comes behind the last comma before the limit,
// so 41 characters stay on the first line and the 19 C follow on the next.
const std::string kSixty = std::string(20, 'A') + "," + std::string(19, 'B') + "," + std::string(19, 'C');
const std::string kHundred(100, 'X');
// 73 characters with the only comma between apostrophes, where a fold would split the quoted
// string; the value stays whole, like kHundred, which has no comma.
const std::string kQuoted = "'" + std::string(30, 'Q') + "," + std::string(40, 'R') + "'";

INSTANTIATE_TEST_SUITE_P(
    Values, Fold,
    ::testing::Values(
        // Commas at 20 and 40: the counter starts at 20 (DCB and 17) and passes 72 at 53.
        FoldCase{"sixty", "DCB", kSixty,
                 "//IN       DD   DCB=" + kSixty.substr(0, 41) + "\n//  " + kSixty.substr(41) + "\n"},
        // Short enough to stand whole: name length + 17 + value length is 72.
        FoldCase{"fits", "DCB", std::string(25, 'A') + "," + std::string(26, 'B'),
                 "//IN       DD   DCB=" + std::string(25, 'A') + "," + std::string(26, 'B') + "\n"},
        FoldCase{"nocomma", "DCB", kHundred, "//IN       DD   DCB=" + kHundred + "\n"},
        FoldCase{"quoted", "PARM", kQuoted, "//IN       DD   PARM=" + kQuoted + "\n"}),
    [](const ::testing::TestParamInfo<FoldCase> &info) { return std::string(info.param.label); });

// The qualifier is written when the second argument is 1 and there is a DD name; with an empty
// name S9 is left out as well.
TEST_F(Writers, CallerStatementQualifiedOrNot) {
  PREJCL_copyField(top->qualName, sizeof top->qualName, "S9");
  PREJCL_copyField(top->ddName, sizeof top->ddName, "X");
  fill(top->stmtParms, {op("DSN=Y")});
  PREJCL_writeCallerDd(top, 1);
  fill(top->stmtParms, {op("DSN=Y")});
  PREJCL_writeCallerDd(top, 0);
  top->ddName[0] = '\0';
  fill(top->stmtParms, {op("DSN=Z")});
  PREJCL_writeCallerDd(top, 1);
  EXPECT_EQ(writtenText(),
            "//S9.X     DD   DSN=Y\n"
            "//X        DD   DSN=Y\n"
            "//         DD   DSN=Z\n");
}

// The placeholder yields neither operand nor comma, but the head is still written.
TEST_F(Writers, EmptyStatementPlaceholderIsSkipped) {
  PREJCL_copyField(top->ddName, sizeof top->ddName, "IN");
  fill(top->stmtParms, {placeholder()});
  EXPECT_EQ(PREJCL_writeCallerDd(top, 0), 1);
  fill(top->stmtParms, {placeholder()});
  PREJCL_writeOverrideDd(top, 1, 2, 1);
  EXPECT_EQ(writtenText(), "//IN       DD   \n//IN       DD   \n");
}

// A second argument of 1 asks for the named head, and a group above 0 opens a nameless DD. Group 1
// with 0 gives the nameless head alone, group 2 with 1 gives both, and group 0 with 0 gives just
// "//" and the operand.
TEST_F(Writers, OverrideHeadsFollowTheConcatenationGroup) {
  PREJCL_copyField(top->ddName, sizeof top->ddName, "IN");
  fill(top->stmtParms, {op("DSN=B", 1), op("DISP=SHR", 1)});
  PREJCL_writeOverrideDd(top, 0, -1, -1);
  fill(top->stmtParms, {op("DSN=C", 2)});
  PREJCL_writeOverrideDd(top, 1, 2, 1);
  fill(top->stmtParms, {op("DSN=D")});
  PREJCL_writeOverrideDd(top, 0, -1, -1);
  EXPECT_EQ(writtenText(),
            "//         DD   DISP=SHR,\n//              DSN=B\n"
            "//IN       DD   \n//         DD   DSN=C\n"
            "//DSN=D\n");
}

TEST_F(Writers, RemainingEntriesShareOneNamedHead) {
  useEntry0("NEW", 0, {op("DSN=A")});
  addEntry("NEW", 1, {op("DSN=B", 1)});
  addEntry("OTHER", 0, {op("DSN=C")});
  // With null for both names no entry is singled out and no statement counts as the last one, so
  // all three go out in list order.
  PREJCL_writeRemainingOverrides(top, nullptr, nullptr);
  EXPECT_EQ(writtenText(),
            "//NEW      DD   DSN=A\n"
            "//         DD   DSN=B\n"
            "//OTHER    DD   DSN=C\n");
  // Entry 0 keeps the context's own list, emptied; the others are gone at the next compaction.
  CONTNR_crunch(top->overrides);
  ASSERT_EQ(CONTNR_count(top->overrides), 1);
  EXPECT_EQ(CONTNR_count(entry(0)->parms), 0);
  EXPECT_EQ(entry(0)->ddName[0], '\0');
  EXPECT_EQ(top->stmtParms, entry(0)->parms);
}

TEST_F(Writers, RemainingEntryNamedLikeTheLastStatementGetsNoHead) {
  useEntry0("NEW", 0, {op("DSN=A")});
  addEntry("NEW", 1, {op("DSN=B", 1)});
  // The third argument names the statement written last. The group 0 entry of that name gets only
  // "//" before its operand, while group 1 still opens a nameless DD.
  PREJCL_writeRemainingOverrides(top, nullptr, "NEW");
  EXPECT_EQ(writtenText(), "//DSN=A\n//         DD   DSN=B\n");
}

TEST_F(Writers, RemainingEntriesOfOneNameAsConcatenationMembers) {
  useEntry0("OUT", 0, {op("SYSOUT=A")});
  addEntry("IN", 1, {op("DSN=C", 1)});
  addEntry("in", 2, {op("DSN=D", 2)});
  // The second argument picks entries by name regardless of case, so IN and in both go out, each
  // as a nameless member; OUT is passed over and keeps its operand.
  PREJCL_writeRemainingOverrides(top, "IN", nullptr);
  EXPECT_EQ(writtenText(), "//         DD   DSN=C\n//         DD   DSN=D\n");
  CONTNR_crunch(top->overrides);
  ASSERT_EQ(CONTNR_count(top->overrides), 1);
  EXPECT_STREQ(entry(0)->ddName, "OUT");
  EXPECT_EQ(CONTNR_count(entry(0)->parms), 1);
}

TEST_F(Writers, InstreamDataWrittenOnceBehindTheStatement) {
  jclparm star = op("*");
  // Ties the operand to block 900. Its three lines, the $$ included, are written and taken out of
  // the list, which leaves the two of block 901.
  star.dataNo = 900;
  ownStatement("IN", {star, op("DLM=$$")});
  addData(900, 3, "LINE1");
  addData(900, 4, "LINE2");
  addData(900, 5, "$$");
  addData(901, 8, "OTHER");
  addData(901, 9, "/*");
  EXPECT_EQ(PREJCL_writeDd(top), 1);
  EXPECT_EQ(CONTNR_count(runState->instreamData), 2);
  // The statement is written again: its data went with the first one.
  ownStatement("IN", {star, op("DLM=$$")});
  EXPECT_EQ(PREJCL_writeDd(top), 1);
  EXPECT_EQ(writtenText(),
            "//IN       DD   DLM=$$,\n//              *\nLINE1\nLINE2\n$$\n"
            "//IN       DD   DLM=$$,\n//              *\n");
}

TEST_F(Writers, DataEndedAtStatementLineGivesZero) {
  jclparm star = op("*");
  star.dataNo = 902;
  PREJCL_copyField(top->ddName, sizeof top->ddName, "IN");
  fill(top->stmtParms, {star});
  addData(902, 3, "LINE1");
  // With consumed at 0 on the closing line the writer gives 0 instead of 1; the line itself is
  // still written.
  addData(902, 4, "/*", 0);
  EXPECT_EQ(PREJCL_writeCallerDd(top, 0), 0);
  EXPECT_EQ(writtenText(), "//IN       DD   *\nLINE1\n/*\n");
}

// An override that adds operands to a DD * statement keeps the statement's data.
TEST_F(Writers, MergedInstreamStatementKeepsItsData) {
  jclparm star = op("*");
  star.dataNo = 903;
  PREJCL_copyField(top->ddName, sizeof top->ddName, "IN");
  // The * stands between two others, so its block must be found from the middle of the list, and
  // the data must wait until the last operand is out.
  fill(top->stmtParms, {op("DLM=$$"), star, op("DCB=BLKSIZE=80")});
  addData(903, 3, "LINE1");
  addData(903, 4, "$$");
  PREJCL_writeOverrideDd(top, 1, 2, 1);
  EXPECT_EQ(CONTNR_count(runState->instreamData), 0);
  EXPECT_EQ(writtenText(),
            "//IN       DD   DLM=$$,\n//              *,\n//              DCB=BLKSIZE=80\nLINE1\n$$\n");
}

TEST_F(Writers, StatementWithoutCapturedBlockWritesNoData) {
  // op leaves dataNo at 0, which ties the operand to no block, so block 904 is neither written nor
  // removed.
  ownStatement("IN", {op("*"), op("DCB=BLKSIZE=80")});
  addData(904, 3, "LINE1");
  EXPECT_EQ(PREJCL_writeDd(top), 1);
  EXPECT_EQ(CONTNR_count(runState->instreamData), 1);
  EXPECT_EQ(writtenText(), "//IN       DD   *,\n//              DCB=BLKSIZE=80\n");
}

TEST_F(Writers, DataNoCompareOrdersByBlockAlone) {
  instreamrec a{}, b{};
  a.blockNo = 1;
  a.lineNo = 9;
  b.blockNo = 2;
  b.lineNo = 1;
  EXPECT_LT(PREJCL_dataNoCompare(&a, &b), 0);
  EXPECT_GT(PREJCL_dataNoCompare(&b, &a), 0);
  b.blockNo = 1;
  // The lines are still 9 and 1, yet the records compare equal, so a search by block number can
  // match any line of the block.
  EXPECT_EQ(PREJCL_dataNoCompare(&a, &b), 0);
}

}  // namespace
