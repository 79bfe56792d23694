// The run: its result and files for an empty and a one-line member, the host settings, every
// way a run can fail (files not creatable or not writable whole, member not openable, no
// memory), and two runs in a row.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/support/testutil.h"

namespace {

using testutil::Job;
using testutil::lines;
using testutil::TempDir;

// Nothing of a run is left behind in the run-wide state.
void expectReleased() {
  EXPECT_EQ(runState, nullptr);
  EXPECT_EQ(substBuffer, nullptr);
  EXPECT_EQ(lineMap, nullptr);
  EXPECT_EQ(lineMapNames, nullptr);
}

// One run with paths of the test's choosing.
struct Paths {
  std::string member, text, map;
};
int32_t run(const Paths &p, dbview *view = nullptr) {
  dbview *own = view != nullptr ? nullptr : DBVIEW_new();
  int32_t r = PREJCL_JCL(view != nullptr ? view : own, 1, p.member.c_str(), p.text.c_str(), p.map.c_str());
  if (own != nullptr) DBVIEW_free(own);
  return r;
}

// Files larger than `limit` bytes cannot be written while it lasts.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

TEST(Run, EmptyMember) {
  TempDir dir;
  Job job;
  job.files["JOB.jcl"] = "";
  auto r = testutil::runJob(dir, job);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.text, "//\r\n");
  ASSERT_EQ(r.map.size(), 3u);
  std::string path = dir / "JOB.jcl";
  struct Want {
    int32_t srcCol, srcLine;
    uint32_t textCol, textLine;
    const char *member;
    uint16_t kind;
  };
  const Want want[] = {{1, 1, 1, 1, "JOB.jcl", kKindJob}, {1, 1, 1, 2, "", 0}, {1, 2, 1, 3, "", 0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const linemaprec &m = r.map[i];
    EXPECT_STREQ(m.name, path.c_str());
    EXPECT_EQ(m.sourceColumn, want[i].srcCol);
    EXPECT_EQ(m.sourceLine, want[i].srcLine);
    EXPECT_EQ(m.textColumn, want[i].textCol);
    EXPECT_EQ(m.textLine, want[i].textLine);
    EXPECT_EQ(m.libraryMark, 0u);
    EXPECT_STREQ(m.memberName, want[i].member);
    EXPECT_EQ(m.sourceKind, want[i].kind);
    EXPECT_EQ(m.blockKind, 0);
    const unsigned char zero[8] = {};
    EXPECT_EQ(memcmp(m.reserved, zero, sizeof zero), 0);
  }
  expectReleased();
}

TEST(Run, SingleExecLine) {
  TempDir dir;
  Job job;
  job.files["JOB.jcl"] = "//A EXEC PGM=X\n";
  auto r = testutil::runJob(dir, job);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, "//A EXEC PGM=X\n//\n");
  EXPECT_EQ(testutil::dumpMap(r.map, r.dir),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "pos JOB.jcl src=1,2 text=1,3\n"
            "close JOB.jcl src=1,3 text=1,4\n");
}

struct SettingCase {
  const char *name;
  std::map<long, long> settings;
  uint16_t selectId, procWithoutProc, nullEndsMember;
  bool national;
};

// Each run reads the settings afresh: a setting that is absent counts as 0, the 16-bit
// settings keep the low 16 bits, and only the value 1 admits the national bytes.
TEST(Run, Settings) {
  const SettingCase cases[] = {
      {"all set", {{kSettingSelectId, 7}, {kSettingProcWithoutProc, 1}, {kSettingNullEndsMember, 1}, {kSettingNationalChars, 1}}, 7, 1, 1, true},
      {"absent", {}, 0, 0, 0, false},
      {"national 2", {{kSettingNationalChars, 2}}, 0, 0, 0, false},
      {"national 65537", {{kSettingNationalChars, 65537}}, 0, 0, 0, false},
      {"low 16 bits", {{kSettingSelectId, 65537}, {kSettingProcWithoutProc, 65536}, {kSettingNullEndsMember, 65537}}, 1, 0, 1, false},
  };
  for (const SettingCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Job job;
    job.files["JOB.jcl"] = "//A EXEC PGM=X\n";
    job.settings = c.settings;
    auto r = testutil::runJob(dir, job);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(optSelectId, c.selectId);
    EXPECT_EQ(optProcWithoutProc, c.procWithoutProc);
    EXPECT_EQ(optNullEndsMember, c.nullEndsMember);
    EXPECT_EQ((charclass[0xC1] & kClassName) != 0, c.national);
    EXPECT_EQ((charclass[0xFF] & kClassQualified) != 0, c.national);
    EXPECT_EQ(charclass[static_cast<unsigned char>('A')], kClassName | kClassQualified);
    EXPECT_EQ(charclass[static_cast<unsigned char>('.')], kClassQualified);
    EXPECT_EQ(charclass[static_cast<unsigned char>('a')], 0);
  }
}

