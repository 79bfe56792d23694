// The library search order: data-set names mapped through DSNDIR.MAP (by key, or by the
// base-directory rule with its refused names), JCLLIB ORDER lists with quotes and both
// kinds of continuation, and INCLUDE members found along the order.
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using Lines = std::vector<std::string>;

// Follows a data-set name from DSNDIR.MAP to a directory, a JCLLIB list into runState->libraries,
// and INCLUDE members along that order. The map has to be probed before the statement is read,
// because PREJCL_isJcllib answers 0 while hasDsnDirMap is 0. order() runs one statement and
// returns the directories now in the set; the set lasts for the whole test, so a test that calls
// order() again renews it first. mapped() asks for a single name without any statement.
class Libraries : public testutil::RunFixture {
 protected:
  // DSNDIR.MAP with the given text in the base directory, probed as at the start of a run.
  void dsnDirMap(const std::string &text) {
    dir.write("base/DSNDIR.MAP", text);
    // Set before the probe, which has to find the map file in this directory.
    DBVIEW_setBaseDir(view, (dir / "base").c_str());
    PREJCL_probeDsnDirMap();
    ASSERT_EQ(hasDsnDirMap, 1);
  }
  Lines libraries() {
    Lines out;
    for (long i = 0; i < SET_count(runState->libraries); ++i) {
      intptr_t v = 0;
      SET_get(runState->libraries, i, &v);
      // Copied, so the list stays valid after the set is freed.
      out.emplace_back(reinterpret_cast<const char *>(v));
    }
    return out;
  }
  // The JCLLIB statement of the job's first line read: the search order and the text the
  // statement wrote besides its last line, which stays current.
  Lines order(const std::string &job, std::string *written = nullptr, std::string *current = nullptr) {
    jclfile *top = openJob(job);
    EXPECT_EQ(PREJCL_readLine(top, 1), 1);
    PREJCL_rewind(top);
    EXPECT_EQ(PREJCL_isJcllib(top), 1);
    EXPECT_EQ(PREJCL_jcllibOrder(top), 1);
    // Read only after the list is done, because a continuation replaces the current line.
    if (current != nullptr) *current = top->cur;
    if (written != nullptr) *written = writtenText();
    return libraries();
  }
  std::string mapped(const char *dsn) {
    char out[4096];
    // Keeps a refused name apart from one mapped to an empty text, as the keys OFF and EMPTY need.
    return PREJCL_mapDsnToDir(dsn, sizeof out, out) == 1 ? std::string(out) : "<none>";
  }
};

constexpr const char *kKeys =
    "[DSNMAP]\n"
    "SYS1.PROCLIB=/sys/proclib\n"
    "MY.LIB=/my/lib\n"
    "YOUR.LIB=/your/lib\n"
    "A.LIB=/a\n"
    "B.LIB=/b\n"
    "C.LIB=/c\n"
    "SPLIT=/split\n"
    "OFF=NONE\n"
    "EMPTY=\n";

TEST_F(Libraries, NamesMappedByKey) {
  dsnDirMap(kKeys);
  EXPECT_EQ(mapped("MY.LIB"), "/my/lib");
  EXPECT_EQ(mapped("ABSENT.LIB"), "<none>");
  EXPECT_EQ(mapped("OFF"), "<none>");
  EXPECT_EQ(mapped("EMPTY"), "");
  char small[4];
  // A directory found by key is cut to the buffer and still reported as mapped: size 4 leaves
  // "/my".
  EXPECT_EQ(PREJCL_mapDsnToDir("MY.LIB", sizeof small, small), 1);
  EXPECT_STREQ(small, "/my");
}

