// Runs on many threads at once: 16 threads expanding different jobs at the same time, each
// result byte-identical to the same job's single run, with one view shared by the threads
// that read it; memory refused to the run of one thread costs the others nothing.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::lines;
using testutil::readFile;
using testutil::TempDir;

constexpr int kThreads = 16;
constexpr int kRounds = 3;  // every thread runs each of its jobs this many times

struct Job {
  std::string member;
  dbview *view;  // shared by every job of its source
};

struct Output {
  int32_t result = -1;
  std::string text, map;
};

Output expand(const Job &job, const std::string &out) {
  Output o;
  std::string text = out + ".jcl", map = out + ".map";
  o.result = PREJCL_JCL(job.view, 1, job.member.c_str(), text.c_str(), map.c_str());
  o.text = readFile(text);
  o.map = readFile(map);
  fs::remove(text);
  fs::remove(map);
  return o;
}

// Every job run once on this thread, then all of them again spread over kThreads threads
// started at once, kRounds times each; gives the jobs whose results differ.
std::vector<std::string> differing(const std::vector<Job> &jobs, const TempDir &dir) {
  std::vector<Output> single;
  for (size_t i = 0; i < jobs.size(); ++i) single.push_back(expand(jobs[i], dir / ("single-" + std::to_string(i))));
  std::vector<std::vector<std::string>> found(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = static_cast<size_t>(t); i < jobs.size(); i += kThreads) {
          Output o = expand(jobs[i], dir / ("t" + std::to_string(t) + "-" + std::to_string(i)));
          if (o.result != single[i].result || o.text != single[i].text || o.map != single[i].map)
            found[static_cast<size_t>(t)].push_back(jobs[i].member);
        }
      }
    });
  }
  for (std::thread &th : threads) th.join();
  std::vector<std::string> all;
  for (const auto &f : found) all.insert(all.end(), f.begin(), f.end());
  for (size_t i = 0; i < jobs.size(); ++i)
    if (single[i].result != 1) all.push_back(jobs[i].member + " (single run failed)");
  return all;
}