// A map file that cannot be made or written whole fails the run, and its text is not put
// in place without it.
TEST(Run, MapFileNotCreatable) {
  TempDir dir;
  std::string member = dir.write("JOB.jcl", "//A EXEC PGM=X\n");
  Paths p{member, dir / "out.jcl", dir / "missing/out.map"};
  EXPECT_EQ(run(p), 0);
  EXPECT_FALSE(testutil::fileExists(p.text));
  EXPECT_FALSE(testutil::fileExists(p.map));
  expectReleased();
}

TEST(Run, MapFileNotWritableWhole) {
  TempDir dir;
  std::vector<std::string> job;
  for (int i = 0; i < 10; ++i) job.push_back("//S" + std::to_string(i) + " EXEC PGM=X");
  std::string member = dir.write("JOB.jcl", lines(job));
  Paths p{member, dir / "out.jcl", dir / "out.map"};
  int32_t r;
  {
    FileSizeLimit limit(1000);  // the text fits, the 13 map records do not
    r = run(p);
  }
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(testutil::fileExists(p.text));
  EXPECT_FALSE(testutil::fileExists(p.map));
  expectReleased();
}

TEST(Run, TextNotWritableWhole) {
  TempDir dir;
  std::string refs;
  for (int i = 0; i < 100; ++i) refs += "&V";
  std::string member = dir.write("JOB.jcl", lines({"// SET V=" + std::string(60, 'V'), "//S1 EXEC PGM=X,PARM='" + refs + "'"}));
  Paths p{member, dir / "out.jcl", dir / "out.map"};
  int32_t r;
  {
    FileSizeLimit limit(2048);  // four map records fit, the substituted line does not
    r = run(p);
  }
  EXPECT_EQ(r, 0);
  expectReleased();
}

TEST(Run, TextFileNotCreatable) {
  TempDir dir;
  std::string member = dir.write("JOB.jcl", "//A EXEC PGM=X\n");
  Paths p{member, dir / "missing/out.jcl", dir / "out.map"};
  EXPECT_EQ(run(p), 0);
  EXPECT_FALSE(testutil::fileExists(p.text));
  EXPECT_FALSE(testutil::fileExists(p.map));
  expectReleased();
}

TEST(Run, MemberNotOpenable) {
  TempDir dir;
  const std::string members[] = {dir / "nope.jcl", dir.path() + "/" + std::string(5000, 'a')};
  for (const std::string &member : members) {
    Paths p{member, dir / "out.jcl", dir / "out.map"};
    EXPECT_EQ(run(p), 0);
    EXPECT_FALSE(testutil::fileExists(p.text));
    EXPECT_FALSE(testutil::fileExists(p.map));
    expectReleased();
  }
}

TEST(Run, NoViewOrPath) {
  TempDir dir;
  std::string member = dir.write("JOB.jcl", "//A EXEC PGM=X\n");
  std::string text = dir / "out.jcl", map = dir / "out.map";
  EXPECT_EQ(PREJCL_JCL(nullptr, 1, member.c_str(), text.c_str(), map.c_str()), 0);
  dbview *view = DBVIEW_new();
  EXPECT_EQ(PREJCL_JCL(view, 1, member.c_str(), nullptr, map.c_str()), 0);
  DBVIEW_free(view);
  EXPECT_FALSE(testutil::fileExists(text));
  expectReleased();
}

