// Failures of the environment while a run writes its files: an expanded-text or line-map
// path that cannot be created, a full device, a disk that fills up part way.  Each gives 0
// from the library and exit status 1 from the command line with a message naming the file,
// and none leaves a line map that looks complete.  Also: two runs in one process, the
// second from fresh state whatever the first left behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzzjob.h"
#include "testutil.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using testutil::Job;
using testutil::RunResult;
using testutil::TempDir;

const std::string kCard = "//J JOB (A),'ENV FAILURE'\n";

// A run with the text and map paths given, on the member at `member`.
int32_t runAt(const std::string &member, const std::string &text, const std::string &map,
              const std::vector<std::string> &libs = {}) {
  dbview *view = DBVIEW_new();
  for (const auto &lib : libs) DBVIEW_addSearchDir(view, lib.c_str());
  int32_t result = PREJCL_JCL(view, 1, member.c_str(), text.c_str(), map.c_str());
  DBVIEW_free(view);
  return result;
}

Job plainJob(const std::string &content) {
  Job job;
  job.files["JOB.jcl"] = content;
  job.files["lib/.keep"] = "";
  job.libs = {"lib"};
  return job;
}

// The members a run may name in its line map: the job member and the library's members.
std::map<std::string, std::string> members(const Job &job) {
  std::map<std::string, std::string> out;
  for (const auto &[rel, content] : job.files) {
    if (rel == job.job || rel.rfind("lib/", 0) == 0) out[rel] = content;
  }
  return out;
}

// A finished run: text closed by the final "//" line, a whole line map from the job's
// opening record to its closing record, naming only members of the tree.
void expectWhole(const TempDir &dir, const Job &job, const RunResult &r) {
  ASSERT_EQ(r.result, 1);
  ASSERT_TRUE(r.mapExists);
  EXPECT_EQ(fuzzjob::check(dir.path(), job.job, members(job), false, r.text, testutil::readFile(dir / "out.map")),
            "");
}

// A line map that was cut short must not look complete: absent, or not a whole number of
// records, or not ended by the closing record.
void expectNoCompleteMap(const std::string &map) {
  if (!testutil::fileExists(map)) return;
  std::string bytes = testutil::readFile(map);
  if (bytes.size() % sizeof(linemaprec) != 0 || bytes.empty()) return;
  std::vector<linemaprec> recs = testutil::readMap(map);
  const linemaprec &last = recs.back();
  bool closing = last.sourceKind == 0 && last.sourceColumn == 1 && last.textColumn == 1;
  EXPECT_FALSE(closing) << map << ": a cut-short line map of " << recs.size() << " records looks complete";
}

// ---- Output files that cannot be written ----------------------------------------------

// A job big enough that the text and the map each take many writes.
std::string bigJob() {
  std::string s = kCard;
  for (int i = 0; i < 2000; ++i) s += "//S" + std::to_string(i) + " EXEC PGM=P,PARM='" + std::string(40, 'X') + "'\n";
  return s;
}

class OutputFailure : public ::testing::Test {
 protected:
  void SetUp() override { job = dir.write("JOB.jcl", bigJob()); }
  TempDir dir;
  std::string job;
};

TEST_F(OutputFailure, TextPathThatCannotBeCreated) {
  EXPECT_EQ(runAt(job, dir / "missing/out.jcl", dir / "out.map"), 0);
  EXPECT_FALSE(testutil::fileExists(dir / "missing/out.jcl"));
  EXPECT_FALSE(testutil::fileExists(dir / "out.map"));
}

TEST_F(OutputFailure, TextPathThatIsADirectory) {
  fs::create_directories(dir / "out.jcl");
  EXPECT_EQ(runAt(job, dir / "out.jcl", dir / "out.map"), 0);
  EXPECT_FALSE(testutil::fileExists(dir / "out.map"));
}

TEST_F(OutputFailure, MapPathInAMissingDirectory) {
  EXPECT_EQ(runAt(job, dir / "out.jcl", dir / "missing/out.map"), 0);
  EXPECT_FALSE(testutil::fileExists(dir / "missing/out.map"));
  // The text is put in place only with its map.
  EXPECT_FALSE(testutil::fileExists(dir / "out.jcl"));
}

