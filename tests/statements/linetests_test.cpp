// Line tests: comment and statement lines, the scan position they leave, blanks, and the DD
// statements that announce in-stream data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "prejcl/jcl.h"

namespace {

// A bare reader context holding one line, the scan position at its start.
struct Line {
  std::unique_ptr<jclfile> f = std::make_unique<jclfile>();
  explicit Line(const std::string &text) {
    PREJCL_copyField(f->line, sizeof f->line, text.c_str());
    f->cur = f->line;
  }
  long offset() const { return f->cur - f->line; }
};

struct LineCase {
  const char *line;
  int comment;        // PREJCL_isComment
  long commentCur;    // scan position after it
  int statement;      // PREJCL_isStatement
  long statementCur;  // scan position after it
};

const LineCase lineCases[] = {
    {"//* TEXT", 1, 0, 0, 2},
    {"//", 0, 2, 1, 2},
    {"//   ", 0, 2, 1, 2},
    {"//STEP1 EXEC PGM=X", 0, 2, 1, 2},
    {"/*", 1, 0, 0, 1},
    {"/* END OF DATA", 1, 0, 0, 1},
    {"/**X", 1, 0, 0, 1},
    {"/*X", 0, 1, 0, 1},
    {"/X", 0, 1, 0, 1},
    {" //X", 0, 0, 0, 0},
    {"", 0, 0, 0, 0},
    {"DATA LINE", 0, 0, 0, 0},
    {"/", 0, 1, 0, 1},
    {"//*", 1, 0, 0, 2},
    {"///X", 0, 2, 1, 2},
    {"/*\tX", 0, 1, 0, 1},
    {"*/", 0, 0, 0, 0},
};

TEST(LineTests, CommentAndStatementLines) {
  for (const LineCase &c : lineCases) {
    SCOPED_TRACE(c.line);
    Line a(c.line);
    EXPECT_EQ(PREJCL_isComment(a.f.get()), c.comment);
    EXPECT_EQ(a.offset(), c.commentCur);
    Line b(c.line);
    EXPECT_EQ(PREJCL_isStatement(b.f.get()), c.statement);
    EXPECT_EQ(b.offset(), c.statementCur);
  }
}

TEST(LineTests, IsCharLooksWithoutMoving) {
  Line a("AB");
  EXPECT_EQ(PREJCL_isChar(a.f.get(), 'A'), 1);
  EXPECT_EQ(PREJCL_isChar(a.f.get(), 'B'), 0);
  EXPECT_EQ(PREJCL_isChar(a.f.get(), 0), 0);
  a.f->cur += 2;
  EXPECT_EQ(PREJCL_isChar(a.f.get(), 0), 1);
  EXPECT_EQ(a.offset(), 2);
}

TEST(LineTests, OnlyByte32IsABlank) {
  char text[] = "   \tX";
  EXPECT_EQ(PREJCL_skipBlanks(text), text + 3);
  const char *ctext = "  X";
  EXPECT_EQ(PREJCL_skipBlanks(ctext), ctext + 2);
  char none[] = "X";
  EXPECT_EQ(PREJCL_skipBlanks(none), none);
}

struct DdCase {
  const char *text;
  int result;
};

const DdCase ddCases[] = {
    {"//SYSIN DD *", 1},
    {"//SYSIN    DD    *", 1},
    {"//SYSIN DD *   COMMENT", 0},  // only the end of the text or a comma may follow
    {"// DD *", 1},
    {"//STEP.SYSIN DD *", 1},
    {"//SYSIN DD DATA,DLM=AA", 1},
    {"//SYSIN DD DUMMY", 1},
    {"//SYSIN DD *,DCB=X", 1},
    {"//SYSIN DD*", 0},
    {"//SYSIN DD DSN=A", 0},
    {"//SYSIN DD *X", 0},
    {"//sysin dd *", 0},
    {"//SYSIN", 0},
    {"//SYSIN   ", 0},
    {"/SYSIN DD *", 0},
    {"//SYSIN EXEC *", 0},
    {"", 0},
};

TEST(LineTests, InstreamDd) {
  PREJCL_initCharClass(1);
  for (const DdCase &c : ddCases) {
    EXPECT_EQ(PREJCL_isInstreamDD(c.text), c.result) << c.text;
  }
  EXPECT_EQ(PREJCL_isInstreamDD(nullptr), 0);
}

}  // namespace
