// The files a run writes never destroy what it reads or writes: the library refuses a text
// or map that names the job member or the other output, and puts both files in place only
// when both are whole, leaving no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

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

// Files a run makes anew get the permission bits any file of the user gets (0666 less the
// umask), not those of a private temporary file; a text or map that expand replaces keeps
// its own (the batch makes the files of its output directory anew).
TEST(CliOutputs, NewOutputsGetTheUsersPermissionsAndReplacedOnesKeepTheirs) {
  struct Case {
    const char *why;
    std::vector<std::string> args;   // after the program name, in the directory
    std::vector<std::string> files;  // the outputs, relative to the directory
    std::vector<std::string> kept;   // those keeping their bits when replaced
  } cases[] = {
      {"expand text, map and report", {"expand", "j.jcl", "-o", "t.jcl", "-m", "t.map", "--html", "t.html"},
       {"t.jcl", "t.map", "t.html"}, {"t.jcl", "t.map"}},
      {"batch texts, maps, reports and summary", {"batch", "j.jcl", "-O", "out", "-j", "1", "--html"},
       {"out/j.jcl", "out/j.map", "out/j.html", "out/index.html", "out/summary.tsv"}, {}},
  };
  mode_t saved = umask(027);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    dir.write("j.jcl", kJob);
    auto r = prejcl(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &f : c.files) {
      struct stat st {};
      ASSERT_EQ(stat((dir / f).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 07777, 0640u) << f;
      ASSERT_EQ(chmod((dir / f).c_str(), 0604), 0);
    }
    auto again = prejcl(dir, c.args);
    EXPECT_EQ(again.status, 0) << again.err;
    for (const std::string &f : c.kept) {
      struct stat st {};
      ASSERT_EQ(stat((dir / f).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 07777, 0604u) << f << " replaced";
    }
  }
  umask(saved);
}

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
      {"text onto a library member through a linked directory", {"-o", "alias/OTHER.jcl"}, "jcllib/OTHER.jcl",
       [](const TempDir &d) { fs::create_directory_symlink(d / "jcllib", d / "alias"); }},
      {"text through a link to a library member not read", {"-o", "other"}, "jcllib/OTHER.jcl",
       [](const TempDir &d) { fs::create_symlink(d / "jcllib/OTHER.jcl", d / "other"); }},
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

// The report is written as the text and map are: a character device directly, never
// replaced by a file, and a link to a file followed to that file, which keeps its bits.  (The
// devices are reached through links in the test's directory, so that a report put in place
// of a link cannot touch the devices themselves.)
TEST(CliOutputs, TheReportGoesToADeviceOrThroughALinkAsTheOtherOutputsDo) {
  struct Case {
    const char *why;
    const char *target;  // what report.html links to
    int status;
    const char *err;
  } cases[] = {
      {"a link to /dev/null", "/dev/null", 0, ""},
      {"a link to /dev/full", "/dev/full", 1, "prejcl: cannot write report.html: No space left on device\n"},
      {"a link to a file", "real.html", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    dir.write("j.jcl", kJob);
    if (c.target[0] == '/' && !testutil::fileExists(c.target)) continue;
    if (c.target[0] != '/') {
      dir.write(c.target, "EARLIER");
      ASSERT_EQ(chmod((dir / c.target).c_str(), 0640), 0);
    }
    fs::create_symlink(c.target, dir / "report.html");
    auto r = prejcl(dir, {"expand", "j.jcl", "-o", "t.jcl", "--html", "report.html"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(fs::is_symlink(dir / "report.html"));
    if (c.target[0] != '/') {
      EXPECT_EQ(testutil::readFile(dir / c.target).rfind("<!DOCTYPE html>", 0), 0u);
      struct stat st {};
      ASSERT_EQ(stat((dir / c.target).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    for (const std::string &name : namesIn(dir.path())) EXPECT_NE(name[0], '.') << name << " left behind";
  }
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

// A link standing at a job's output name is replaced by the job's file, on threads as in a
// process per job: what it names, outside the output directory, is never written.
TEST(CliOutputs, BatchReplacesALinkAtAnOutputNameAndWritesNothingThroughIt) {
  for (const std::vector<std::string> &mode : {std::vector<std::string>{}, std::vector<std::string>{"--isolate"}}) {
    SCOPED_TRACE(mode.empty() ? "on threads" : "a process per job");
    TempDir dir;
    dir.write("A.jcl", "//A JOB 1\n//S EXEC PGM=X\n");
    dir.write("elsewhere/A.jcl", "KEEP");
    dir.write("elsewhere/A.map", "KEEP");
    fs::create_directories(dir / "out");
    fs::create_symlink(dir / "elsewhere/A.jcl", dir / "out/A.jcl");
    fs::create_symlink(dir / "elsewhere/A.map", dir / "out/A.map");
    std::vector<std::string> args = {"batch", "A.jcl", "-O", "out", "-j", "1"};
    args.insert(args.end(), mode.begin(), mode.end());
    auto r = prejcl(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::readFile(dir / "elsewhere/A.jcl"), "KEEP");
    EXPECT_EQ(testutil::readFile(dir / "elsewhere/A.map"), "KEEP");
    for (const char *name : {"out/A.jcl", "out/A.map"}) {
      EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
      EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
    }
    EXPECT_EQ(testutil::readFile(dir / "out/A.jcl").rfind("//A JOB 1", 0), 0u);
  }
}

// Leftovers of a batch killed outright are removed by the next batch in the same output
// directory; other hidden files stay.
TEST(CliOutputs, NextBatchRemovesTheTemporaryFilesOfAKilledOne) {
  TempDir dir;
  dir.write("A.jcl", "//A JOB 1\n//S EXEC PGM=X\n");
  const std::vector<std::string> leftovers = {".A.jcl.0a1b2c3d4e5f123-1", "..A.map.0a1b2c3d4e5f123-2.prejcl-Ab3dEf",
                                              ".A.html.Xy12Ab", ".summary.tsv.Qw34Er"};
  for (const std::string &name : leftovers) dir.write("out/" + name, "PARTIAL");
  dir.write("out/.keep", "");
  dir.write("out/.A.jcl", "");
  auto r = prejcl(dir, {"batch", "A.jcl", "-O", "out", "-j", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{".keep", ".A.jcl", "A.jcl", "A.map", "summary.tsv"}));
}

// A run stopped at any moment leaves at each target path a whole file or none: the file of
// an earlier run or the one a whole run writes.  Stopped by a signal it can catch, it leaves
// both files or neither and no temporary file; the files of an earlier run stay as a pair or
// are both replaced, never one of them alone.  Killed outright (SIGKILL), nothing holds it
// between the two renames, the text's and then the map's: there the new text may stand with
// the earlier map, or none, but a new map never stands without its text.
TEST(CliOutputs, AStoppedRunLeavesNoPartialFile) {
  TempDir dir;
  std::string job = "//BIG JOB 1\n";
  for (int i = 0; i < 20000; ++i)
    job += "//S" + std::to_string(i) + " EXEC PGM=P,PARM='" + std::string(40, 'A') + "'\n";
  dir.write("big.jcl", job);
  ASSERT_EQ(prejcl(dir, {"expand", "big.jcl", "-o", "out.jcl", "-m", "out.map"}).status, 0);
  const std::string wholeText = testutil::readFile(dir / "out.jcl"), wholeMap = testutil::readFile(dir / "out.map");
  for (bool earlier : {false, true}) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
      for (int delayMs : {5, 20, 60}) {
        SCOPED_TRACE(std::to_string(sig) + " after " + std::to_string(delayMs) + " ms" +
                     (earlier ? ", over an earlier run's files" : ""));
        fs::remove(dir / "out.jcl");
        fs::remove(dir / "out.map");
        if (earlier) {
          dir.write("out.jcl", "EARLIER TEXT");
          dir.write("out.map", "EARLIER MAP");
        }
        pid_t pid = fork();
        if (pid == 0) {
          int null = open("/dev/null", O_RDWR);
          dup2(null, 1);
          dup2(null, 2);
          if (chdir(dir.path().c_str()) != 0) _exit(127);
          execl(PREJCL_CLI, PREJCL_CLI, "expand", "big.jcl", "-o", "out.jcl", "-m", "out.map", nullptr);
          _exit(127);
        }
        usleep(static_cast<useconds_t>(delayMs) * 1000);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        bool text = testutil::fileExists(dir / "out.jcl"), map = testutil::fileExists(dir / "out.map");
        std::string textNow = text ? testutil::readFile(dir / "out.jcl") : "";
        std::string mapNow = map ? testutil::readFile(dir / "out.map") : "";
        bool earlierText = text && textNow == "EARLIER TEXT";
        bool earlierMap = map && mapNow == "EARLIER MAP";
        bool newText = text && !earlierText, newMap = map && !earlierMap;
        EXPECT_TRUE(!newText || textNow == wholeText) << "a text of " << textNow.size() << " bytes";
        EXPECT_TRUE(!newMap || mapNow == wholeMap) << "a map of " << mapNow.size() << " bytes";
        // Killed between the two renames, the text is in place and the map not yet.
        if (!(sig == SIGKILL && newText && !newMap)) {
          EXPECT_EQ(text, map);
          EXPECT_EQ(earlierText, earlierMap);
        }
        if (newText && newMap) {
          auto check = prejcl(dir, {"map", "--check", "out.map", "out.jcl"});
          EXPECT_EQ(check.status, 0) << check.err;
        }
        std::set<std::string> names = namesIn(dir.path());
        for (const std::string &name : names) {
          if (name[0] != '.') continue;
          EXPECT_EQ(sig, SIGKILL) << name << " left behind";
          fs::remove(dir / name);  // the documented leftover of a run killed outright
        }
      }
    }
  }
}

TEST(CliOutputs, ASecondBatchInOneOutputDirectoryFailsAtOnceOrWaits) {
  TempDir dir;
  dir.write("A.jcl", "//A JOB 1\n//S EXEC PGM=X\n");
  fs::create_directories(dir / "out");
  // Another batch's lock, held here.
  int held = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto r = prejcl(dir, {"batch", "A.jcl", "-O", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is in use by another batch"), std::string::npos) << r.err;
  EXPECT_FALSE(testutil::fileExists(dir / "out/A.jcl"));
  // Shards of one batch share the directory; one shard is not run twice at once.
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  EXPECT_EQ(prejcl(dir, {"batch", "A.jcl", "-O", "out", "--shard", "0/2"}).status, 0);
  EXPECT_EQ(prejcl(dir, {"batch", "A.jcl", "-O", "out"}).status, 1);
  // With --wait the batch runs once the lock is given up.
  pid_t releaser = fork();
  if (releaser == 0) {
    usleep(200 * 1000);
    _exit(0);
  }
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::thread giveUp([&] {
    int status;
    waitpid(releaser, &status, 0);
    close(held);
  });
  auto waited = prejcl(dir, {"batch", "A.jcl", "-O", "out", "--wait"});
  giveUp.join();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_TRUE(testutil::fileExists(dir / "out/A.jcl"));
}

// ---- Line maps read back ----------------------------------------------------------------

TEST(CliMapCheck, EveryRecordIsCheckedAndTheFirstBadOneNamed) {
  TempDir dir;
  dir.write("j.jcl", "//J JOB 1\n//S EXEC PGM=X\n//DD1 DD DSN=A.B,DISP=SHR\n");
  ASSERT_EQ(prejcl(dir, {"expand", "j.jcl", "-o", "j.txt", "-m", "j.map"}).status, 0);
  std::string map = testutil::readFile(dir / "j.map");
  size_t records = map.size() / 256;
  ASSERT_GE(records, 4u);
  auto patched = [&](size_t offset, char byte) {
    std::string m = map;
    m[offset] = byte;
    return m;
  };
  struct Case {
    const char *why;
    std::string bytes;
    std::string reason;  // expected in the message
  } cases[] = {
      {"random bytes", std::string(2560, '\x5A'), "record 1 (byte 0): the name field has no terminating zero byte"},
      {"unknown source kind", patched(256 + 244, 7), "record 2 (byte 256): unknown source kind 7"},
      {"reserved bytes set", patched(2 * 256 + 250, 1), "record 3 (byte 512): the reserved bytes are not zero"},
      {"unknown library mark", patched(256 + 176, 1), "record 2 (byte 256): unknown library mark 1"},
      {"lines going back", patched(3 * 256 + 172, 1), "record 4 (byte 768): text line 1 before"},
      {"no opening record first", map.substr(256), "record 1 (byte 0): the first record does not open the job member"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testutil::writeFile(dir / "bad.map", c.bytes);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"map", "bad.map"},
                                                 {"map", "--json", "bad.map"}, {"map", "--check", "bad.map"}}) {
      auto r = prejcl(dir, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("prejcl: bad.map: " + c.reason), std::string::npos) << r.err;
    }
  }
  testutil::writeFile(dir / "empty.map", "");
  EXPECT_EQ(prejcl(dir, {"map", "--check", "empty.map"}).err, "prejcl: empty.map: no records: not a line map\n");
  // A whole map checks, with its text too; a text it does not fit is named.
  auto ok = prejcl(dir, {"map", "--check", "j.map", "j.txt"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "j.map: a whole line map of " + std::to_string(records) + " records that fits j.txt\n");
  // Cut at a record boundary, the map no longer reaches past its text.
  testutil::writeFile(dir / "cut.map", map.substr(0, map.size() - 256));
  auto cut = prejcl(dir, {"map", "--check", "cut.map", "j.txt"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("prejcl: cut.map: record " + std::to_string(records - 1) + " (byte " +
                         std::to_string((records - 2) * 256) + "): the closing record is at text line"),
            std::string::npos)
      << cut.err;
  testutil::writeFile(dir / "short.txt", "//J JOB 1\r\n");
  auto misfit = prejcl(dir, {"map", "--check", "j.map", "short.txt"});
  EXPECT_EQ(misfit.status, 1);
  EXPECT_NE(misfit.err.find("lies outside the text"), std::string::npos) << misfit.err;
}

TEST(CliMapCheck, AMapIsReadFromARegularFileOrBoundedStandardInput) {
  TempDir dir;
  dir.write("j.jcl", "//J JOB 1\n//S EXEC PGM=X\n");
  ASSERT_EQ(prejcl(dir, {"expand", "j.jcl", "-o", "j.txt", "-m", "j.map"}).status, 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char *path : {"/dev/zero", "fifo"}) {
    SCOPED_TRACE(path);
    auto r = prejcl(dir, {"map", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("prejcl: ") + path + ": not a regular file: a line map is read from a file or standard input\n");
  }
  std::string args0 = PREJCL_CLI;
  auto fromStdin = testutil::runProgram({{args0, "map", "-"}, dir.path(), dir / "j.map"});
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, prejcl(dir, {"map", "j.map"}).out);
  auto endless = testutil::runProgram({{args0, "map", "-"}, dir.path(), "/dev/zero"});
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "prejcl: standard input: more than 67108864 bytes: too large a line map to read\n");
}

// ---- Bounded reads -------------------------------------------------------------------------

TEST(CliBounds, ProfileFilesThatCannotBeUsedAreToldAndPassedOver) {
  struct Case {
    const char *why;
    std::function<void(const std::string &path)> make;
    const char *reason;
  } cases[] = {
      {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file; it is not used"},
      {"a link to /dev/zero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file; it is not used"},
      {"too large", [](const std::string &p) { testutil::writeFile(p, std::string(PROFILE_SIZE_MAX + 1, ';')); },
       "larger than 16 MiB; it is not used"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    dir.write("j.jcl", "//J JOB 1\n// JCLLIB ORDER=MY.LIB\n//S EXEC PGM=&X\n");
    fs::create_directories(dir / "base");
    c.make(dir / "base/SYMBOLIC.INI");
    c.make(dir / "base/DSNDIR.MAP");
    auto r = prejcl(dir, {"expand", "j.jcl", "-B", "base", "-o", "t.jcl", "-m", "t.map"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("prejcl: warning: base/SYMBOLIC.INI: " + std::string(c.reason)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("prejcl: warning: base/DSNDIR.MAP: " + std::string(c.reason)), std::string::npos) << r.err;
    EXPECT_TRUE(testutil::fileExists(dir / "t.map"));
  }
}

TEST(CliBounds, AListFileHasALineAndASizeBound) {
  TempDir dir;
  dir.write("A.jcl", "//A JOB 1\n//S EXEC PGM=X\n");
  std::string cli = PREJCL_CLI;
  auto zero = testutil::runProgram({{cli, "batch", "--list", "-", "-O", "out"}, dir.path(), "/dev/zero"});
  EXPECT_EQ(zero.status, 2);
  EXPECT_EQ(zero.err.rfind("prejcl: standard input:1: a line longer than 65536 bytes", 0), 0u) << zero.err;
  std::string many;
  while (many.size() <= (64u << 20)) many += "# " + std::string(1000, 'x') + "\n";
  testutil::writeFile(dir / "big.txt", many);
  auto big = prejcl(dir, {"batch", "--list", "big.txt", "-O", "out"});
  EXPECT_EQ(big.status, 2);
  EXPECT_EQ(big.err.rfind("prejcl: big.txt: more than 67108864 bytes: too large a list", 0), 0u) << big.err;
  testutil::writeFile(dir / "ok.txt", "# the jobs\nA.jcl\n");
  EXPECT_EQ(prejcl(dir, {"batch", "--list", "ok.txt", "-O", "out"}).status, 0);
}
