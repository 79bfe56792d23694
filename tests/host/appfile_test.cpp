// Member search in a library directory and along the default search directories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "prejcl/host/host.h"
#include "tests/support/testutil.h"

namespace {

using testutil::TempDir;

// Each test builds a small directory tree, asks APPFILE_findSourceFile for a member and compares
// the path it reports. The fixture gives each test its own view and temporary directory, so a base
// directory or search directory set on the view lasts for that test alone. Searches in one named
// library mostly go through find, which passes flag 1. The default search passes a null library
// and flag 0, and walks the directories added to the view beforehand.
class AppFileTest : public ::testing::Test {
 protected:
  void SetUp() override { view = DBVIEW_new(); }
  void TearDown() override { DBVIEW_free(view); }
  // The file name found for member in library (flag 1), or "" when none.
  std::string find(const std::string &library, const char *member) {
    // Both buffers hold 256 bytes with the terminator, the limit that PathThatDoesNotFitIsNotFound
    // measures against.
    char path[256], second[256];
    if (APPFILE_findSourceFile(view, library.c_str(), member, 63526, path, second, 1, nullptr,
                               nullptr, 1) != 1)
      return "";
    // The reported path must be the library as given, a slash and the file name. Libraries with
    // backslashes or relative names come back in another form, so their tests call the search
    // directly. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(std::string(path), library + "/" + second);
    return second;
  }
  // Members are destroyed after TearDown, so the view is freed while the directory object still
  // exists.
  TempDir dir;
  dbview *view = nullptr;
};

// A file matches when its name, or the part before the extension, equals the member in either
// case. MYPROCX and MYPROC-1 merely begin with MYPROC, and MYPRO finds nothing although three
// names begin with it.
TEST_F(AppFileTest, NameOrNameWithExtensionWithoutRegardToCase) {
  dir.write("lib/myproc.jcl", "");
  dir.write("lib/OTHER", "");
  dir.write("lib/MYPROCX", "");
  dir.write("lib/MYPROC-1", "");
  std::string lib = dir / "lib";
  EXPECT_EQ(find(lib, "MYPROC"), "myproc.jcl");
  EXPECT_EQ(find(lib, "other"), "OTHER");
  EXPECT_EQ(find(lib, "MYPRO"), "");
  EXPECT_EQ(find(lib, "ABSENT"), "");
}

// A name equal to the member byte for byte wins; otherwise the lowest matching name in byte order
// does. Capitals sort before small letters, so for B the file "B.y" comes before "b.a" although y
// follows a.
TEST_F(AppFileTest, ExactNameFirstThenByteOrder) {
  struct {
    std::vector<std::string> files;
    const char *member;
    const char *expected;
  } cases[] = {
      {{"m.txt", "M", "m"}, "M", "M"},
      {{"m.txt", "M.jcl", "m"}, "M", "M.jcl"},  // "M.jcl" < "m" < "m.txt" in byte order
      {{"b.x", "B.y", "b.a"}, "B", "B.y"},
      {{"p.z", "p.a"}, "P", "p.a"},
  };
  int n = 0;
  for (const auto &k : cases) {
    // A directory of its own for each case keeps files of earlier cases out of the search.
    std::string lib = dir / ("case" + std::to_string(n++));
    // dir.write takes a path relative to the temporary directory, so its path and the slash are
    // cut off: "/tmp/x/case0" becomes "case0".
    for (const auto &f : k.files) dir.write(lib.substr(dir.path().size() + 1) + "/" + f, "");
    EXPECT_EQ(find(lib, k.member), k.expected) << lib;
  }
}

TEST_F(AppFileTest, OnlyPlainFilesCount) {
  // Writing inner makes A a directory. It has the exact name, yet the search must pass over it and
  // take a.jcl.
  dir.write("lib/A/inner", "");  // a directory named as the member
  dir.write("lib/a.jcl", "");
  EXPECT_EQ(find(dir / "lib", "A"), "a.jcl");
  EXPECT_EQ(find(dir / "lib/a.jcl", "X"), "");  // a library that is a file
}

TEST_F(AppFileTest, RefusedMemberNames) {
  dir.write("lib/.hidden", "");
  // This file lies beside lib, so "../secret" names something that exists and the empty result
  // comes from refusing the name.
  dir.write("secret", "");
  dir.write("lib/A B", "");
  const char *names[] = {"", ".", "..", ".hidden", "../secret", "..\\secret", "a/b",
                         "\t", "A\nB", "A\x01", "A\x7f"};
  for (const char *name : names) EXPECT_EQ(find(dir / "lib", name), "") << name;
  char path[256];
  // A null member gives 0 as well, here with no buffer for the file name.
  EXPECT_EQ(APPFILE_findSourceFile(view, (dir / "lib").c_str(), nullptr, 63526, path, nullptr,
                                   1, nullptr, nullptr, 1),
            0);
  EXPECT_EQ(find(dir / "lib", "A B"), "A B");  // a blank is an ordinary byte
}

TEST_F(AppFileTest, BackslashesSeparateDirectories) {
  // "D:" is an ordinary directory name here. With the base directory set, the library
  // "D:\JCL\MY.PROCLIB\" leads to D:/JCL/MY.PROCLIB below it, and the trailing backslash adds no
  // second slash.
  dir.write("D:/JCL/MY.PROCLIB/PROC1", "");
  DBVIEW_setBaseDir(view, dir.path().c_str());
  char path[256], second[256];
  ASSERT_EQ(APPFILE_findSourceFile(view, "D:\\JCL\\MY.PROCLIB\\", "PROC1", 63526, path, second,
                                   1, nullptr, nullptr, 1),
            1);
  EXPECT_EQ(std::string(path), dir / "D:/JCL/MY.PROCLIB/PROC1");
  EXPECT_STREQ(second, "PROC1");
  // This library begins with a slash, so it must be used as it stands; putting the base directory
  // before it would miss the file.
  std::string absolute = dir.path() + "\\D:\\JCL\\MY.PROCLIB";
  EXPECT_EQ(APPFILE_findSourceFile(view, absolute.c_str(), "PROC1", 63526, path, second, 1,
                                   nullptr, nullptr, 1),
            1);
}

TEST_F(AppFileTest, RelativeLibraryFromTheBaseDirectory) {
  dir.write("base/rel/lib/INC1", "");
  char path[256];
  // Without a base directory the same relative library finds nothing, so the later hit is due to
  // DBVIEW_setBaseDir.
  EXPECT_EQ(APPFILE_findSourceFile(view, "rel/lib", "INC1", 63525, path, nullptr, 1, nullptr,
                                   nullptr, 1),
            0);
  DBVIEW_setBaseDir(view, (dir / "base").c_str());
  ASSERT_EQ(APPFILE_findSourceFile(view, "rel/lib", "INC1", 63525, path, nullptr, 1, nullptr,
                                   nullptr, 1),
            1);
  EXPECT_EQ(std::string(path), dir / "base/rel/lib/INC1");
  EXPECT_EQ(APPFILE_findSourceFile(view, "", "INC1", 63525, path, nullptr, 1, nullptr, nullptr,
                                   1),
            0);
}

TEST_F(AppFileTest, DefaultSearchInOrder) {
  dir.write("one/ONLYONE", "");
  dir.write("one/BOTH.jcl", "");
  dir.write("two/BOTH", "");
  dir.write("two/ONLYTWO", "");
  // A search directory that does not exist is skipped and does not end the search.
  DBVIEW_addSearchDir(view, (dir / "missing").c_str());
  DBVIEW_addSearchDir(view, (dir / "one").c_str());
  DBVIEW_addSearchDir(view, (dir / "two").c_str());
  struct {
    const char *member, *path;
  } cases[] = {{"BOTH", "one/BOTH.jcl"}, {"onlytwo", "two/ONLYTWO"}, {"ONLYONE", "one/ONLYONE"}};
  // The order of directories outranks the exact name: BOTH is found as one/BOTH.jcl although two
  // holds a file named exactly BOTH.
  for (const auto &k : cases) {
    char path[256], second[256];
    ASSERT_EQ(APPFILE_findSourceFile(view, nullptr, k.member, 63539, path, second, 0, nullptr,
                                     nullptr, 1),
              1)
        << k.member;
    EXPECT_EQ(std::string(path), dir / k.path);
  }
  // The old text shows that a failed search empties the path instead of leaving it untouched.
  char path[256] = "stale";
  EXPECT_EQ(APPFILE_findSourceFile(view, nullptr, "NONE", 63539, path, nullptr, 0, nullptr,
                                   nullptr, 1),
            0);
  EXPECT_STREQ(path, "");
}

TEST_F(AppFileTest, PathThatDoesNotFitIsNotFound) {
  // A directory path of 250 characters: "M" fits (252), "MEMBER.jcl" does not.
  std::string lib = dir.path();
  while (lib.size() < 250) lib += "/" + std::string(std::min<size_t>(60, 249 - lib.size()), 'd');
  // Each turn of the loop adds a slash and up to 60 letters, keeping every component short. From
  // 20 characters it goes to 81, 142, 203 and, with 46 letters, to 250. MEMBER.jcl would then need
  // 250 + 1 + 10 = 261 characters.
  ASSERT_EQ(lib.size(), 250u);
  dir.write(lib.substr(dir.path().size() + 1) + "/MEMBER.jcl", "");
  dir.write(lib.substr(dir.path().size() + 1) + "/M", "");
  EXPECT_EQ(find(lib, "MEMBER"), "");
  EXPECT_EQ(find(lib, "M"), "M");
}

TEST_F(AppFileTest, FilesWrittenBetweenLookupsAreSeen) {
  std::string lib = dir / "lib";
  dir.write("lib/FIRST", "");
  // This miss must not be remembered, because the file appears right after it.
  EXPECT_EQ(find(lib, "SECOND"), "");
  dir.write("lib/SECOND.jcl", "");
  EXPECT_EQ(find(lib, "SECOND"), "SECOND.jcl");
  dir.write("lib/SECOND", "");
  EXPECT_EQ(find(lib, "SECOND"), "SECOND");
  // With the exact name removed, the search must fall back to the name with the extension.
  unlink((lib + "/SECOND").c_str());
  EXPECT_EQ(find(lib, "SECOND"), "SECOND.jcl");
}

TEST_F(AppFileTest, KeptListingOfASettledDirectoryFollowsChanges) {
  // The listing of a directory left unchanged for a while is kept; a change must still
  // be seen.
  std::string lib = dir / "old";
  dir.write("old/A", "");
  dir.write("old/B.jcl", "");
  // usleep counts microseconds, so this waits 2.1 seconds for the directory to count as unchanged
  // for a while.
  usleep(2100 * 1000);
  EXPECT_EQ(find(lib, "A"), "A");
  EXPECT_EQ(find(lib, "B"), "B.jcl");  // listing kept now
  EXPECT_EQ(find(lib, "b"), "B.jcl");
  EXPECT_EQ(find(lib, "C"), "");
  // The new file has the exact name, so an outdated listing would show itself by still answering
  // B.jcl.
  dir.write("old/B", "");
  EXPECT_EQ(find(lib, "B"), "B");
  unlink((lib + "/A").c_str());
  EXPECT_EQ(find(lib, "A"), "");
}

// Within a run a kept listing is checked against its directory once: a change during the
// run is seen by the next run, and by every lookup outside a run.
TEST_F(AppFileTest, KeptListingIsCheckedOncePerRun) {
  std::string lib = dir / "settled";
  dir.write("settled/A", "");
  usleep(2100 * 1000);
  APPFILE_beginRun();
  EXPECT_EQ(find(lib, "A"), "A");
  dir.write("settled/B", "");
  EXPECT_EQ(find(lib, "B"), "");  // the listing of this run
  APPFILE_endRun();
  EXPECT_EQ(find(lib, "B"), "B");
  APPFILE_beginRun();
  EXPECT_EQ(find(lib, "B"), "B");
  APPFILE_endRun();
}

// Within a run a lookup that the listing alone answered is kept: a name found is found
// again and one not found stays not found, while a candidate that the listing did not see
// as a plain file (a link) is looked at again every time; the next run looks afresh.
TEST_F(AppFileTest, LookupsTheListingAnsweredAreKeptForTheRun) {
  std::string lib = dir / "run";
  dir.write("run/A", "");
  dir.write("run/target", "");
  dir.write("run/sub/x", "");
  ASSERT_EQ(symlink((lib + "/target").c_str(), (lib + "/L").c_str()), 0);
  APPFILE_beginRun();
  EXPECT_EQ(find(lib, "A"), "A");
  EXPECT_EQ(find(lib, "L"), "L");
  EXPECT_EQ(find(lib, "Z"), "");
  unlink((lib + "/A").c_str());
  dir.write("run/Z", "");
  unlink((lib + "/L").c_str());
  ASSERT_EQ(symlink((lib + "/sub").c_str(), (lib + "/L").c_str()), 0);  // a link to a directory now
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(find(lib, "A"), "A");
    EXPECT_EQ(find(lib, "a"), "A");
    EXPECT_EQ(find(lib, "Z"), "");
    EXPECT_EQ(find(lib, "L"), "");
  }
  APPFILE_endRun();
  APPFILE_beginRun();
  EXPECT_EQ(find(lib, "A"), "");
  EXPECT_EQ(find(lib, "Z"), "Z");
  APPFILE_endRun();
}

// A directory changed just now is listed once a run as well (its many members looked up in
// one run cost one listing), and listed again by the next run, which sees the change.
TEST_F(AppFileTest, NewDirectoryIsListedOnceARun) {
  std::string lib = dir / "fresh";
  dir.write("fresh/A", "");
  APPFILE_beginRun();
  EXPECT_EQ(find(lib, "A"), "A");
  dir.write("fresh/B", "");
  EXPECT_EQ(find(lib, "B"), "");  // the listing of this run
  APPFILE_endRun();
  APPFILE_beginRun();
  EXPECT_EQ(find(lib, "B"), "B");
  APPFILE_endRun();
  EXPECT_EQ(find(lib, "B"), "B");
}

}  // namespace
