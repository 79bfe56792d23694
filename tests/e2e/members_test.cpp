// What the command line tells of the members a run reads or leaves unread: carriage returns
// alone and zero bytes at their member and line, and for each member not read the reason
// (not a regular file, a link to no file, not readable, too large, the file descriptors
// exhausted, a bound of the run, a name that can never be a member's) at the statement that
// named it; and a full disk under the line map told as such.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

testutil::ProgramResult prejcl(const TempDir &dir, std::vector<std::string> args) {
  args.insert(args.begin(), PREJCL_CLI);
  return testutil::runProgram({args, dir.path(), ""});
}

// Members written now could be held by the file layer once settled; a change time ahead
// keeps them read from their files.
void unsettled(const std::string &path) {
  timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool has(const std::string &err, const std::string &line) { return err.find(line + "\n") != std::string::npos; }

TEST(CliMembers, CarriageReturnsAloneAndZeroBytesAreToldAtTheirMemberAndLine) {
  TempDir dir;
  dir.write("j.jcl", std::string("//J JOB 1\r//S EXEC PGM=X") + '\0' + "HIDDEN,PARM=SECRET\r// INCLUDE MEMBER=INC\r");
  // A line of 300 characters is two lines to the reader: the zero byte is on its line 3.
  dir.write("lib/INC.jcl", "//* " + std::string(296, 'C') + "\n" + std::string("//D2 DD DSN=A") + '\0' + "B\r\n");
  auto r = prejcl(dir, {"expand", "j.jcl", "-L", "lib", "-o", "t.jcl", "-m", "t.map"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text = testutil::readFile(dir / "t.jcl");
  EXPECT_NE(text.find("//J JOB 1\r\n//S EXEC PGM=X HIDDEN,PARM=SECRET\r\n"), std::string::npos) << text;
  EXPECT_TRUE(has(r.err, "j.jcl:1: warning: a carriage return without a line feed, read as a line end "
                         "(and in 2 more lines of the member)"))
      << r.err;
  EXPECT_TRUE(has(r.err, "j.jcl:2: warning: a zero byte, read as a blank")) << r.err;
  EXPECT_TRUE(has(r.err, "lib/INC.jcl:3: warning: a zero byte, read as a blank")) << r.err;
  EXPECT_EQ(r.err.find("lib/INC.jcl:3: warning: a carriage return"), std::string::npos) << r.err;  // CR LF
  // --werror fails on them.
  EXPECT_EQ(prejcl(dir, {"expand", "j.jcl", "-L", "lib", "-o", "t.jcl", "--werror"}).status, 1);

  // A CR LF whose halves lie in two blocks of the look for odd bytes (64 KiB) is one line end;
  // a CR alone after it is told at its line.
  std::string member;
  for (int i = 0; i < 655; ++i) member += "//*" + std::string(96, 'L') + "\n";
  member += "//*" + std::string(32, 'A') + "\r\n//*B\r//*C\n";
  ASSERT_EQ(member.find("\r\n"), 65535u);
  dir.write("lib/INC.jcl", member);
  auto split = prejcl(dir, {"expand", "j.jcl", "-L", "lib", "-o", "t.jcl", "-m", "t.map"});
  EXPECT_TRUE(has(split.err, "lib/INC.jcl:657: warning: a carriage return without a line feed, read as a line end"))
      << split.err;
  EXPECT_EQ(split.err.find("lib/INC.jcl:656"), std::string::npos) << split.err;
}

// Members larger than the bound are not read at all, however large: a 1 TB sparse file is
// passed over at once, the statement kept as for a member not found.
TEST(CliMembers, AMemberOverTheBoundIsNotReadAndTold) {
  TempDir dir;
  dir.write("j.jcl", "//J JOB 1\n// INCLUDE MEMBER=BIG\n//S EXEC BIG\n");
  dir.write("lib/BIG.jcl", "");
  if (truncate((dir / "lib/BIG.jcl").c_str(), 1LL << 40) != 0) GTEST_SKIP() << "no sparse 1 TB file here";
  auto r = prejcl(dir, {"expand", "j.jcl", "-L", "lib", "-o", "t.jcl", "-m", "t.map"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "j.jcl:2: warning: INCLUDE member BIG found as lib/BIG.jcl but not read: it is larger than 256 MiB; "
            "the statement is kept\n"
            "j.jcl:3: warning: procedure BIG found as lib/BIG.jcl but not expanded: it is larger than 256 MiB; "
            "the statement is kept\n");
  EXPECT_EQ(testutil::readFile(dir / "t.jcl"), testutil::crlf("//J JOB 1\n// INCLUDE MEMBER=BIG\n//S EXEC BIG\n//\n"));
  EXPECT_LT(fs::file_size(dir / "t.map"), 4096u);
  // The job member itself.
  fs::rename(dir / "lib/BIG.jcl", dir / "BIGJOB.jcl");
  auto job = prejcl(dir, {"expand", "BIGJOB.jcl", "-o", "t.jcl"});
  EXPECT_EQ(job.status, 1);
  EXPECT_EQ(job.err, "prejcl: BIGJOB.jcl: larger than 256 MiB; it is not read\n");
}

// Each cause of a member that is not read gets its own message at the statement.
TEST(CliMembers, EachReasonAMemberIsNotReadIsToldAsSuch) {
  struct Case {
    const char *why;
    std::function<void(const TempDir &)> make;  // the job j.jcl and its members
    std::vector<std::string> lines;             // on standard error, each a whole line
  } cases[] = {
      {"not regular files",
       [](const TempDir &d) {
         d.write("j.jcl", "//J JOB 1\n//S EXEC DIRP\n// INCLUDE MEMBER=FIF\n// INCLUDE MEMBER=LATER\n");
         fs::create_directories(d / "lib/DIRP");
         mkfifo((d / "lib/FIF").c_str(), 0600);
         // A name that is no plain file in one library does not hide the member in the next.
         fs::create_directories(d / "lib/LATER.jcl");
         d.write("lib2/LATER.jcl", "//LATER DD DUMMY\n");
       },
       {"j.jcl:2: warning: procedure DIRP found as lib/DIRP but not expanded: it is not a regular file; the "
        "statement is kept",
        "j.jcl:3: warning: INCLUDE member FIF found as lib/FIF but not read: it is not a regular file; the "
        "statement is kept"}},
      {"symbolic links to no file",
       [](const TempDir &d) {
         d.write("j.jcl", "//J JOB 1\n// INCLUDE MEMBER=DANG\n//S EXEC LOOP\n");
         fs::create_symlink(d / "lib/GONE.jcl", d / "lib/DANG.jcl");
         fs::create_symlink("LOOP.jcl", d / "lib/LOOP.jcl");
       },
       {"j.jcl:2: warning: INCLUDE member DANG found as lib/DANG.jcl but not read: it is a symbolic link to no "
        "file; the statement is kept",
        "j.jcl:3: warning: procedure LOOP found as lib/LOOP.jcl but not expanded: it is a symbolic link to no "
        "file; the statement is kept"}},
      {"names that can never be members",
       [](const TempDir &d) {
         d.write("j.jcl", "//J JOB 1\n// INCLUDE MEMBER=/etc/passwd\n// INCLUDE MEMBER=X(../j.jcl)\n");
       },
       {"j.jcl:2: warning: INCLUDE statement \"// INCLUDE MEMBER=/etc/passwd\" names no member that can ever be "
        "found: a member name is one file name, without \"/\", \"\\\", a leading \".\" or control bytes; the "
        "statement is kept",
        "j.jcl:3: warning: INCLUDE member ../j.jcl can never be found: a member name is one file name, without "
        "\"/\", \"\\\", a leading \".\" or control bytes; the statement is kept"}},
      {"INCLUDE depth",
       [](const TempDir &d) {
         d.write("j.jcl", "//J JOB 1\n// INCLUDE MEMBER=SELF\n");
         d.write("lib/SELF.jcl", "//X DD DUMMY\n// INCLUDE MEMBER=SELF\n");
       },
       {"lib/SELF.jcl:2: warning: INCLUDE member SELF found as lib/SELF.jcl but not read: INCLUDE members nest at "
        "most 32 levels deep; the statement is kept"}},
      {"procedure nesting, catalogued and in-stream",
       [](const TempDir &d) {
         d.write("j.jcl", "//J JOB 1\n//P PROC\n//S EXEC P\n// PEND\n//S EXEC P\n//T EXEC REC\n");
         d.write("lib/REC.jcl", "//REC PROC\n//S EXEC REC\n// PEND\n");
       },
       {"j.jcl:3: warning: procedure P not expanded: procedures nest at most 15 levels deep; the statement is kept",
        "lib/REC.jcl:2: warning: procedure REC found as lib/REC.jcl but not expanded: procedures nest at most 15 "
        "levels deep; the statement is kept"}},
      {"a member opened while open, again and again",
       [](const TempDir &d) {
         d.write("j.jcl", "//J JOB 1\n// INCLUDE MEMBER=TWICE\n");
         d.write("lib/TWICE.jcl", "// INCLUDE MEMBER=TWICE\n// INCLUDE MEMBER=TWICE\n");
       },
       {"lib/TWICE.jcl:2: warning: INCLUDE member TWICE found as lib/TWICE.jcl but not read: a member is opened "
        "while it is open at most 64 times a run; the statement is kept"}},
      {"openings of a run",
       [](const TempDir &d) {
         d.write("j.jcl", "//J JOB 1\n// INCLUDE MEMBER=A\n");
         std::string b, c;
         for (int i = 0; i < 40; ++i) b += "// INCLUDE MEMBER=B\n", c += "// INCLUDE MEMBER=C\n";
         d.write("lib/A.jcl", b);
         d.write("lib/B.jcl", c);
         d.write("lib/C.jcl", "//C DD DUMMY\n");
       },
       {"lib/B.jcl:35: warning: INCLUDE member C found as lib/C.jcl but not read: a run opens at most 1000 "
        "INCLUDE members and 10 more for each line of the job read; the statement is kept"}},
      {"procedure calls of a run",
       [](const TempDir &d) {
         d.write("j.jcl", "//J JOB 1\n//S EXEC A\n");
         std::string a = "//A PROC\n", b = "//B PROC\n";
         for (int i = 0; i < 40; ++i)
           a += "//A" + std::to_string(i) + " EXEC B\n", b += "//B" + std::to_string(i) + " EXEC C\n";
         d.write("lib/A.jcl", a);
         d.write("lib/B.jcl", b);
         d.write("lib/C.jcl", "//C PROC\n//C EXEC PGM=X\n");
       },
       {"lib/B.jcl:5: warning: procedure C found as lib/C.jcl but not expanded: a run opens at most 1000 procedure "
        "calls and 10 more for each line of the job read; the statement is kept",
        "lib/A.jcl:28: warning: procedure B found as lib/B.jcl but not expanded: a run opens at most 1000 procedure "
        "calls and 10 more for each line of the job read; the statement is kept"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "lib2");
    c.make(dir);
    auto r = prejcl(dir, {"expand", "j.jcl", "-L", "lib", "-L", "lib2", "-o", "t.jcl", "-m", "t.map"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &line : c.lines) EXPECT_TRUE(has(r.err, line)) << line << "\nin:\n" << r.err;
    EXPECT_EQ(r.err.find("not found in the search order"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal"), std::string::npos) << r.err;
  }
}

// An in-stream procedure defined only after its call is not found there: it is told so, not
// as a bound.
TEST(CliMembers, AnInStreamProcedureDefinedAfterItsCallIsNotFound) {
  TempDir dir;
  dir.write("j.jcl", "//J JOB 1\n//C EXEC LATER\n//LATER PROC\n//X EXEC PGM=Y\n// PEND\n");
  auto r = prejcl(dir, {"expand", "j.jcl", "-o", "t.jcl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "j.jcl:2: warning: procedure LATER not found in the search order (no library searched: name one with -L "
            "DIR)\n");
}

// A run that has used up its file descriptors is told so, not as a member not found.  The
// members are too large to be held in memory, so that each one open keeps its descriptor.
TEST(CliMembers, FileDescriptorsExhaustedAreToldAsSuch) {
  TempDir dir;
  dir.write("j.jcl", "//J JOB 1\n// INCLUDE MEMBER=I1\n");
  std::string padding;
  while (padding.size() <= (1u << 20)) padding += "//* A COMMENT LINE THAT MAKES THE MEMBER TOO LARGE TO BE HELD\n";
  for (int i = 1; i <= 24; ++i) {
    std::string member = dir.write("lib/I" + std::to_string(i) + ".jcl", "//D DD DUMMY\n// INCLUDE MEMBER=I" +
                                                                           std::to_string(i + 1) + "\n" +
                                                                           (i <= 16 ? padding : ""));
    unsettled(member);
  }
  auto r = testutil::runProgram({{"/bin/sh", "-c", "ulimit -n 16 && exec \"$0\" \"$@\"", PREJCL_CLI, "expand",
                                  "j.jcl", "-L", "lib", "-o", "t.jcl", "-m", "t.map"},
                                 dir.path(),
                                 ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("but not read: the file descriptors were exhausted (Too many open files); the statement is "
                       "kept\n"),
            std::string::npos)
      << r.err;
}

// A member the user may not read (the superuser may: the command then runs as nobody).
TEST(CliMembers, AnUnreadableMemberIsToldAsSuch) {
  TempDir dir;
  dir.write("j.jcl", "//J JOB 1\n// INCLUDE MEMBER=SHUT\n");
  chmod(dir.write("lib/SHUT.jcl", "//D DD DUMMY\n").c_str(), 0);
  std::vector<std::string> argv = {PREJCL_CLI};
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
    for (const auto &e : fs::recursive_directory_iterator(dir.path()))
      if (lchown(e.path().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot hand the tree to nobody";
    if (chown(dir.path().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot hand the tree to nobody";
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PREJCL_CLI};
  }
  argv.insert(argv.end(), {"expand", "j.jcl", "-L", "lib", "-o", "t.jcl", "-m", "t.map"});
  auto r = testutil::runProgram({argv, dir.path(), ""});
  if (r.status == 1 && r.err.find("Permission denied") != std::string::npos && r.err.find("SHUT") == std::string::npos)
    GTEST_SKIP() << "nobody cannot work in " << dir.path() << ": " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "j.jcl:2: warning: INCLUDE member SHUT found as lib/SHUT.jcl but not read: it cannot be read "
                   "(Permission denied); the statement is kept\n");
}

// Puts the process in a mount namespace of its own (in a user namespace of its own too when
// it may not make one otherwise) and mounts a small file system at dir; false when it cannot.
bool mountSmallFileSystem(const std::string &dir) {
  if (unshare(CLONE_NEWNS) != 0) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    try {
      testutil::writeFile("/proc/self/setgroups", "deny");
      testutil::writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      testutil::writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } catch (const std::exception &) {
      return false;
    }
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
}

// A disk that fills up under the text or the line map is told as that, naming the file.  The
// full disk is a small file system mounted in a mount namespace of a child process.  A
// map of 2,000 records is written at the end of the run; one of 20,000 streams to its file
// while the run goes, and fills the disk then.
TEST(CliMembers, AFullDiskIsToldAsSuch) {
  for (int steps : {2000, 20000}) {
    TempDir dir;
    std::string job = "//J JOB 1\n";
    for (int i = 0; i < steps; ++i)
      job += "//S" + std::to_string(i) + " EXEC PGM=P,PARM='" + std::string(40, 'X') + "'\n";
    dir.write("j.jcl", job);
    fs::create_directories(dir / "full");
    for (const char *which : {"map", "text"}) {
      SCOPED_TRACE(std::string(which) + " of a job of " + std::to_string(steps) + " steps");
      std::string text = std::string(which) == "text" ? dir / "full/t.jcl" : dir / "t.jcl";
      std::string map = std::string(which) == "map" ? dir / "full/t.map" : dir / "t.map";
      fflush(nullptr);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (!mountSmallFileSystem(dir / "full")) _exit(98);
        auto r = prejcl(dir, {"expand", "j.jcl", "-o", text, "-m", map});
        testutil::writeFile(dir / "err.txt", r.err);
        // Nothing left on the full disk, nor of the other output beside it.
        bool empty = fs::is_empty(dir / "full") && !fs::exists(dir / "t.jcl") && !fs::exists(dir / "t.map");
        _exit(r.status == 1 && empty ? 0 : 1);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 98) GTEST_SKIP() << "cannot mount a small file system here";
      std::string target = std::string(which) == "map" ? map : text;
      EXPECT_EQ(testutil::readFile(dir / "err.txt"), "prejcl: cannot write " + target + ": No space left on device\n");
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

// A batch whose output directory fills up tells the job's file by the name it would have had,
// not by its temporary name, and leaves neither file.
TEST(CliMembers, ABatchOnAFullDiskNamesTheFileItCouldNotWrite) {
  // Long comment lines fill the disk with text before the first records of the map are
  // written; short statements make a map larger than their text.
  struct Case {
    int lines;
    std::string line;
    const char *file;  // the one not written
  } cases[] = {{20000, "//*" + std::string(68, 'C'), "full/j.jcl"}, {300, "//S EXEC PGM=P", "full/j.map"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::string job = "//J JOB 1\n";
    for (int i = 0; i < c.lines; ++i) job += c.line + "\n";
    dir.write("j.jcl", job);
    fs::create_directories(dir / "full");
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!mountSmallFileSystem(dir / "full")) _exit(98);
      auto r = prejcl(dir, {"batch", "j.jcl", "-O", "full", "-j", "1"});
      testutil::writeFile(dir / "err.txt", r.err);
      testutil::writeFile(dir / "summary.tsv", testutil::readFile(dir / "full/summary.tsv"));
      bool none = !fs::exists(dir / "full/j.jcl") && !fs::exists(dir / "full/j.map");
      _exit(r.status == 1 && none ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 98) GTEST_SKIP() << "cannot mount a small file system here";
    std::string reason = std::string("cannot write ") + c.file + ": No space left on device";
    EXPECT_EQ(testutil::readFile(dir / "err.txt"), "prejcl: j.jcl: failed: " + reason + "\n");
    EXPECT_NE(testutil::readFile(dir / "summary.tsv").find("\tfailed\t\t\t\t" + reason + "\n"), std::string::npos)
        << testutil::readFile(dir / "summary.tsv");
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
