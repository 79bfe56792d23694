// The command line's shell habits: "-" for standard input and output, devices as outputs,
// usage for a bare or unknown command, warnings in gcc's colours, a missing -L told once by
// a batch, and the bash completion read from the tool's own help.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::TempDir;

struct ShellResult {
  int status = -1;
  std::string out, err;
};

// Runs script with sh in dir, $PREJCL naming the command line; its exit status and output.
ShellResult sh(const TempDir &dir, const std::string &script) {
  std::string out = dir / ".out", err = dir / ".err", file = dir / ".script";
  testutil::writeFile(file, script + "\n");
  std::string command = "cd '" + dir.path() + "' && PREJCL='" PREJCL_CLI "' sh .script >.out 2>.err";
  int raw = system(command.c_str());
  ShellResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = testutil::readFile(out);
  r.err = testutil::readFile(err);
  for (const std::string &f : {out, err, file}) std::filesystem::remove(f);
  return r;
}

constexpr const char *kJob = "//J       JOB\n//S1      EXEC NOPROC\n//S2      EXEC PGM=A\n";

TEST(CliHabits, DashReadsStandardInputAndWritesStandardOutput) {
  TempDir dir;
  dir.write("JOB.jcl", kJob);
  ShellResult plain = sh(dir, "$PREJCL expand JOB.jcl -o want.txt -q");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string want = testutil::readFile(dir / "want.txt");
  std::filesystem::create_directory(dir / "tmp");

  struct Case {
    const char *script;
    int status;
    bool textOnStdout;
    const char *errHas;  // "" for nothing on standard error
  };
  const std::vector<Case> cases = {
      {"$PREJCL expand - -q <JOB.jcl", 0, true, ""},
      {"cat JOB.jcl | $PREJCL expand - -o -", 0, true, "-:2: warning: procedure NOPROC not found"},
      {"$PREJCL expand JOB.jcl -o - -q", 0, true, ""},
      {"cat JOB.jcl | TMPDIR=tmp $PREJCL expand - -q -o out.txt -m out.map", 0, false, ""},
      {"$PREJCL expand JOB.jcl -q -o /dev/null -m dev.map", 0, false, ""},
      {"$PREJCL expand JOB.jcl -q -o /dev/null -m /dev/null", 1, false,
       "prejcl: /dev/null: named for both the text and the line map"},
      {"$PREJCL expand - -q </dev/null", 0, false, ""},
      {"$PREJCL expand JOB.jcl -m -", 2, false, "-m - : only the text goes to standard output"},
      {"$PREJCL expand - -q -o out.txt <tmp", 1, false, "cannot read standard input"},
  };
  for (const Case &c : cases) {
    ShellResult r = sh(dir, c.script);
    EXPECT_EQ(r.status, c.status) << c.script << "\n" << r.err;
    if (c.textOnStdout) {
      EXPECT_EQ(r.out, want) << c.script;
    }
    if (*c.errHas) {
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.script << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.script;
    }
  }
  // A file named "-" is never made, and the copy of standard input does not outlast the run.
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
  EXPECT_EQ(testutil::readFile(dir / "out.txt"), want);
  auto map = testutil::readMap(dir / "out.map");
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(std::string(map[0].memberName).rfind("prejcl-stdin-", 0), 0u) << map[0].memberName;
}

TEST(CliHabits, BareOrUnknownCommandsTellTheUsage) {
  TempDir dir;
  struct Case {
    const char *script;
    int status;
    const char *errHas;
  };
  const std::vector<Case> cases = {
      {"$PREJCL", 2, "Usage: prejcl [OPTIONS] SUBCOMMAND"},
      {"$PREJCL frobnicate x.jcl", 2, "prejcl: unknown command 'frobnicate' (the commands: expand, map, batch, describe)"},
      {"$PREJCL expnad JOB.jcl", 2, "unknown command 'expnad'"},
      {"$PREJCL --frob", 2, "--frob"},
  };
  for (const Case &c : cases) {
    ShellResult r = sh(dir, c.script);
    EXPECT_EQ(r.status, c.status) << c.script;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.script << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.script;
  }
}

