// Warnings a person can act on: each member not found is told at the file and line of the
// statement that called it, with the libraries that were searched; --quiet silences the
// warnings, --werror makes them fail the run with every file still written whole; the HTML
// report is written whole or the run fails naming it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

// Drives the command-line program as a child process and compares its exit status, its two output
// streams and the files it leaves with expected bytes. The tests write their inputs into a
// TempDir, and run() starts the child with that directory as its working directory, so relative
// names in arguments and messages resolve there. Wording is mostly compared whole, which means a
// change to a message must be made here too. The statuses told apart are 0 for success with or
// without warnings, 1 for a failed run and 2 for a refused option value. The child gets this
// process's environment, which one test changes and restores.
extern char **environ;

namespace {

using testutil::TempDir;

// A status of -1 means the child was never started; no test expects that value, so a failed spawn
// shows up as a status mismatch.
struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the command line in `cwd` with standard output and error caught in files of `dir`.
Result run(const TempDir &dir, const std::string &cwd, std::vector<std::string> args) {
  Result r;
  // Plain files rather than pipes catch the output, so the child cannot block on a full pipe while
  // the parent sits in waitpid.
  std::string outPath = dir / ".stdout", errPath = dir / ".stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions are carried out in the order they were added: the capture files are opened before
  // the directory changes, so their paths mean the same to the child as to the parent that reads
  // them back.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // The program name goes in as argv[0] before any pointer is taken; an insertion after the next
  // loop would move the strings and leave av dangling.
  args.insert(args.begin(), PREJCL_CLI);
  std::vector<char *> av;
  // The reference matters: with a copy, the pointers would refer to strings that die at the end of
  // each pass. args is held by value, so the strings stay alive and writable until the spawn.
  for (auto &a : args) av.push_back(a.data());
  // The argument array must end in a null pointer.
  av.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, PREJCL_CLI, &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported the way shells do it, so signal 11 gives 139 and cannot be taken
  // for one of the expected statuses 0, 1 or 2.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = testutil::readFile(outPath);
  r.err = testutil::readFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

struct Case {
  const char *what;
  std::vector<std::pair<std::string, std::string>> files;  // below the run's directory
  std::vector<std::string> args;                           // after "expand JOB.jcl"
  std::string err;                                         // standard error, whole
};

TEST(Diagnostics, MemberNotFoundAtItsCallWithTheLibrariesSearched) {
  const Case cases[] = {
      {"two -L libraries, in their order",
       {{"JOB.jcl", "//J JOB\n//S0 EXEC PGM=A\n//S1 EXEC NOPROC\n"}, {"lib1/X.jcl", ""}, {"lib2/Y.jcl", ""}},
       {"-L", "lib1", "-L", "lib2"},
       "JOB.jcl:3: warning: procedure NOPROC not found in the search order (searched: lib1, lib2)\n"},
      {"an EXEC continued on the next line is told at its first line",
       {{"JOB.jcl", "//J JOB\n//S1 EXEC NOPROC,A=1,\n//         B=2\n//S2 EXEC PGM=B\n"}, {"lib/X.jcl", ""}},
       {"-L", "lib"},
       "JOB.jcl:2: warning: procedure NOPROC not found in the search order (searched: lib)\n"},
      {"JCLLIB libraries before the call come first; one DSNDIR.MAP does not map is named",
       {{"JOB.jcl",
         "//J JOB\n//LIBS JCLLIB ORDER=(MY.PROCLIB,NO.LIB,\n//             MY.INCLIB)\n"
         "//S1 EXEC PGM=A\n// INCLUDE MEMBER=NOINC\n"},
        {"base/DSNDIR.MAP", "[DSNMAP]\nMY.PROCLIB=procs\nMY.INCLIB=/abs/incs\n"},
        {"base/procs/X.jcl", ""},
        {"lib/X.jcl", ""}},
       {"-B", "base", "-L", "lib"},
       "JOB.jcl:5: warning: INCLUDE member NOINC not found in the search order (searched: base/procs, "
       "/abs/incs, lib); DSNDIR.MAP has no directory for JCLLIB NO.LIB\n"},
      {"a JCLLIB statement after the call was not searched yet",
       {{"JOB.jcl", "//J JOB\n//S1 EXEC NOPROC\n//LIBS JCLLIB ORDER=MY.PROCLIB\n//S2 EXEC NOPROC\n"},
        {"base/DSNDIR.MAP", "[DSNMAP]\nMY.PROCLIB=procs\n"},
        {"base/procs/X.jcl", ""}},
       {"-B", "base"},
       "JOB.jcl:2: warning: procedure NOPROC not found in the search order (no library searched: name "
       "one with -L DIR)\n"
       "JOB.jcl:4: warning: procedure NOPROC not found in the search order (searched: base/procs)\n"},
      {"without DSNDIR.MAP a JCLLIB statement searches nothing",
       {{"JOB.jcl", "//J JOB\n//LIBS JCLLIB ORDER=MY.PROCLIB\n//S1 EXEC NOPROC\n"}, {"base/SYMBOLIC.INI", ""}},
       {"-B", "base"},
       "JOB.jcl:3: warning: procedure NOPROC not found in the search order (no library searched: name "
       "one with -L DIR)\n"},
      {"inside an INCLUDE member: its path and line",
       {{"JOB.jcl", "//J JOB\n//S1 EXEC PGM=A\n// INCLUDE MEMBER=OUTER\n"},
        {"lib/OUTER.jcl", "//* FIRST\n//DD1 DD DUMMY\n// INCLUDE MEMBER=INNER\n"}},
       {"-L", "lib"},
       "lib/OUTER.jcl:3: warning: INCLUDE member INNER not found in the search order (searched: lib)\n"},
      {"inside a catalogued procedure: its path and line",
       {{"JOB.jcl", "//J JOB\n//S1 EXEC OUTER\n"},
        {"lib/OUTER.jcl", "//OUTER PROC\n//ST1 EXEC PGM=A\n//ST2 EXEC INNER\n// PEND\n"}},
       {"-L", "lib"},
       "lib/OUTER.jcl:3: warning: procedure INNER not found in the search order (searched: lib)\n"},
      {"a missing -L directory is a warning of its own and still named as searched",
       {{"JOB.jcl", "//J JOB\n//S1 EXEC NOPROC\n"}},
       {"-L", "nolib"},
       "prejcl: warning: nolib: no such directory (-L)\n"
       "JOB.jcl:2: warning: procedure NOPROC not found in the search order (searched: nolib)\n"},
  };
  for (const Case &c : cases) {
    // Each case has a directory of its own, so a library written for one case cannot satisfy or
    // add to the search of the next.
    TempDir dir;
    for (const auto &[path, text] : c.files) dir.write(path, text);
    std::vector<std::string> args = {"expand", "JOB.jcl", "-o", "out.jcl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(dir, dir.path(), args);
    EXPECT_EQ(r.status, 0) << c.what;
    // Comparing the whole stream also catches an extra warning, a repeated one or a changed order,
    // which a search for a substring would miss.
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// The same warnings as JSON lines, with every field of the run's diagnostics; the command's
// own warnings as objects without a place.
TEST(Diagnostics, JsonLines) {
  // The three expected objects cover a warning without a place (empty path, line and column 0), a
  // missing member and an operand. Columns count from 1: in "//S1 EXEC NOPROC" the name starts at
  // 11, and in "//S2 EXEC P,REGION=1M" the P is at 11 and REGION at 13. The member's object
  // carries the search as arrays, and its message leaves out the list that the text form puts in
  // brackets.
  TempDir dir;
  dir.write("JOB.jcl", "//J JOB\n//S1 EXEC NOPROC\n//S2 EXEC P,REGION=1M\n");
  dir.write("lib/P.jcl", "//P PROC\n//ST EXEC PGM=A\n// PEND\n");
  Result r = run(dir, dir.path(),
                 {"expand", "JOB.jcl", "-o", "out.jcl", "-L", "lib", "-L", "nolib", "--diagnostics-format", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "{\"kind\":\"option\",\"message\":\"nolib: no such directory (-L)\",\"path\":\"\",\"line\":0,"
            "\"column\":0,\"name\":\"\"}\n"
            "{\"kind\":\"member-not-found\",\"message\":\"procedure NOPROC not found in the search order\","
            "\"path\":\"JOB.jcl\",\"line\":2,\"column\":11,\"name\":\"NOPROC\",\"member_kind\":\"procedure\","
            "\"found\":\"\",\"searched\":[\"lib\",\"nolib\"],\"unmapped\":[]}\n"
            "{\"kind\":\"exec-keyword\",\"message\":\"operand REGION of the call of procedure P is an EXEC keyword; "
            "it is taken as a symbolic parameter, not applied to the procedure's steps\",\"path\":\"JOB.jcl\","
            "\"line\":3,\"column\":13,\"name\":\"REGION\"}\n");
  // An unknown format is refused with 2, apart from the 1 that --werror gives.
  EXPECT_EQ(run(dir, dir.path(), {"expand", "JOB.jcl", "--diagnostics-format", "xml"}).status, 2);
}

TEST(Diagnostics, QuietAndWerror) {
  TempDir dir;
  dir.write("JOB.jcl", "//J JOB\n//S1 EXEC NOPROC\n//S2 EXEC PGM=B\n// INCLUDE MEMBER=NOINC\n");
  dir.write("GOOD.jcl", "//J JOB\n//S1 EXEC PGM=A\n");
  Result plain = run(dir, dir.path(), {"expand", "JOB.jcl", "-o", "plain.jcl", "-m", "plain.map"});
  // These two stop the test at once, since the baseline feeds every later comparison; with no
  // warnings in it, the rows that expect silence would prove nothing.
  ASSERT_EQ(plain.status, 0);
  ASSERT_NE(plain.err, "");
  std::string text = testutil::readFile(dir / "plain.jcl");
  std::string map = testutil::readFile(dir / "plain.map");

  // warns says whether standard error must equal the baseline's or be empty. The last row shows
  // that the two flags are independent: --quiet hides the text of the warnings, yet they still
  // count and the status is 1.
  struct Flags {
    std::vector<std::string> flags;
    int status;
    bool warns;
  } flags[] = {
      {{"--quiet"}, 0, false},
      {{"-q"}, 0, false},
      {{"--werror"}, 1, true},
      {{"--werror", "--quiet"}, 1, false},
  };
  for (const Flags &f : flags) {
    // Names at most two flags in the failure message; a row with a third would run with it but not
    // show it.
    std::string what = f.flags[0] + (f.flags.size() > 1 ? " " + f.flags[1] : "");
    std::vector<std::string> args = {"expand", "JOB.jcl", "-o", "t.jcl", "-m", "t.map", "--html", "t.html"};
    args.insert(args.end(), f.flags.begin(), f.flags.end());
    // The rows share one directory and one set of output names, so files of the row before are
    // removed first; otherwise a run that wrote nothing could pass on old contents. On the first
    // pass there is nothing to remove and the result is ignored.
    unlink((dir / "t.jcl").c_str());
    unlink((dir / "t.map").c_str());
    unlink((dir / "t.html").c_str());
    Result r = run(dir, dir.path(), args);
    EXPECT_EQ(r.status, f.status) << what;
    EXPECT_EQ(r.err, f.warns ? plain.err : "") << what;
    // The files are written whole all the same, the report with its warnings.
    EXPECT_EQ(testutil::readFile(dir / "t.jcl"), text) << what;
    // The baseline wrote to plain.jcl and this run to t.jcl, so the equality also requires that
    // the map does not depend on the name of the output.
    EXPECT_EQ(testutil::readFile(dir / "t.map"), map) << what;
    std::string page = testutil::readFile(dir / "t.html");
    // Checked for the quiet rows too: silencing standard error must not take the warnings out of
    // the report.
    EXPECT_NE(page.find("JOB.jcl:2: warning: procedure NOPROC not found"), std::string::npos) << what;
  }
  // Text on standard output goes whole there under --werror too.
  Result out = run(dir, dir.path(), {"expand", "JOB.jcl", "--werror"});
  EXPECT_EQ(out.status, 1);
  // Both sides go through the same crlf helper, so a difference in line endings alone between the
  // file and standard output does not fail the check.
  EXPECT_EQ(testutil::crlf(testutil::readFile(dir / "plain.jcl")), testutil::crlf(out.out));
  // No warning, no failure.
  Result good = run(dir, dir.path(), {"expand", "GOOD.jcl", "-o", "g.jcl", "--werror"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "");
  // Quiet, without -m and without --werror or a report, no line map is made at all: not even
  // a temporary one, so a temporary directory that cannot be used does not matter.
  const char *saved = getenv("TMPDIR");
  // Copied before setenv, which may invalidate the string getenv returned; after that, saved is
  // used only to tell whether the variable was set.
  std::string keep = saved != nullptr ? saved : "";
  // run() passes environ on, so both children below see this value.
  setenv("TMPDIR", (dir / "no-such-dir").c_str(), 1);
  Result quiet = run(dir, dir.path(), {"expand", "JOB.jcl", "-o", "q.jcl", "-q"});
  Result told = run(dir, dir.path(), {"expand", "JOB.jcl", "-o", "w.jcl"});
  // Put back before the checks, so that later tests in this process are not affected. A variable
  // that was unset is unset again, because an empty value is not the same as none.
  if (saved != nullptr) setenv("TMPDIR", keep.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(testutil::readFile(dir / "q.jcl"), text);
  // The warnings come from the run itself, not from a line map read back: they need no
  // temporary directory either.
  EXPECT_EQ(told.status, 0) << told.err;
  EXPECT_NE(told.err.find("JOB.jcl:2: warning: procedure NOPROC not found"), std::string::npos) << told.err;
  EXPECT_EQ(testutil::readFile(dir / "w.jcl"), text);
}

TEST(Diagnostics, HtmlReportIsWrittenWholeOrTheRunFailsNamingIt) {
  TempDir dir;
  dir.write("JOB.jcl", "//J JOB\n//S1 EXEC PGM=A\n");
  Result ok = run(dir, dir.path(), {"expand", "JOB.jcl", "--html", "r.html"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // The input has two lines ending in \n; the output has CRLF endings and a closing // line added.
  EXPECT_EQ(ok.out, "//J JOB\r\n//S1 EXEC PGM=A\r\n//\r\n");
  std::string page = testutil::readFile(dir / "r.html");
  // rfind with position 0 can match only at the very start, so this is a "starts with" test that
  // does not scan the page.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  // Neither -o nor -m was given, and the report has to say so in place of file names.
  EXPECT_NE(page.find("text (standard output)"), std::string::npos);
  EXPECT_NE(page.find("line map (not kept)"), std::string::npos);

  // Each row must end with status 1 and exactly one message naming the report's path: a directory
  // that does not exist, a clash with the text, a clash with the line map, and the input member
  // itself.
  struct Bad {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"-o", "t.jcl", "--html", "none/r.html"}, "prejcl: cannot write none/r.html: No such file or directory\n"},
      {{"-o", "t.jcl", "--html", "t.jcl"}, "prejcl: t.jcl: named for both the report and the text\n"},
      {{"-m", "t.map", "--html", "t.map"}, "prejcl: t.map: named for both the report and the line map\n"},
      {{"--html", "JOB.jcl"}, "prejcl: JOB.jcl: is the job member itself; it is not overwritten\n"},
  };
  for (const Bad &b : bad) {
    std::vector<std::string> args = {"expand", "JOB.jcl"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    Result r = run(dir, dir.path(), args);
    EXPECT_EQ(r.status, 1) << b.err;
    EXPECT_EQ(r.err, b.err);
  }
  // The last row named the job member as the report. Its unchanged bytes show that the refusal
  // came before the file was opened for truncation.
  EXPECT_EQ(testutil::readFile(dir / "JOB.jcl"), "//J JOB\n//S1 EXEC PGM=A\n");
  // An empty report name is refused as a bad option value with 2, not as a failed write with 1.
  EXPECT_EQ(run(dir, dir.path(), {"expand", "JOB.jcl", "--html", ""}).status, 2);
}

}  // namespace
