// The files a run writes never destroy what it reads or writes: the library refuses a text
// or map that names the job member or the other output, and puts both files in place only
// when both are whole, leaving no temporary file behind.
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

int32_t runAt(const std::string &member, const std::string &text, const std::string &map,
              const std::vector<std::string> &libs = {}) {
  dbview *view = DBVIEW_new();
  for (const auto &lib : libs) DBVIEW_addSearchDir(view, lib.c_str());
  int32_t result = PREJCL_JCL(view, 1, member.c_str(), text.c_str(), map.c_str());
  DBVIEW_free(view);
  return result;
}

// The names in a directory (hidden ones too).
std::set<std::string> namesIn(const std::string &dir) {
  std::set<std::string> out;
  for (const auto &e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

const std::string kJob = "//J JOB 1\n//S EXEC PGM=X\n";

TEST(LibraryOutputs, RefusesATextOrMapOnTheJobMemberOrOnTheOtherOutput) {
  struct Case {
    const char *why;
    // Given the directory, the text and map paths (relative names are made absolute here).
    std::function<void(const TempDir &)> prepare;
    const char *text;
    const char *map;
  } cases[] = {
      {"text is the job member", nullptr, "JOB.jcl", "out.map"},
      {"map is the job member", nullptr, "out.jcl", "JOB.jcl"},
      {"text and map on one new path", nullptr, "x", "x"},
      {"text and map on one new path spelt twice", nullptr, "x", "./x"},
      {"text and map on one path through a directory link",
       [](const TempDir &d) { fs::create_directory_symlink(d.path(), d / "again"); }, "y", "again/y"},
      {"map a hard link of the job member",
       [](const TempDir &d) { fs::create_hard_link(d / "JOB.jcl", d / "hard.jcl"); }, "out.jcl", "hard.jcl"},
      {"text a symbolic link to the job member",
       [](const TempDir &d) { fs::create_symlink(d / "JOB.jcl", d / "soft.jcl"); }, "soft.jcl", "out.map"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    std::string job = dir.write("JOB.jcl", kJob);
    if (c.prepare) c.prepare(dir);
    std::set<std::string> before = namesIn(dir.path());
    EXPECT_EQ(runAt(job, dir / c.text, dir / c.map), 0);
    EXPECT_EQ(testutil::readFile(job), kJob);
    EXPECT_EQ(namesIn(dir.path()), before);  // nothing written, nothing removed
  }
}

TEST(LibraryOutputs, BothFilesArePutInPlaceTogetherAndNoTemporaryFileStays) {
  TempDir dir;
  std::string job = dir.write("JOB.jcl", kJob);
  // A whole run replaces the files of an earlier one.
  testutil::writeFile(dir / "out.jcl", "OLD TEXT");
  testutil::writeFile(dir / "out.map", "OLD MAP");
  ASSERT_EQ(runAt(job, dir / "out.jcl", dir / "out.map"), 1);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"JOB.jcl", "out.jcl", "out.map"}));
  std::string text = testutil::readFile(dir / "out.jcl");
  EXPECT_EQ(text.substr(text.size() - 4), "//\r\n");

  // A map that cannot be written: neither a new text nor the earlier files stay, and no
  // temporary file either.
  fs::create_directories(dir / "sub");
  testutil::writeFile(dir / "sub/out.jcl", "OLD TEXT");
  EXPECT_EQ(runAt(job, dir / "sub/out.jcl", dir / "missing/out.map"), 0);
  EXPECT_TRUE(namesIn(dir / "sub").empty());

  // A text through a symbolic link replaces the file the link names and keeps the link.
  testutil::writeFile(dir / "real.jcl", "OLD");
  fs::create_symlink(dir / "real.jcl", dir / "link.jcl");
  ASSERT_EQ(runAt(job, dir / "link.jcl", dir / "link.map"), 1);
  EXPECT_TRUE(fs::is_symlink(dir / "link.jcl"));
  EXPECT_EQ(testutil::readFile(dir / "real.jcl"), text);
}

TEST(LibraryOutputs, OutputsThatAreNeitherFilesNorDevicesAreRefused) {
  TempDir dir;
  std::string job = dir.write("JOB.jcl", kJob);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(runAt(job, dir / "fifo", dir / "out.map"), 0);
  EXPECT_EQ(runAt(job, dir / "out.jcl", dir / "fifo"), 0);
  EXPECT_FALSE(testutil::fileExists(dir / "out.jcl"));
  // A character device is written as it is.
  EXPECT_EQ(runAt(job, "/dev/null", "/dev/null"), 0);  // one target twice
  EXPECT_EQ(runAt(job, "/dev/null", dir / "out.map"), 1);
}

// A file of a library directory is a member the run may read: no output replaces it.
TEST(LibraryOutputs, NoOutputReplacesAFileTheRunReadOrMayRead) {
  TempDir dir;
  std::string job = dir.write("JOB.jcl", "//J JOB 1\n//S EXEC MYP\n");
  std::string proc = dir.write("lib/MYP.jcl", "//MYP PROC\n//P EXEC PGM=Y\n");
  dir.write("lib/OTHER.jcl", "//OTHER PROC\n");
  for (const std::string &target : {dir / "lib/MYP.jcl", dir / "lib/OTHER.jcl"}) {
    SCOPED_TRACE(target);
    std::string before = testutil::readFile(target);
    EXPECT_EQ(runAt(job, target, dir / "out.map", {dir / "lib"}), 0);
    EXPECT_EQ(runAt(job, dir / "out.jcl", target, {dir / "lib"}), 0);
    EXPECT_EQ(testutil::readFile(target), before);
  }
  // A new name in the library is no member the run read.
  EXPECT_EQ(runAt(job, dir / "lib/NEW.txt", dir / "out.map", {dir / "lib"}), 1);
  EXPECT_EQ(testutil::readFile(proc).substr(0, 11), "//MYP PROC\n");
}

}  // namespace