TEST(CliHabits, WarningsInGccColours) {
  TempDir dir;
  dir.write("JOB.jcl", kJob);
  const std::string plain = "JOB.jcl:2: warning: procedure NOPROC not found";
  struct Case {
    const char *script;
    std::string errStarts;
  };
  const std::vector<Case> cases = {
      {"$PREJCL expand JOB.jcl -o o.txt --color never", plain},
      {"$PREJCL expand JOB.jcl -o o.txt", plain},  // auto: standard error is no terminal
      {"$PREJCL expand JOB.jcl -o o.txt --color auto", plain},
      {"unset GCC_COLORS; $PREJCL expand JOB.jcl -o o.txt --color always",
       "\033[01m\033[KJOB.jcl:2:\033[m\033[K \033[01;35m\033[Kwarning:\033[m\033[K procedure NOPROC"},
      {"GCC_COLORS=\"warning=01;31:locus=04\" $PREJCL expand JOB.jcl -o o.txt --color always",
       "\033[04m\033[KJOB.jcl:2:\033[m\033[K \033[01;31m\033[Kwarning:\033[m\033[K procedure"},
      {"GCC_COLORS= $PREJCL expand JOB.jcl -o o.txt --color always", plain},
      // Only digits and semicolons reach the terminal.
      {"GCC_COLORS=\"warning=1m;rm\" $PREJCL expand JOB.jcl -o o.txt --color always", plain},
      {"$PREJCL expand JOB.jcl -o o.txt --color always --diagnostics-format json", "{\"kind\":\"member-not-found\""},
  };
  for (const Case &c : cases) {
    ShellResult r = sh(dir, c.script);
    EXPECT_EQ(r.status, 0) << c.script << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, c.errStarts.size()), c.errStarts) << c.script << "\n" << r.err;
  }
  ShellResult bad = sh(dir, "$PREJCL expand JOB.jcl --color sometimes");
  EXPECT_EQ(bad.status, 2);
}

TEST(CliHabits, BatchTellsAMissingLibraryOnce) {
  TempDir dir;
  for (const char *name : {"A", "B", "C"}) dir.write(std::string("jobs/") + name + ".jcl", "//J JOB\n//S EXEC PGM=A\n");
  const std::string told = "prejcl: batch: warning: nolib: no such directory (-L); the jobs are expanded without it\n";
  for (const char *mode : {"", " --isolate"}) {
    ShellResult r = sh(dir, std::string("$PREJCL batch jobs/A.jcl jobs/B.jcl jobs/C.jcl -L nolib -O out") + mode);
    EXPECT_EQ(r.status, 0) << mode << r.err;
    EXPECT_EQ(r.err, told) << mode;
    ShellResult werror = sh(dir, std::string("$PREJCL batch jobs/A.jcl jobs/B.jcl -L nolib -O out --werror") + mode);
    EXPECT_EQ(werror.status, 1) << mode;
    EXPECT_EQ(werror.err, told) << mode;
  }
  ShellResult quiet = sh(dir, "$PREJCL batch jobs/A.jcl -L nolib -O out -q");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(CliHabits, BashCompletionFollowsTheHelp) {
  TempDir dir;
  if (system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  struct Case {
    const char *words;  // the words after prejcl; the last is completed
    const char *want;
  };
  const std::vector<Case> cases = {
      {"\"\"", "expand map batch describe"},
      {"describe --js", "--json"},
      {"ma", "map"},
      {"expand --sys", "--system-rules"},
      {"expand --col", "--color"},
      {"expand --color a", "auto always"},
      {"expand --diagnostics-format \"\"", "text json"},
      {"map --j", "--json"},
      {"batch --iso", "--isolate"},
      {"-", "--help --version"},
  };
  for (const Case &c : cases) {
    std::string script = "exec bash -c 'source \"" PREJCL_SOURCE_DIR "/tools/prejcl/prejcl.bash\"; "
                         "COMP_WORDS=(\"$PREJCL\" " + std::string(c.words) + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                         "_prejcl; echo \"${COMPREPLY[*]}\"'";
    ShellResult r = sh(dir, script);
    EXPECT_EQ(r.out, std::string(c.want) + "\n") << c.words << "\n" << r.err;
  }
}

}  // namespace
