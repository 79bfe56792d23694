// Include markers by the selected ID, the ID lists with ranges and over-long numbers, the
// blocks passed over, and the null statement.
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using Lines = std::vector<std::string>;

// The tests write small members, read them through PREJCL_readLine and compare the lines
// delivered, so a block that was left out shows as lines missing from the result.
class Markers : public testutil::RunFixture {
 protected:
  // Each call opens a member of its own, named from count. Lines are copied out of cur until a
  // read gives something other than 1; guard stops a reader that keeps delivering, so the test
  // fails instead of hanging.
  Lines read(const std::string &content, long selectId) {
    setSetting(kSettingSelectId, selectId);
    jclfile *f = openMember("m" + std::to_string(count++), content, kKindJob);
    Lines out;
    for (int guard = 0; guard < 1000000 && PREJCL_readLine(f, 1) == 1; ++guard) out.emplace_back(f->cur);
    return out;
  }
  int count = 0;
};

// #JI takes its block in when the list holds the ID, #JO when it does not. For ID 2, (1,2) lets B
// in, (3,4) leaves out C, #JO,ID=2 leaves out D and #JO,ID=(5) keeps E.
TEST_F(Markers, BlocksBySelectedId) {
  const std::string content = testutil::lines({"A", "#JI,ID=(1,2)", "B", "#JEND", "#JI,ID=(3,4)", "C", "#JEND",
                                               "#JO,ID=2", "D", "#JEND", "#JO,ID=(5)", "E", "#JEND", "F"});
  struct Case {
    long id;
    Lines want;
  } cases[] = {
      {2, {"A", "B", "E", "F"}},
      {5, {"A", "D", "F"}},
      {3, {"A", "C", "D", "E", "F"}},
      {0, {"A", "D", "E", "F"}},
  };
  for (const Case &c : cases) EXPECT_EQ(read(content, c.id), c.want) << "selected ID " << c.id;
}

// Whether the block behind a marker line is taken in for a selected ID.
TEST_F(Markers, IdLists) {
  // A range holds its lower end but not its upper one: (3-5) is 3 and 4, and (5-3) is empty. A
  // missing lower end counts as 0, and so does an empty list after ID=. Blanks inside the
  // parentheses are skipped, so (1 2) is 12. In 16 bits 65535 becomes -1 and 65537 becomes 1.
  struct Case {
    const char *marker;
    long id;
    bool taken;
  } cases[] = {
      {"#JI,ID=(3-5)", 3, true},
      {"#JI,ID=(3-5)", 4, true},
      {"#JI,ID=(3-5)", 5, false},
      {"#JI,ID=(3-5)", 2, false},
      {"#JI,ID=(5-3)", 4, false},
      {"#JI,ID=(-2)", 0, true},
      {"#JI,ID=(-2)", 2, false},
      {"#JI,", 0, false},
      {"#JI,", 7, false},
      {"#JO,", 7, true},
      {"#JI,ID=()", 0, true},
      {"#JI,ID=()", 1, false},
      {"#JI,ID=", 0, true},
      {"#JI,ID=(1,,3)", 1, true},
      {"#JI,ID=(1,,3)", 3, true},
      {"#JI,ID=(1,,3)", 2, false},
      {"#JI,ID=(1 2)", 12, true},
      {"#JI,ID=(1 2)", 1, false},
      {"#JI,ID=7 COMMENT", 7, true},
      {"#JI, ID=7", 7, false},
      {"#XI,ID=(9)", 9, true},
      {"#XO,ID=(9)", 9, false},
      {"#JO,ID=(2,4)", 4, false},
      // More than 19 digits: the number is its first 19 digits.
      {"#JI,ID=(000000000000000000000002)", 2, false},
      {"#JI,ID=(000000000000000000000002)", 0, true},
      {"#JI,ID=(99999999999999999999999999)", 9, false},
      // A range as wide as the numbers go is tested, not counted out.
      {"#JI,ID=(1-9999999999999999999)", 7, true},
      {"#JI,ID=(1-9999999999999999999)", 0, false},
      // The selected ID is a signed 16-bit number.
      {"#JI,ID=(65535)", 65535, false},
      {"#JI,ID=(32767)", 32767, true},
      {"#JI,ID=(1)", 65537, true},
  };
  for (const Case &c : cases) {
    // OUT stands behind the #JEND and is expected either way; without it the end of the block was
    // overlooked.
    Lines want = c.taken ? Lines{"IN", "OUT"} : Lines{"OUT"};
    EXPECT_EQ(read(std::string(c.marker) + "\nIN\n#JEND\nOUT\n", c.id), want) << c.marker << " ID " << c.id;
  }
}