// Small jobs that draw in procedures, INCLUDE members, SET symbols, JCLLIB libraries and
// in-stream data, each different from the others.
TEST(Threads, SmallJobsAtOnce) {
  TempDir dir;
  dir.write("procs/STEPS.jcl", lines({"//STEPS PROC P=A,R=1", "//S1 EXEC PGM=&P", "//IN DD DSN=D.&R,DISP=SHR",
                                      "//S2 EXEC PGM=B&R", "//OUT DD SYSOUT=*", "// PEND"}));
  dir.write("procs/NEST.jcl", lines({"//NEST PROC", "//N1 EXEC STEPS,P=NESTED", "// INCLUDE MEMBER=DDS"}));
  dir.write("incs/DDS.jcl", lines({"//SYSPRINT DD SYSOUT=*", "//SYSIN DD *", "IN-DATA", "/*"}));
  dir.write("jcllib/LIBPROC.jcl", lines({"//LIBPROC PROC", "//L1 EXEC PGM=FROMLIB"}));
  dir.write("base/DSNDIR.MAP", "[DSNMAP]\nMY.PROCLIB=jcllib\n");
  std::vector<Job> jobs;
  dbview *view = DBVIEW_new();
  DBVIEW_setBaseDir(view, (dir / "base").c_str());
  for (const char *lib : {"procs", "incs"}) DBVIEW_addSearchDir(view, (dir / lib).c_str());
  for (int i = 0; i < 2 * kThreads; ++i) {
    std::string n = std::to_string(i);
    std::vector<std::string> body = {"//JOB" + n + " JOB", "// SET V=" + n, "// JCLLIB ORDER=MY.PROCLIB"};
    for (int k = 0; k <= i % 5; ++k) body.push_back("//C" + std::to_string(k) + " EXEC STEPS,P=X&V,R=" + n);
    if (i % 2 == 0) body.insert(body.end(), {"//N EXEC NEST", "//N1.S1.IN DD DSN=OVR." + n});
    if (i % 3 == 0) body.insert(body.end(), {"//L EXEC LIBPROC", "//MISSING EXEC NOSUCH"});
    body.insert(body.end(), {"//D EXEC PGM=DATA" + n, "LINE " + n, "// INCLUDE MEMBER=DDS"});
    jobs.push_back({dir.write("jobs/JOB" + n + ".jcl", lines(body)), view});
  }
  std::vector<std::string> bad = differing(jobs, dir);
  DBVIEW_free(view);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

std::atomic<long> diagnosticsTold{0};
extern "C" void countDiagnostic(void *, const prejcl_diagnostic *d) {
  if (d->message != nullptr && d->message[0] != '\0') ++diagnosticsTold;
}

// Jobs of the JCL corpus beside the repository, each source's jobs sharing one view whose
// search directories are the source's directories of procedure and INCLUDE members; every
// job a second time with a view of the system rules whose handler takes the diagnostics of
// every thread.
TEST(Threads, CorpusJobsAtOnce) {
  fs::path corpus = fs::path(PREJCL_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::ifstream manifest(corpus / "MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no corpus at " << corpus;
  std::map<std::string, std::vector<std::string>> jobsOf;
  std::map<std::string, std::set<std::string>> libsOf;
  std::string line;
  std::getline(manifest, line);
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string path, role;
    std::getline(fields, path, '\t');
    std::getline(fields, role, '\t');
    std::string source = path.substr(0, path.find('/'));
    if (role == "job") jobsOf[source].push_back((corpus / path).string());
    if (role == "proc" || role == "include") libsOf[source].insert((corpus / path).parent_path().string());
  }
  std::vector<dbview *> views;
  std::vector<Job> jobs;
  for (auto &[source, members] : jobsOf) {
    dbview *view = DBVIEW_new();
    dbview *rules = DBVIEW_new();
    views.insert(views.end(), {view, rules});
    DBVIEW_setSetting(rules, 1, PREJCL_SETTING_SYSTEM_RULES, 1);
    DBVIEW_setDiagnosticHandler(rules, countDiagnostic, nullptr);
    for (const std::string &lib : libsOf[source]) {
      DBVIEW_addSearchDir(view, lib.c_str());
      DBVIEW_addSearchDir(rules, lib.c_str());
    }
    // A few jobs of every source, spread over its list.
    size_t step = std::max<size_t>(1, members.size() / 6);
    for (size_t i = 0; i < members.size(); i += step) jobs.insert(jobs.end(), {{members[i], view}, {members[i], rules}});
  }
  ASSERT_GE(jobs.size(), static_cast<size_t>(kThreads));
  TempDir dir;
  std::vector<std::string> bad = differing(jobs, dir);
  for (dbview *view : views) DBVIEW_free(view);
  EXPECT_TRUE(bad.empty()) << bad.size() << " differing, the first: " << bad.front();
  EXPECT_GT(diagnosticsTold.load(), 0);
}

// Allocations refused on one thread fail that thread's run alone.
TEST(Threads, RefusedMemoryStaysWithItsThread) {
  TempDir dir;
  dbview *view = DBVIEW_new();
  Job job{dir.write("JOB.jcl", lines({"//J JOB", "// SET A=1", "//S EXEC PGM=P&A"})), view};
  Output good = expand(job, dir / "good");
  ASSERT_EQ(good.result, 1);
  std::latch start(2);
  Output failed, other;
  std::thread a([&] {
    SESSION_failAllocationsAfter(1);
    start.arrive_and_wait();
    failed = expand(job, dir / "a");
    SESSION_failAllocationsAfter(0);
  });
  std::thread b([&] {
    start.arrive_and_wait();
    other = expand(job, dir / "b");
  });
  a.join();
  b.join();
  DBVIEW_free(view);
  EXPECT_EQ(failed.result, 0);
  EXPECT_EQ(other.result, 1);
  EXPECT_EQ(other.text, good.text);
  EXPECT_EQ(other.map, good.map);
}

}  // namespace