TEST_F(Libraries, BaseDirectoryRuleMapsOnlyDataSetNames) {
  // With USEBASE=1 the directory is built as BASEDIR, the name and a backslash. The name becomes
  // part of a path, so it must be made of qualifiers of 1 to 8 characters joined by single dots,
  // 44 characters at most in all; "../../ETC" would otherwise lead out of the base directory.
  dsnDirMap("[DSNMAP]\nUSEBASE=1\nMY.LIB=/ignored\n[DSNBASE]\nBASEDIR=/jcl/\n");
  struct Case {
    const char *dsn;
    bool mapped;
  } cases[] = {
      {"MY.PROCLIB", true},
      {"A", true},
      {"SYS1.@#$-X.ABCDEFGH", true},
      {"A2345678.B2345678.C2345678.D2345678.E2345678", true},  // 44 characters
      {"A2345678.B2345678.C2345678.D2345678.E234.F234", false},  // 45
      {"ABCDEFGHI.X", false},  // a qualifier of 9
      {"../../ETC", false},
      {"..", false},
      {"A..B", false},
      {".A", false},
      {"A.", false},
      {"A/B", false},
      {"/ETC", false},
      {"A\\B", false},
      {"A B", false},
      {"my.lib", false},
      {"", false},
  };
  for (const Case &c : cases) {
    std::string want = c.mapped ? std::string("/jcl/") + c.dsn + "\\" : "<none>";
    EXPECT_EQ(mapped(c.dsn), want) << c.dsn;
  }
  char small[12];
  // Unlike a directory found by key, a built one is refused when too long: "/jcl/MY.PROCLIB\"
  // needs 16 characters and a terminator, and the buffer has 12.
  EXPECT_EQ(PREJCL_mapDsnToDir("MY.PROCLIB", sizeof small, small), 0);  // does not fit
}

TEST_F(Libraries, BaseDirectoryNoneMapsNothing) {
  dsnDirMap("[DSNMAP]\nUSEBASE=1\nMY.LIB=/my/lib\n[DSNBASE]\nBASEDIR=NONE\n");
  // The key for MY.LIB is no fallback: USEBASE=1 leaves it aside even when the base directory is
  // NONE.
  EXPECT_EQ(mapped("MY.LIB"), "<none>");
}

TEST_F(Libraries, OrderLists) {
  // Empty and unmapped items are passed over without ending the list. Without parentheses the
  // operand ends at the first blank, so YOUR.LIB in the comment is not taken.
  struct Case {
    const char *line;
    Lines want;
  } cases[] = {
      {"// JCLLIB ORDER=(SYS1.PROCLIB,MY.LIB)", {"/sys/proclib", "/my/lib"}},
      {"//LIBS JCLLIB ORDER=MY.LIB", {"/my/lib"}},
      {"//LIBS JCLLIB ORDER=MY.LIB COMMENT,YOUR.LIB", {"/my/lib"}},
      {"//ORDERS JCLLIB ORDER=MY.LIB", {}},
      {"// JCLLIB ORDER=('MY.LIB','YOUR.LIB')", {"/my/lib", "/your/lib"}},
      {"// JCLLIB ORDER=(MY.LIB,,NOT.MAPPED,YOUR.LIB)", {"/my/lib", "/your/lib"}},
      {"// JCLLIB LIST=(MY.LIB)", {}},
      {"// JCLLIB ORDER", {}},
  };
  for (const Case &c : cases) {
    // A fresh set for each row keeps out the directories of the row before. Its element type is
    // set while it is empty, since it cannot change once values are stored.
    SET_free(runState->libraries);
    SET_new(&runState->libraries);
    SET_setElementType(runState->libraries, SET_TYPE_TEXT);
    dsnDirMap(kKeys);
    EXPECT_EQ(order(std::string(c.line) + "\n"), c.want) << c.line;
  }
}

TEST_F(Libraries, CommaContinuationWritesTheLineAndReadsOn) {
  dsnDirMap(kKeys);
  std::string written, current;
  EXPECT_EQ(order("// JCLLIB ORDER=(A.LIB,\n//            B.LIB)\n//S EXEC PGM=X\n", &written, &current),
            (Lines{"/a", "/b"}));
  EXPECT_EQ(written, "// JCLLIB ORDER=(A.LIB,\n");
  EXPECT_EQ(current, "//            B.LIB)");
}

TEST_F(Libraries, BlankAfterCommaContinuesInTheNextLine) {
  dsnDirMap(kKeys);
  // The blank makes the rest of the line a comment, so B.LIB is lost and the list goes on with
  // C.LIB.
  EXPECT_EQ(order("// JCLLIB ORDER=(A.LIB, B.LIB)\n//   C.LIB)\n"), (Lines{"/a", "/c"}));
}