TEST_F(Markers, PassingOver) {
  struct Case {
    const char *name;
    Lines content;
    Lines want;
  } cases[] = {
      {"#XEND does not end it", {"#XI,ID=9", "A", "#XEND", "B", "#JEND", "C"}, {"C"}},
      {"a #JI decides afresh", {"#JI,ID=9", "A", "#JI,ID=1", "B", "#JEND", "C"}, {"B", "C"}},
      {"a #JO decides afresh", {"#JI,ID=9", "A", "#JO,ID=9", "B", "#JEND", "C"}, {"B", "C"}},
      {"#XI inside is passed over", {"#JI,ID=9", "A", "#XI,ID=1", "B", "#JEND", "C"}, {"C"}},
      {"end marker with comment", {"#JI,ID=9", "A", "#JEND COMMENT", "C"}, {"C"}},
      {"#JENDX is no marker", {"#JENDX", "#JI,ID=1", "A", "#JENDX", "#JEND", "C"}, {"#JENDX", "A", "#JENDX", "C"}},
      {"end of member while passing over", {"A", "#JI,ID=9", "B"}, {"A"}},
      {"markers only in column 1", {" #JI,ID=9", "A", "#JEND"}, {" #JI,ID=9", "A"}},
  };
  for (const Case &c : cases) EXPECT_EQ(read(testutil::lines(c.content), 1), c.want) << c.name;
}

// The marker in INC hides only HIDDEN. The -INC SKIP lies in a block left out for ID 1 and is not
// followed, or S1 and S2 would appear.
TEST_F(Markers, MarkersInIncludedMembersAndIncludesInLeftOutBlocks) {
  DBVIEW_addSearchDir(view, (dir / "lib").c_str());
  dir.write("lib/INC", "#JI,ID=9\nHIDDEN\n#JEND\nSHOWN\n");
  dir.write("lib/SKIP", "S1\nS2\n");
  EXPECT_EQ(read("A\n-INC INC\n#JO,ID=1\n-INC SKIP\nB\n#JEND\nC\n", 1), (Lines{"A", "SHOWN", "C"}));
}

// No marker line is delivered, so a single read has to get past all 100000 before LAST; one nested
// call per marker would go that deep.
TEST_F(Markers, ManyMarkerLinesInARow) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += i % 2 == 0 ? "#JEND\n" : "#JI,ID=1\n";
  content += "LAST\n";
  EXPECT_EQ(read(content, 1), (Lines{"LAST"}));
  std::string leftOut;
  for (int i = 0; i < 100000; ++i) leftOut += "#JI,ID=9\nX\n";
  leftOut += "#JEND\nLAST\n";
  EXPECT_EQ(read(leftOut, 1), (Lines{"LAST"}));
}

TEST_F(Markers, WithoutMarkersTheLinesStay) {
  jclfile *f = openMember("plain", "#JI,ID=9\nA\n#JEND\n", kKindJob);
  Lines out;
  while (PREJCL_readLine(f, 0) == 1) out.emplace_back(f->cur);
  EXPECT_EQ(out, (Lines{"#JI,ID=9", "A", "#JEND"}));
}

TEST_F(Markers, NullStatement) {
  struct Case {
    const char *line;
    bool isNull;
  } cases[] = {
      {"//", true}, {"//   ", true}, {"//*", false}, {"// X", false}, {"/", false}, {"", false}, {" //", false},
  };
  for (const Case &c : cases) {
    jclfile *f = openMember(std::string("n") + std::to_string(count++), std::string(c.line) + "\n", kKindJob);
    PREJCL_readLine(f, 0);
    EXPECT_EQ(PREJCL_isNullStatement(f), c.isNull ? 1 : 0) << c.line;
    // For a null statement cur moves to the closing zero of the line; otherwise it stays at the
    // start.
    EXPECT_EQ(f->cur, c.isNull ? f->line + strlen(f->line) : f->line) << c.line;
  }
}

}  // namespace