TEST_F(OutputFailure, TextToAFullDevice) {
  if (!testutil::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(runAt(job, "/dev/full", dir / "out.map"), 0);
}

TEST_F(OutputFailure, MapToAFullDevice) {
  if (!testutil::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(runAt(job, dir / "out.jcl", "/dev/full"), 0);
}

TEST_F(OutputFailure, EmptyJobMapToAFullDevice) {
  if (!testutil::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string empty = dir.write("EMPTY.jcl", "");
  EXPECT_EQ(runAt(empty, dir / "out.jcl", "/dev/full"), 0);
}

// The file-size limit makes writes past it fail as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_;
  void (*oldHandler_)(int);
};

TEST_F(OutputFailure, MapCutShortByAFullDisk) {
  // Measure the whole run first, then allow the text whole and the map only in part.
  ASSERT_EQ(runAt(job, dir / "full.jcl", dir / "full.map"), 1);
  auto mapSize = fs::file_size(dir / "full.map");
  ASSERT_GT(mapSize, 4 * sizeof(linemaprec));
  for (rlim_t limit : {rlim_t(sizeof(linemaprec)) * 3, rlim_t(mapSize / 2), rlim_t(mapSize - 1), rlim_t(mapSize / 2 + 100)}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // Where the limit binds the text as well, the run fails all the same.
    int32_t result;
    {
      FileSizeLimit l(limit);
      result = runAt(job, dir / "out.jcl", dir / "out.map");
    }
    EXPECT_EQ(result, 0);
    expectNoCompleteMap(dir / "out.map");
  }
}

TEST_F(OutputFailure, TextCutShortByAFullDisk) {
  ASSERT_EQ(runAt(job, dir / "full.jcl", dir / "full.map"), 1);
  auto textSize = fs::file_size(dir / "full.jcl");
  int32_t result;
  {
    FileSizeLimit l(textSize / 2);
    result = runAt(job, dir / "out.jcl", dir / "out.map");
  }
  EXPECT_EQ(result, 0);
  // Neither a text cut short nor a whole map beside it is left to pass for a whole run's.
  EXPECT_FALSE(testutil::fileExists(dir / "out.jcl"));
  EXPECT_FALSE(testutil::fileExists(dir / "out.map"));
}


// ---- The command line on the same failures ---------------------------------------------

struct CliRun {
  int status = -1;
  std::string out, err;
};

// `prejcl ARGS...` with standard output and standard error in files of `dir`.
CliRun cli(const TempDir &dir, const std::vector<std::string> &args) {
  std::string outPath = dir / "cli.out", errPath = dir / "cli.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {PREJCL_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> av;
  for (auto &a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  CliRun r;
  pid_t pid;
  int rc = posix_spawn(&pid, PREJCL_CLI, &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = testutil::readFile(outPath);
  r.err = testutil::readFile(errPath);
  return r;
}

struct EnvCase {
  const char *name;
  std::string text, map;  // relative to the test's directory, or absolute
  std::string named;      // the file the message names (same form)
  const char *reason;     // the reason the message gives
};

std::string inDir(const TempDir &dir, const std::string &path) { return path[0] == '/' ? path : dir / path; }

// Each failure through the library and through the command line: 0, exit status 1, the
// message "cannot write FILE: REASON", nothing on standard output, and no whole line map.
TEST(EnvFailure, EachGivesZeroAndExitOneNamingTheFile) {
  const bool full = testutil::fileExists("/dev/full");
  const std::vector<EnvCase> cases = {
      {"text path in a missing directory", "missing/out.jcl", "out.map", "missing/out.jcl", "No such file or directory"},
      {"text path is a directory", "adir", "out.map", "adir", "Is a directory"},
      {"line-map path in a missing directory", "out.jcl", "missing/out.map", "missing/out.map",
       "No such file or directory"},
      {"line-map path is a directory", "out.jcl", "adir", "adir", "Is a directory"},
      {"text to a full device", "/dev/full", "out.map", "/dev/full", "No space left on device"},
      {"line map to a full device", "out.jcl", "/dev/full", "/dev/full", "No space left on device"},
  };
  for (const EnvCase &c : cases) {
    SCOPED_TRACE(c.name);
    if (!full && (c.text == "/dev/full" || c.map == "/dev/full")) continue;
    TempDir dir;
    std::string job = dir.write("JOB.jcl", bigJob());
    fs::create_directories(dir / "adir");
    std::string text = inDir(dir, c.text), map = inDir(dir, c.map);

    EXPECT_EQ(runAt(job, text, map), 0);
    if (map != "/dev/full") expectNoCompleteMap(map);

    fs::remove(dir / "out.jcl");
    fs::remove(dir / "out.map");
    CliRun r = cli(dir, {"expand", job, "-o", text, "-m", map});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "prejcl: cannot write " + inDir(dir, c.named) + ": " + c.reason + "\n");
    if (map != "/dev/full") expectNoCompleteMap(map);
  }
}

// A disk that fills up part way (here the file-size limit, which the command inherits):
// the command fails and leaves no whole line map, whichever file was cut short.
TEST(EnvFailure, CommandCutShortByAFullDiskLeavesNoWholeMap) {
  TempDir dir;
  std::string job = dir.write("JOB.jcl", bigJob());
  ASSERT_EQ(runAt(job, dir / "full.jcl", dir / "full.map"), 1);
  auto textSize = fs::file_size(dir / "full.jcl"), mapSize = fs::file_size(dir / "full.map");
  for (rlim_t limit : {rlim_t(textSize / 2), rlim_t(std::max(textSize, mapSize / 2) + 1)}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // An earlier whole map at the path must not stay either.
    fs::copy_file(dir / "full.map", dir / "out.map", fs::copy_options::overwrite_existing);
    CliRun r;
    {
      FileSizeLimit l(limit);
      r = cli(dir, {"expand", job, "-o", dir / "out.jcl", "-m", dir / "out.map"});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("prejcl: ", 0), 0u) << r.err;
    expectNoCompleteMap(dir / "out.map");
  }
}

// ---- Memory that runs out ---------------------------------------------------------------

// Every allocation of the host from the n-th on fails, for each n until a run no longer
// meets the failure: each run gives 1 with the same text and line map as without the
// failure, or 0 and leaves no line map.  (A record that could not be added once went
// missing from a map reported whole, and a member lookup refused memory read as a member
// not found.)
TEST(OutOfMemory, EachRunIsWholeOrGivesZeroAndLeavesNoMap) {
  std::string steps;
  for (int i = 0; i < 300; ++i) steps += "//T" + std::to_string(i) + " EXEC PGM=P,PARM='&A'\n//D DD DSN=X\n";
  Job job = plainJob(kCard + "// SET A=VALUE,B=OTHER\n// INCLUDE MEMBER=INCA\n//IP PROC Q=1\n//I1 EXEC PGM=Q&Q\n"
                             "// PEND\n//S EXEC PA,P=2\n//S1.IN DD DSN=B\n//S1.ADD DD *\nDATA\n/*\n//S2 EXEC IP\n" +
                     steps);
  job.files["lib/PA.jcl"] = "//PA PROC P=1\n//S1 EXEC PGM=X&P\n//IN DD DSN=A&B\n// PEND\n";
  job.files["lib/INCA.jcl"] = "//INC DD DSN=&B\n";
  TempDir alone;
  RunResult expected = testutil::runJob(alone, job);
  ASSERT_EQ(expected.result, 1);
  std::string expectedMap = testutil::dumpMap(expected.map, expected.dir);

  long failed = 0, n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 100000);
    TempDir dir;
    for (const auto &[rel, content] : job.files) dir.write(rel, content);
    long refused = SESSION_refusedCount();
    SESSION_failAllocationsAfter(n);
    RunResult r = testutil::runJob(dir, job);
    SESSION_failAllocationsAfter(0);
    bool met = SESSION_refusedCount() != refused;
    SCOPED_TRACE("allocations failing from the " + std::to_string(n) + "th on");
    if (r.result == 1) {
      EXPECT_FALSE(met);
      EXPECT_EQ(r.text, expected.text);
      EXPECT_EQ(testutil::dumpMap(r.map, r.dir), expectedMap);
    } else {
      ++failed;
      EXPECT_FALSE(r.mapExists);
    }
    if (!met || HasFailure()) break;
  }
  EXPECT_GT(failed, 10);
  RecordProperty("runs", std::to_string(n));
}

// ---- Two runs in one process ----------------------------------------------------------

TEST(RepeatedRuns, SecondRunStartsFromFreshState) {
  auto makeSecond = [](const TempDir &) {
    Job job = plainJob(kCard + "//S EXEC PA,P=2\n//S1.IN DD DSN=B\n//S2 EXEC PGM=\xC4\n//D DD *\nDATA\n");
    job.files["lib/PA.jcl"] = "//PA PROC P=1\n//S1 EXEC PGM=X&P\n//IN DD DSN=A\n// PEND\n";
    return job;
  };
  TempDir alone;
  RunResult expected = testutil::runJob(alone, makeSecond(alone));
  ASSERT_EQ(expected.result, 1);

  // A first run that leaves every kind of state behind: settings, libraries, symbols,
  // in-stream procedures and data, includes, a procedure call, national characters.
  TempDir firstDir;
  Job first = plainJob(kCard + "//L JCLLIB ORDER=(MY.LIB)\n// SET P=9,HLQ=FIRST\n// INCLUDE MEMBER=INCA\n"
                               "//PA PROC P=5\n//S1 EXEC PGM=INSTREAM\n// PEND\n//S EXEC PA\n"
                               "//IN DD DATA,DLM=@@\nX\n@@\n#JI,ID=3\n//KEPT DD DUMMY\n#JEND\n//PART EXEC PGM=A,");
  first.files["lib/INCA.jcl"] = "//\xC4\xC5 DD DSN=&HLQ..X\n";
  first.files["base/DSNDIR.MAP"] = "[DSNMAP]\nMY.LIB=" + (firstDir / "lib") + "\n";
  first.files["base/SYMBOLIC.INI"] = "[Symbolics]\nHLQ=INI\n";
  first.base = "base";
  first.settings = {{kSettingSelectId, 3}, {kSettingProcWithoutProc, 1}, {kSettingNullEndsMember, 1},
                    {kSettingNationalChars, 1}};
  RunResult firstRun = testutil::runJob(firstDir, first);
  ASSERT_EQ(firstRun.result, 1);

  TempDir againDir;
  RunResult again = testutil::runJob(againDir, makeSecond(againDir));
  ASSERT_EQ(again.result, 1);
  EXPECT_EQ(again.text, expected.text);
  EXPECT_EQ(testutil::dumpMap(again.map, again.dir), testutil::dumpMap(expected.map, expected.dir));
}

TEST(RepeatedRuns, RunAfterAFailedRunIsWhole) {
  TempDir dir;
  EXPECT_EQ(runAt(dir / "NONE.jcl", dir / "x.jcl", dir / "x.map"), 0);
  EXPECT_EQ(runAt(dir.write("JOB.jcl", kCard), dir / "missing/out.jcl", dir / "out.map"), 0);
  Job job = plainJob(kCard + "//S EXEC PGM=A\n");
  RunResult r = testutil::runJob(dir, job);
  expectWhole(dir, job, r);
  EXPECT_EQ(r.plainText, kCard + "//S EXEC PGM=A\n//\n");
}

TEST(RepeatedRuns, RunAfterARunCutShortIsTheSameAsAlone) {
  TempDir alone;
  Job job = plainJob(kCard + "//S EXEC PA,P=2\n//S1.IN DD DSN=B\n//D DD *\nDATA\n");
  job.files["lib/PA.jcl"] = "//PA PROC P=1\n//S1 EXEC PGM=X&P\n//IN DD DSN=A\n// PEND\n";
  RunResult expected = testutil::runJob(alone, job);
  ASSERT_EQ(expected.result, 1);
  if (testutil::fileExists("/dev/full")) {
    TempDir first;
    std::string big = first.write("JOB.jcl", bigJob());
    EXPECT_EQ(runAt(big, "/dev/full", first / "out.map"), 0);
    EXPECT_EQ(runAt(big, first / "out.jcl", "/dev/full"), 0);
  }
  TempDir again;
  RunResult r = testutil::runJob(again, job);
  expectWhole(again, job, r);
  EXPECT_EQ(r.text, expected.text);
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir), testutil::dumpMap(expected.map, expected.dir));
}

}  // namespace