// An item that reaches column 72 goes on in column 17 of the next line.
TEST_F(Libraries, ColumnContinuationJoinsAnItem) {
  dsnDirMap(kKeys);
  std::string head = "// JCLLIB ORDER=(A.LIB,";
  // The head has 23 characters so far; 45 N and ",SP" bring it to 71, so the X added below stands
  // in column 72. "SP" and the "LIT" from column 17 then join to the key SPLIT, while the long N
  // item maps to nothing.
  head += std::string(69 - head.size() - 1, 'N') + ",SP";
  ASSERT_EQ(head.size(), 71u);
  std::string written;
  EXPECT_EQ(order(head + "X\n//              LIT)\n", &written), (Lines{"/a", "/split"}));
  EXPECT_EQ(written, head + "X\n");

  // Columns 3 to 16 of the next line not blank: nothing is taken from it.
  SET_free(runState->libraries);
  SET_new(&runState->libraries);
  SET_setElementType(runState->libraries, SET_TYPE_TEXT);
  // Without its second half the item is just "SP", which has no key, so only the first directory
  // remains.
  EXPECT_EQ(order(head + "X\n//NEXT        LIT)\n"), (Lines{"/a"}));
}

TEST_F(Libraries, WithoutTheMapFileJcllibIsNotLookedAt) {
  jclfile *top = openJob("// JCLLIB ORDER=(MY.LIB)\n");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  EXPECT_EQ(hasDsnDirMap, 0);
  EXPECT_EQ(PREJCL_isJcllib(top), 0);
}

TEST_F(Libraries, IncludeMemberFoundInTheFirstLibrary) {
  dir.write("first/PAY", "FIRST\n");
  dir.write("second/PAY", "SECOND\n");
  dir.write("default/PAY", "DEFAULT\n");
  dir.write("default/ONLY", "ONLY\n");
  DBVIEW_addSearchDir(view, (dir / "default").c_str());
  // Written with real paths of the temporary directory, because the members are opened there.
  dsnDirMap("[DSNMAP]\nA.LIB=" + (dir / "first") + "\nB.LIB=" + (dir / "second") + "\n");
  jclfile *top = openJob("// JCLLIB ORDER=(A.LIB,B.LIB)\n-INC PAY\n-INC ONLY\n");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  // Has to come before the INCLUDE lines are read, as it fills the order they are searched in.
  PREJCL_jcllibOrder(top);
  // PAY exists in all three directories, so this shows that the first library wins over the second
  // and over the default search directory.
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  EXPECT_STREQ(top->cur, "FIRST");
  EXPECT_EQ(top->include->path, dir / "first/PAY");
  // PAY has a single line, so this read returns to the job and meets the next INCLUDE. ONLY is in
  // neither library and comes from the default directory.
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  EXPECT_STREQ(top->cur, "ONLY");
  // Only the member found in a library is listed for the library mark.
  ASSERT_EQ(CONTNR_count(lineMapNames), 1);
  void *name = nullptr;
  CONTNR_get(lineMapNames, 0, &name);
  EXPECT_EQ(static_cast<char *>(name), dir / "first/PAY");
}

TEST(LibrariesRun, MembersFromALibraryCarryTheMark) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = testutil::lines({"//J JOB", "// JCLLIB ORDER=(MY.LIB)", "-INC PAY", "-INC DEF"});
  job.files["mylib/PAY"] = "//P DD DUMMY\n";
  job.files["lib/DEF"] = "//D DD DUMMY\n";
  job.files["base/DSNDIR.MAP"] = "[DSNMAP]\nMY.LIB=" + (dir / "mylib") + "\n";
  job.libs = {"lib"};
  job.base = "base";
  auto r = testutil::runJob(dir, job);
  EXPECT_EQ(r.result, 1);
  std::string dump = testutil::dumpMap(r.map, dir.path());
  // PAY came through the JCLLIB order and carries the mark. Its text line is 3, since the JOB and
  // JCLLIB lines come first and the member takes the place of its INCLUDE statement.
  EXPECT_NE(dump.find("open mylib/PAY src=1,1 text=1,3 member=PAY kind=63525 block=0 mark=11041999"), std::string::npos)
      << dump;
  // The line feed in the search text matters: it proves that nothing, and so no mark, follows
  // block=0.
  EXPECT_NE(dump.find("open lib/DEF src=1,1 text=1,4 member=DEF kind=63525 block=0\n"), std::string::npos) << dump;
}

}  // namespace