// Without a map path the run makes the text alone, and no line map anywhere.
TEST(Run, NoMapPathMakesNoLineMap) {
  TempDir dir;
  std::string member = dir.write("JOB.jcl", "//A EXEC PGM=X\n");
  std::string text = dir / "out.jcl";
  dbview *view = DBVIEW_new();
  EXPECT_EQ(PREJCL_JCL(view, 1, member.c_str(), text.c_str(), nullptr), 1);
  DBVIEW_free(view);
  EXPECT_EQ(testutil::readFile(text), "//A EXEC PGM=X\r\n//\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
  expectReleased();
}

// Every allocation from the n-th on fails: the run gives 0 or completes, and releases
// everything it took (LeakSanitizer checks at exit).
TEST(Run, AllocationFailures) {
  const std::string job = lines({"// SET A=1", "//S1 EXEC PGM=P&A", "//IN DD DSN=X.&A", "DATA", "//"});
  std::string full;
  for (long n = 1; n <= 400; ++n) {
    SCOPED_TRACE(n);
    TempDir dir;
    std::string member = dir.write("JOB.jcl", job);
    Paths p{member, dir / "out.jcl", dir / "out.map"};
    dbview *view = DBVIEW_new();
    SESSION_failAllocationsAfter(n);
    int32_t r = run(p, view);
    SESSION_failAllocationsAfter(0);
    DBVIEW_free(view);
    expectReleased();
    ASSERT_TRUE(r == 0 || r == 1);
    if (r == 1) {
      full = testutil::readFile(p.text);
      break;
    }
  }
  EXPECT_FALSE(full.empty()) << "the run never completed";
}

TEST(Run, TwoRunsInARowStartFresh) {
  Job job;
  job.files["JOB.jcl"] = lines({"//J JOB", "// SET A=1", "//S1 EXEC PGM=P&A", "//IN DD *", "DATA", "/*"});
  TempDir first, second;
  auto r1 = testutil::runJob(first, job);
  uint32_t blocks = dataBlockNo;
  auto r2 = testutil::runJob(second, job);
  EXPECT_EQ(r1.result, 1);
  EXPECT_EQ(r2.result, 1);
  EXPECT_EQ(r1.text, r2.text);
  EXPECT_EQ(testutil::dumpMap(r1.map, r1.dir), testutil::dumpMap(r2.map, r2.dir));
  // The block numbers of in-stream data run on from run to run.
  EXPECT_GT(dataBlockNo, blocks);
}

// A member found through a JCLLIB library in one run is marked in that run only.
TEST(Run, LibraryMarksDoNotCarryOver) {
  TempDir dir;
  Job job;
  job.files["JOB.jcl"] = lines({"//J JOB", "//LIBS JCLLIB ORDER=(MY.PROCLIB)", "//S1 EXEC MYPROC"});
  job.files["base/DSNDIR.MAP"] = "[DSNMAP]\nMY.PROCLIB=" + (dir / "procs") + "\n";
  job.files["procs/MYPROC.jcl"] = lines({"//MYPROC PROC", "//STEP1 EXEC PGM=X", "// PEND"});
  job.base = "base";
  auto r1 = testutil::runJob(dir, job);
  ASSERT_EQ(r1.result, 1);
  std::string proc = dir / "procs/MYPROC.jcl";
  bool marked = false;
  for (const linemaprec &m : r1.map) marked |= proc == m.name && m.libraryMark == kLibraryMark;
  EXPECT_TRUE(marked) << testutil::dumpMap(r1.map, r1.dir);

  job.job = "procs/MYPROC.jcl";
  auto r2 = testutil::runJob(dir, job);
  ASSERT_EQ(r2.result, 1);
  ASSERT_FALSE(r2.map.empty());
  for (const linemaprec &m : r2.map) EXPECT_EQ(m.libraryMark, 0u) << testutil::dumpMap(r2.map, r2.dir);
}

TEST(Run, ProfileFilesAreProbedInTheBaseDirectoryOnly) {
  TempDir dir;
  dir.write("base/SYMBOLIC.INI", "[Symbolics]\nA=1\n");
  dbview *view = DBVIEW_new();
  hostView = view;
  PREJCL_probeSymbolicIni();
  PREJCL_probeDsnDirMap();
  EXPECT_EQ(hasSymbolicIni, 0);
  EXPECT_EQ(hasDsnDirMap, 0);
  EXPECT_STREQ(symbolicIniPath, "");
  DBVIEW_setBaseDir(view, (dir / "base").c_str());  // the separator is added by the view
  PREJCL_probeSymbolicIni();
  PREJCL_probeDsnDirMap();
  EXPECT_EQ(hasSymbolicIni, 1);
  EXPECT_EQ(std::string(symbolicIniPath), dir / "base/SYMBOLIC.INI");
  EXPECT_EQ(hasDsnDirMap, 0);
  EXPECT_EQ(std::string(dsnDirMapPath), dir / "base/DSNDIR.MAP");
  // A base directory too long for the path is no base directory.
  DBVIEW_setBaseDir(view, (dir.path() + "/" + std::string(4200, 'd')).c_str());
  PREJCL_probeSymbolicIni();
  EXPECT_EQ(hasSymbolicIni, 0);
  hostView = nullptr;
  DBVIEW_free(view);
}

}  // namespace

// The system-rules setting is read like the 16-bit settings: absent is 0, the low 16 bits
// are kept.
TEST(Run, SystemRulesSetting) {
  const std::pair<long, uint16_t> cases[] = {{1, 1}, {0, 0}, {65536, 0}, {65537, 1}};
  for (const auto &[value, expected] : cases) {
    SCOPED_TRACE(value);
    TempDir dir;
    Job job;
    job.files["JOB.jcl"] = "//A EXEC PGM=X\n";
    job.settings = {{kSettingSystemRules, value}};
    EXPECT_EQ(testutil::runJob(dir, job).result, 1);
    EXPECT_EQ(optSystemRules, expected);
  }
}
