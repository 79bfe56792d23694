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

// ---- The command line ------------------------------------------------------------------

namespace {

testutil::ProgramResult prejcl(const TempDir &dir, std::vector<std::string> args) {
  args.insert(args.begin(), PREJCL_CLI);
  return testutil::runProgram({args, dir.path(), ""});
}

// A job calling procedure MYP and including INC1 from lib, with a JCLLIB library that
// DSNDIR.MAP maps to jcllib.
void writeTree(const TempDir &dir) {
  dir.write("j.jcl", "//J JOB 1\n//  JCLLIB ORDER=MY.LIB\n//S EXEC MYP\n// INCLUDE MEMBER=INC1\n");
  dir.write("lib/MYP.jcl", "//MYP PROC\n//P EXEC PGM=Y\n");
  dir.write("lib/INC1.jcl", "//DD1 DD DUMMY\n");
  dir.write("jcllib/OTHER.jcl", "//OTHER PROC\n");
  dir.write("base/DSNDIR.MAP", "[DSNMAP]\nMY.LIB=" + dir / "jcllib" + "\n");
  dir.write("base/SYMBOLIC.INI", "[SYMBOLS]\n");
}

}  // namespace

TEST(CliOutputs, NoOutputReplacesAnyFileTheRunReadsOrMayRead) {
  struct Case {
    const char *why;
    std::vector<std::string> args;  // after "expand j.jcl -L lib -B base"
    const char *input;              // the file that must stay as it was
    std::function<void(const TempDir &)> prepare;
  } cases[] = {
      {"text onto a procedure", {"-o", "lib/MYP.jcl"}, "lib/MYP.jcl", nullptr},
      {"map onto an INCLUDE member", {"-o", "t.jcl", "-m", "lib/INC1.jcl"}, "lib/INC1.jcl", nullptr},
      {"report onto a member", {"-o", "t.jcl", "--html", "lib/MYP.jcl"}, "lib/MYP.jcl", nullptr},
      {"text onto SYMBOLIC.INI", {"-o", "base/SYMBOLIC.INI"}, "base/SYMBOLIC.INI", nullptr},
      {"map onto DSNDIR.MAP", {"-o", "t.jcl", "-m", "base/DSNDIR.MAP"}, "base/DSNDIR.MAP", nullptr},
      {"text onto a member of a JCLLIB library", {"-o", "jcllib/OTHER.jcl"}, "jcllib/OTHER.jcl", nullptr},
      {"text through a symbolic link to a member", {"-o", "soft"}, "lib/MYP.jcl",
       [](const TempDir &d) { fs::create_symlink(d / "lib/MYP.jcl", d / "soft"); }},
      {"map onto a hard link of a member", {"-o", "t.jcl", "-m", "hard"}, "lib/INC1.jcl",
       [](const TempDir &d) { fs::create_hard_link(d / "lib/INC1.jcl", d / "hard"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    writeTree(dir);
    if (c.prepare) c.prepare(dir);
    std::string before = testutil::readFile(dir / c.input);
    std::vector<std::string> args = {"expand", "j.jcl", "-L", "lib", "-B", "base"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = prejcl(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testutil::readFile(dir / c.input), before);
    EXPECT_NE(r.err.find("which the run reads or may read; it is not overwritten"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::fileExists(dir / "t.jcl"));
  }
}

TEST(CliOutputs, BatchOutputsNeverReplaceALibraryMember) {
  TempDir dir;
  dir.write("JOB1.job", "//J JOB 1\n//S EXEC MYP\n");
  std::string proc = "//MYP PROC\n//P EXEC PGM=Y\n";
  dir.write("procs/MYP.jcl", proc);
  dir.write("procs/MYP.job", "//J2 JOB 1\n//S EXEC PGM=Z\n");
  auto r = prejcl(dir, {"batch", "JOB1.job", "procs/MYP.job", "-L", "procs", "-O", ".", "-j", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testutil::readFile(dir / "procs/MYP.jcl"), proc);
  EXPECT_NE(r.err.find("procs/MYP.job: failed: "), std::string::npos) << r.err;
  EXPECT_TRUE(testutil::fileExists(dir / "JOB1.map"));
}

TEST(CliOutputs, OneFileNamedForTwoOutputsIsRefusedWhetherItExistsOrNot) {
  const std::vector<std::string> cases[] = {
      {"-o", "x", "-m", "./x"},
      {"-o", "x", "--html", "sub/../x"},
      {"-o", "t.jcl", "-m", "m.map", "--html", "./m.map"},
  };
  for (const auto &outs : cases) {
    SCOPED_TRACE(outs[3]);
    TempDir dir;
    dir.write("j.jcl", "//J JOB 1\n//S EXEC PGM=X\n");
    fs::create_directories(dir / "sub");
    std::vector<std::string> args = {"expand", "j.jcl"};
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = prejcl(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": named for both "), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::fileExists(dir / "x"));
    EXPECT_FALSE(testutil::fileExists(dir / "m.map"));
  }
}

TEST(CliOutputs, OutputsAreFilesOrCharacterDevicesAndNothingElse) {
  TempDir dir;
  dir.write("j.jcl", "//J JOB 1\n//S EXEC PGM=X\n");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A FIFO without a reader would block the run or take the map and lose it.
  for (const std::vector<std::string> &outs :
       {std::vector<std::string>{"-o", "fifo"}, {"-o", "t.jcl", "-m", "fifo"}, {"-o", "t.jcl", "--html", "fifo"}}) {
    std::vector<std::string> args = {"expand", "j.jcl"};
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = prejcl(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prejcl: fifo: not a regular file or character device; it is not written\n");
    EXPECT_FALSE(testutil::fileExists(dir / "t.jcl"));
  }
  auto r = prejcl(dir, {"expand", "j.jcl", "-o", "/dev/null", "-m", "m.map"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testutil::fileExists(dir / "m.map"));
}

TEST(CliOutputs, BatchNeverWritesOrRemovesThroughALinkBelowTheOutputDirectory) {
  TempDir dir;
  dir.write("sub/A.jcl", "//A JOB 1\n//S EXEC PGM=X\n");
  dir.write("sub/B.jcl", "");  // made unreadable below: the job fails
  dir.write("elsewhere/B.jcl", "KEEP");
  dir.write("elsewhere/B.map", "KEEP");
  fs::create_directories(dir / "out");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/sub");
  fs::remove(dir / "sub/B.jcl");
  auto r = prejcl(dir, {"batch", "sub/A.jcl", "sub/B.jcl", "-O", "out", "-j", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out/sub: is a symbolic link; the batch writes nothing through it"), std::string::npos)
      << r.err;
  EXPECT_EQ(namesIn(dir / "elsewhere"), (std::set<std::string>{"B.jcl", "B.map"}));
  EXPECT_EQ(testutil::readFile(dir / "elsewhere/B.jcl"), "KEEP");
}
