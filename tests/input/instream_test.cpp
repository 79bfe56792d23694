// In-stream data: the delimiter a DLM value gives, the lines that end a block in star and
// delimiter mode, and data lines that no DD statement announced.
#include <cstring>
#include <string>

#include "tests/support/testutil.h"

namespace {

class Instream : public testutil::RunFixture {
 protected:
  jclfile *line(const std::string &text) {
    jclfile *f = openMember("l" + std::to_string(count++), text + "\n", kKindJob);
    PREJCL_readLine(f, 0);
    return f;
  }
  // Gives each line of a test a member name of its own.
  int count = 0;
};

TEST(DataDelimiter, FromTheDlmValue) {
  // A bare value is cut to 16 characters, ending in P, but a quoted one to 15, ending in O. Quotes
  // are dropped wherever they stand: A'B gives AB.
  struct Case {
    const char *dlm, *want;
  } cases[] = {
      {"'$$'", "$$"},
      {"$$", "$$"},
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOP"},
      {"'ABCDEFGHIJKLMNOPQRS'", "ABCDEFGHIJKLMNO"},
      {"'/*'", "/*"},
      {"''", ""},
      {"A'B", "AB"},
  };
  for (const Case &c : cases) {
    PREJCL_setDataDelimiter(c.dlm);
    EXPECT_STREQ(instreamDelim, c.want) << c.dlm;
  }
  PREJCL_copyField(instreamDelim, sizeof instreamDelim, "/*");
}

TEST_F(Instream, EndOfBlock) {
  // "ends" tells whether the block stops at the line, "used" whether the line was the delimiter
  // itself. "//STEP2" ends a block in star mode with used 0, since it is still a statement to
  // process; in delimiter mode the same line is data.
  struct Case {
    const char *delim;
    int32_t starMode;
    const char *line;
    int32_t ends, used;
  } cases[] = {
      {"/*", 1, "/*", 1, 1},
      {"/*", 1, "/*  COMMENT", 1, 1},
      {"/*", 1, "//STEP2 EXEC PGM=X", 1, 0},
      {"/*", 1, "/X", 0, 0},
      {"/*", 1, "DATA", 0, 0},
      {"/*", 1, "", 0, 0},
      {"$$", 0, "$$ END", 1, 1},
      {"$$", 0, "//STEP2 EXEC PGM=X", 0, 0},
      {"$$", 0, "/*", 0, 0},
      {"$$", 0, "$", 0, 0},
      {"", 0, "ANY", 1, 1},
  };
  for (const Case &c : cases) {
    PREJCL_copyField(instreamDelim, sizeof instreamDelim, c.delim);
    jclfile *f = line(c.line);
    // Neither answer, so the rows with 0 prove that the call sets it even when the block goes on.
    int32_t used = -1;
    EXPECT_EQ(PREJCL_isDataEnd(f, c.starMode, &used), c.ends) << c.delim << " " << c.line;
    EXPECT_EQ(used, c.used) << c.delim << " " << c.line;
  }
  PREJCL_copyField(instreamDelim, sizeof instreamDelim, "/*");
  jclfile *f = line("/X");
  int32_t used = 0;
  // Even a negative answer leaves the cursor moved.
  PREJCL_isDataEnd(f, 1, &used);
  EXPECT_EQ(f->cur, f->line + 1);  // behind the first slash
}

TEST_F(Instream, UnannouncedData) {
  struct Case {
    const char *prev, *line;
    int32_t data;
  } cases[] = {
      {"//STEP1 EXEC PGM=X", "DATA LINE", 1},
      {"//IN DD *", "DATA LINE", 0},
      {"//IN DD DATA,DLM=$$", "DATA LINE", 0},
      {"//IN DD DUMMY", "DATA LINE", 0},
      {"//IN DD DSN=A.B", "DATA LINE", 1},
      {"/* END", "DATA LINE", 1},
      {"//STEP1 EXEC PGM=X", "", 0},
      {"//STEP1 EXEC PGM=X", "//NEXT DD *", 0},
      {"//STEP1 EXEC PGM=X", "/*", 0},
      {"", "DATA LINE", 0},
      {"DATA BEFORE", "DATA LINE", 0},
  };
  for (const Case &c : cases) {
    jclfile *f = line(c.line);
    f->cur = f->line + strlen(f->line);  // rewound by the test
    EXPECT_EQ(PREJCL_isImplicitData(f, c.prev), c.data) << c.prev << " / " << c.line;
  }
}

}  // namespace
