// `prejcl batch` as a scheduler or a person drives it: outputs byte for byte those of single
// `prejcl expand` runs, failed and crashed jobs told while the others go on, the summary,
// shards that split the job list, output names that stay inside the output directory, the
// jobs taken from a directory or a list file, the HTML reports, and usage errors.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::fileExists;
using testutil::readFile;

struct Result {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the arguments, in cwd when it is given, standard output and
// standard error captured.
Result run(const std::vector<std::string> &argv, const std::string &cwd = "") {
  Result r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> args = argv;
  std::vector<char *> av;
  for (auto &a : args) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return r;
  }
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Result prejcl(std::vector<std::string> args, const std::string &cwd = "") {
  args.insert(args.begin(), PREJCL_CLI);
  return run(args, cwd);
}

Result batch(std::vector<std::string> args, const std::string &cwd = "") {
  args.insert(args.begin(), "batch");
  return prejcl(args, cwd);
}

// The rows of a summary below its header, split at tabs.
std::vector<std::vector<std::string>> summaryRows(const std::string &path, std::string *header) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(readFile(path));
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      if (header) *header = line;
      first = false;
      continue;
    }
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
      size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// Every regular file below dir, as paths relative to it.
std::set<std::string> filesBelow(const std::string &dir) {
  std::set<std::string> out;
  for (auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// The path below the output directory of an absolute job path.
std::string safeOutput(const std::string &path) { return path.substr(path.find_first_not_of('/')); }

long lineCount(const std::string &text) {
  long n = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

const char kJob[] = "//A JOB (1),'X'\n//S1 EXEC PGM=IEFBR14\n//DD1 DD DSN=A.B,DISP=SHR\n";
const char kCallsProc[] = "//B JOB (1),'X'\n//S1 EXEC MYPROC\n//S2 EXEC NOPROC\n";
const char kProc[] = "//MYPROC PROC\n//P1 EXEC PGM=IEFBR14\n//P1DD DD DSN=P.Q,DISP=SHR\n";

// ---- outputs as single runs make them ------------------------------------------------------

// A sample of the corpus beside the repository, each job with the directories of its source
// that hold procedure and INCLUDE members, given on the lines of a list file.
TEST(Batch, CorpusSampleIsByteForByteAsSingleRuns) {
  std::string corpus = std::string(PREJCL_SOURCE_DIR) + "/../shared/corpus";
  if (!fileExists(corpus + "/MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << corpus;
  corpus = fs::canonical(corpus).string();  // outputs below OUTDIR/<its path>
  std::map<std::string, std::set<std::string>> libs;  // source -> member directories
  std::vector<std::pair<std::string, std::string>> jobs;  // path, source
  std::istringstream manifest(readFile(corpus + "/MANIFEST.tsv"));
  std::string line;
  std::getline(manifest, line);
  while (std::getline(manifest, line)) {
    std::string path = line.substr(0, line.find('\t'));
    std::string role = line.substr(path.size() + 1, line.find('\t', path.size() + 1) - path.size() - 1);
    std::string source = path.substr(0, path.find('/'));
    if (role == "job") jobs.emplace_back(corpus + "/" + path, source);
    if (role == "proc" || role == "include")
      libs[source].insert(fs::path(corpus + "/" + path).parent_path().string());
  }
  ASSERT_GT(jobs.size(), 100u);
  TempDir dir;
  std::string list;
  std::vector<std::pair<std::string, std::vector<std::string>>> sample;
  for (size_t i = 0; i < jobs.size(); i += 12) {
    std::vector<std::string> options;
    list += "'" + jobs[i].first + "'";
    for (const std::string &d : libs[jobs[i].second]) {
      list += " -L '" + d + "'";
      options.push_back("-L");
      options.push_back(d);
    }
    list += "\n";
    sample.emplace_back(jobs[i].first, options);
  }
  dir.write("jobs.list", "# a sample of the corpus\n\n" + list);
  Result b = batch({"--list", dir / "jobs.list", "-O", dir / "out", "-j", "8", "-q"});
  ASSERT_EQ(b.status, 0) << b.err;
  // A process per job makes the same files as the threads of one process.
  Result isolated = batch({"--list", dir / "jobs.list", "-O", dir / "isolated", "-j", "8", "-q", "--isolate"});
  ASSERT_EQ(isolated.status, 0) << isolated.err;

  std::map<std::string, std::vector<std::string>> rows;
  for (auto &row : summaryRows(dir / "out/summary.tsv", nullptr)) rows[row[0]] = row;
  ASSERT_EQ(rows.size(), sample.size());
  for (auto &[job, options] : sample) {
    std::string stem = dir / "out" + job.substr(0, job.rfind('.'));
    std::vector<std::string> args = {"expand", job, "-o", dir / "one.jcl", "-m", dir / "one.map", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    Result one = prejcl(args);
    ASSERT_EQ(one.status, 0) << job << ": " << one.err;
    std::string text = readFile(dir / "one.jcl"), map = readFile(dir / "one.map");
    EXPECT_TRUE(readFile(stem + ".jcl") == text) << job << ": the text differs";
    EXPECT_TRUE(readFile(stem + ".map") == map) << job << ": the line map differs";
    std::string other = dir / "isolated" + job.substr(0, job.rfind('.'));
    EXPECT_TRUE(readFile(other + ".jcl") == text) << job << ": the text differs (--isolate)";
    EXPECT_TRUE(readFile(other + ".map") == map) << job << ": the line map differs (--isolate)";
    ASSERT_EQ(rows[job].size(), 6u) << job;
    EXPECT_EQ(rows[job][1], "ok") << job;
    EXPECT_EQ(rows[job][2], std::to_string(lineCount(text))) << job;
    EXPECT_EQ(rows[job][3], std::to_string(map.size() / 256)) << job;
  }
}

// ---- failures --------------------------------------------------------------------------------

// A job that cannot be read, one that is a directory and one whose process is killed (the
// file-size limit is hit by its large text; --isolate) are told by name; the others are
// done.  On the threads of the batch the large text is a write that fails: that job alone
// fails.  A failed job leaves no outputs, not even those of an earlier run.
TEST(Batch, FailedAndCrashedJobsDoNotStopTheOthers) {
  struct Mode {
    std::vector<std::string> flags;
    std::string bigTold, bigResult;
  } modes[] = {
      {{"--isolate"}, "prejcl: jobs/BIG.jcl: crashed: signal 25", "crashed"},
      {{}, "prejcl: jobs/BIG.jcl: failed: cannot write ", "failed"},
  };
  for (const Mode &m : modes) {
    SCOPED_TRACE(m.bigResult);
    TempDir dir;
    dir.write("jobs/GOOD1.jcl", kJob);
    dir.write("jobs/GOOD2.jcl", kJob);
    std::string big = "//BIG JOB\n//S1 EXEC PGM=IEFBR14\n//IN DD *\n";
    for (int i = 0; i < 4000; ++i) big += "DATA LINE " + std::to_string(i) + "\n";
    dir.write("jobs/BIG.jcl", big + "/*\n");
    fs::create_directories(dir / "jobs/DIR.jcl");
    dir.write("out/jobs/MISSING.jcl", "from an earlier run");
    dir.write("out/jobs/MISSING.map", "from an earlier run");

    // 128 blocks of 512 bytes: room for the small jobs and the summary, not for BIG's text.
    std::vector<std::string> args = {"/bin/sh", "-c", "ulimit -f 128; exec \"$0\" \"$@\"", PREJCL_CLI, "batch",
                                     "jobs/GOOD1.jcl", "jobs/MISSING.jcl", "jobs/BIG.jcl", "jobs/DIR.jcl",
                                     "jobs/GOOD2.jcl", "-O", "out", "-j", "2"};
    args.insert(args.end(), m.flags.begin(), m.flags.end());
    Result r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("prejcl: jobs/MISSING.jcl: failed: no such file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("prejcl: jobs/DIR.jcl: failed: is a directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(m.bigTold), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("5 jobs: 2 done, 3 failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << "no progress bar off a terminal: " << r.err;
    EXPECT_EQ(filesBelow(dir / "out"),
              (std::set<std::string>{"jobs/GOOD1.jcl", "jobs/GOOD1.map", "jobs/GOOD2.jcl",
                                     "jobs/GOOD2.map", "summary.tsv"}));
    auto rows = summaryRows(dir / "out/summary.tsv", nullptr);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], "jobs/BIG.jcl");
    EXPECT_EQ(rows[0][1], m.bigResult);
    EXPECT_EQ(rows[1][1], "failed");
    EXPECT_EQ(rows[1][5], "is a directory");
  }
}

// The summary: a header, one row per job in sorted order, the counts of the files written,
// the members not found, and the reason of a failure.
TEST(Batch, SummaryHoldsEveryJobsResult) {
  TempDir dir;
  dir.write("jobs/A.jcl", kJob);
  dir.write("jobs/B.jcl", kCallsProc);
  dir.write("procs/MYPROC", kProc);
  Result r = batch({"jobs/B.jcl", "jobs/A.jcl", "jobs/C.jcl", "jobs/T\tAB.jcl", "-L", "procs", "-O", "out"},
                   dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("prejcl: jobs/C.jcl: failed: no such file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning: procedure NOPROC not found"), std::string::npos) << r.err;
  auto line = [&](const std::string &stem) {
    std::string text = readFile(dir / "out/" + stem + ".jcl");
    return std::to_string(lineCount(text)) + "\t" +
           std::to_string(readFile(dir / "out/" + stem + ".map").size() / 256);
  };
  EXPECT_EQ(readFile(dir / "out/summary.tsv"),
            "job\tresult\ttext_lines\tmap_records\tmissing_members\treason\n"
            "jobs/A.jcl\tok\t" + line("jobs/A") + "\t0\t\n"
            "jobs/B.jcl\tok\t" + line("jobs/B") + "\t1\t\n"
            "jobs/C.jcl\tfailed\t\t\t\tno such file\n"
            "jobs/T\\tAB.jcl\tfailed\t\t\t\tno such file\n");  // a tab in a field is escaped
  // The text of B holds MYPROC's statement.
  EXPECT_NE(readFile(dir / "out/jobs/B.jcl").find("P1DD"), std::string::npos);
}

// A summary that cannot be put in place is told, and the last line does not say where it is.
TEST(Batch, ASummaryThatCannotBeWrittenIsNotAnnounced) {
  TempDir dir;
  dir.write("A.jcl", kJob);
  fs::create_directories(dir / "out/summary.tsv");
  Result r = batch({"A.jcl", "-O", "out", "-j", "1"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "prejcl: cannot write out/summary.tsv: Is a directory\n");
  EXPECT_NE(r.out.find("1 job: 1 done, 0 failed in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; no summary written\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("summary in"), std::string::npos) << r.out;
  EXPECT_TRUE(fileExists(dir / "out/A.jcl"));
  EXPECT_EQ(filesBelow(dir / "out"), (std::set<std::string>{"A.jcl", "A.map"}));
}

// With --werror a job with a warning fails, but its files are written (as with expand).
TEST(Batch, WerrorFailsAJobWithWarningsAndKeepsItsFiles) {
  TempDir dir;
  dir.write("A.jcl", kJob);
  dir.write("B.jcl", kCallsProc);
  Result r = batch({"A.jcl", "B.jcl", "--werror", "-q", "-O", "out"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("prejcl: B.jcl: failed: 2 warnings with --werror"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "--quiet: " << r.err;
  EXPECT_TRUE(fileExists(dir / "out/B.jcl") && fileExists(dir / "out/B.map"));
  auto rows = summaryRows(dir / "out/summary.tsv", nullptr);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][1], "failed");
  EXPECT_EQ(rows[1][4], "2");
}

// On a terminal the progress bar is drawn on standard error and cleared before any message
// and before the summary line.
TEST(Batch, ProgressBarOnATerminal) {
  TempDir dir;
  dir.write("A.jcl", kJob);
  dir.write("B.jcl", kJob);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) GTEST_SKIP() << "no terminal to be had: " << strerror(errno);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) == 0)
      execl(PREJCL_CLI, PREJCL_CLI, "batch", "A.jcl", "B.jcl", "C.jcl", "-O", "out", "-j", "1",
            static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) screen.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the batch has ended
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << screen;
  size_t bar = screen.find("] 0/3 done, 0 failed, ");
  EXPECT_NE(bar, std::string::npos) << screen;
  EXPECT_NE(screen.find("jobs/s\x1b[K"), std::string::npos) << screen;
  // The failure and the summary each begin on a cleared line.
  EXPECT_NE(screen.find("\r\x1b[Kprejcl: C.jcl: failed: no such file"), std::string::npos) << screen;
  size_t summary = screen.find("3 jobs: 2 done, 1 failed");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_EQ(screen.rfind("\x1b[K", summary), screen.rfind("\r\x1b[K", summary) + 1) << screen;
}

// The processes whose working directory is dir: those of a batch run there, its workers'
// and their jobs' among them.
std::vector<pid_t> processesIn(const std::string &dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  std::string want = fs::canonical(dir, ec).string();
  for (auto &e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
    if (!ec2 && cwd.string() == want) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// A temporary text of job BIG: the run's own while it writes it (".BIG.jcl.prejcl-" on a
// thread, "..BIG.jcl.TAG-N.prejcl-" in a job's process), or the batch's (".BIG.jcl.TAG-N")
// once the job's process has ended.
// The library's temporary text of BIG, there while its run writes it (".BIG.jcl.prejcl-XXXXXX"
// on threads, "..BIG.jcl.TAG-N.prejcl-XXXXXX" beside the batch's own temporary name with
// --isolate).  The batch's own ".BIG.jcl.TAG-N" alone is not it: that stands only once the run
// has ended whole, until the batch puts it in place.
bool bigTextPending(const fs::path &p) {
  std::string name = p.filename().string();
  return (name.rfind(".BIG.jcl.", 0) == 0 || name.rfind("..BIG.jcl.", 0) == 0) &&
         name.find(".prejcl-") != std::string::npos;
}

// A batch stopped by a signal ends its jobs' processes, removes every temporary file and
// writes no summary; it ends by the same signal.  Killed outright, it still has its workers
// stop their jobs and remove their files.  No process of the batch is left in any case.
TEST(Batch, StoppedBatchLeavesNoTemporaryFiles) {
  struct Case {
    const char *name;
    int sig;
    bool group;        // sent to the batch's process group, as a terminal sends it
    bool waitCleanup;  // the batch is killed at once: its workers clean up after it
    bool isolate;      // a process per job (only its workers outlive a batch killed outright)
  };
  const Case cases[] = {
      {"SIGTERM to the batch", SIGTERM, false, false, false},
      {"SIGINT to its process group", SIGINT, true, false, false},
      {"SIGTERM to the batch, --isolate", SIGTERM, false, false, true},
      {"SIGINT to its process group, --isolate", SIGINT, true, false, true},
      {"SIGKILL to the batch, --isolate", SIGKILL, false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string big = "//BIG JOB\n//S1 EXEC PGM=IEFBR14\n//IN DD *\n";
    for (int i = 0; i < 300000; ++i) big += "DATA LINE " + std::to_string(i) + "\n";
    dir.write("BIG.jcl", big + "/*\n");
    dir.write("A.jcl", kJob);
    fs::create_directories(dir / "out");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.path().c_str()) == 0)
        execl(PREJCL_CLI, PREJCL_CLI, "batch", "A.jcl", "BIG.jcl", "-O", "out", "-j", "2",
              c.isolate ? "--isolate" : "-q", static_cast<char *>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
    // Stopped once the expansion of BIG is writing its hidden temporary text.
    auto writing = [&]() {
      for (auto &e : fs::directory_iterator(dir / "out"))
        if (bigTextPending(e.path())) return true;
      return false;
    };
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 20000 && !writing(); ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      usleep(500);
    }
    if (!ended) {
      kill(c.group ? -pid : pid, c.sig);
      waitpid(pid, &status, 0);
    }
    if (ended || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
      GTEST_SKIP() << "the batch ended before it could be stopped";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    std::vector<pid_t> left = processesIn(dir.path());
    for (int i = 0; c.waitCleanup && !left.empty() && i < 20000; ++i) {
      usleep(500);
      left = processesIn(dir.path());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the batch left, the first "
                              << (left.empty() ? 0 : left[0]);
    for (pid_t p : left) kill(p, SIGKILL);
    for (const std::string &f : filesBelow(dir / "out"))
      EXPECT_NE(fs::path(f).filename().string()[0], '.') << f;
    EXPECT_FALSE(fileExists(dir / "out/summary.tsv"));
    EXPECT_FALSE(fileExists(dir / "out/BIG.jcl"));
  }
}

// The parent process id of a process; -1 when it is gone.
pid_t parentOf(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 1));
  std::string state;
  long ppid = -1;
  in >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

// The state letter of a process (R running, S sleeping, T stopped, Z ended...); '\0' when it
// is gone.
char processState(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '\0';
  return stat[close + 2];
}

// A worker process of the batch (--isolate) that ends untimely (killed here while its job runs) has that
// job told as crashed, and the job's process ends with it; the other jobs are done by the
// other worker and the summary written.
TEST(Batch, JobOfAWorkerThatEndsIsToldAndTheOthersAreDone) {
  TempDir dir;
  std::string big = "//BIG JOB\n//S1 EXEC PGM=IEFBR14\n//IN DD *\n";
  for (int i = 0; i < 300000; ++i) big += "DATA LINE " + std::to_string(i) + "\n";
  dir.write("BIG.jcl", big + "/*\n");
  dir.write("A.jcl", kJob);
  dir.write("C.jcl", kJob);
  dir.write("D.jcl", kJob);
  fs::create_directories(dir / "out");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 1);
    dup2(err, 2);
    if (chdir(dir.path().c_str()) == 0)
      execl(PREJCL_CLI, PREJCL_CLI, "batch", "A.jcl", "BIG.jcl", "C.jcl", "D.jcl", "-O", "out",
            "-j", "2", "--isolate", static_cast<char *>(nullptr));
    _exit(127);
  }
  // The worker on BIG: a process of the batch whose own process has BIG's member or one of
  // its files open, once BIG's text is being written.
  pid_t worker = -1, job = -1;
  auto opensBig = [](pid_t p) {
    std::error_code ec;
    for (auto &fd : fs::directory_iterator("/proc/" + std::to_string(p) + "/fd", ec)) {
      std::error_code ec2;
      if (fs::read_symlink(fd.path(), ec2).filename().string().find("BIG.") != std::string::npos) return true;
    }
    return false;
  };
  auto workerOnBig = [&]() {
    bool writing = false;
    for (auto &e : fs::directory_iterator(dir / "out"))
      writing = writing || bigTextPending(e.path());
    if (!writing) return false;
    std::vector<pid_t> in = processesIn(dir.path());
    for (pid_t w : in)
      if (parentOf(w) == pid)
        for (pid_t c : in)
          if (parentOf(c) == w && opensBig(c)) {
            worker = w;
            job = c;
            return true;
          }
    return false;
  };
  // BIG's process, stopped, would never end by itself without its worker.  It is stopped
  // before it is taken for BIG's: seen running BIG, it may have ended since and its worker
  // taken another job.  Once it is stopped and still the worker's with BIG's files open, its
  // worker is waiting for it on BIG.
  auto stoppedOnBig = [&]() {
    if (job <= 0) return false;
    kill(job, SIGSTOP);
    char state = processState(job);
    for (; state != 'T' && state != 'Z' && state != '\0'; state = processState(job)) usleep(100);
    if (state == 'T' && parentOf(job) == worker && opensBig(job)) return true;
    kill(job, SIGCONT);
    worker = job = -1;
    return false;
  };
  int status = 0;
  for (int i = 0; i < 20000 && !(workerOnBig() && stoppedOnBig()); ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) GTEST_SKIP() << "BIG was done before it was seen";
    usleep(500);
  }
  ASSERT_GT(worker, 0) << "no worker seen running BIG";
  kill(worker, SIGKILL);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string err = readFile(dir / "err.txt");
  EXPECT_NE(err.find("prejcl: BIG.jcl: crashed: its worker process ended: signal 9"),
            std::string::npos)
      << err;
  auto rows = summaryRows(dir / "out/summary.tsv", nullptr);
  ASSERT_EQ(rows.size(), 4u);
  std::map<std::string, std::string> result;
  for (auto &row : rows) result[row[0]] = row[1];
  EXPECT_EQ(result, (std::map<std::string, std::string>{
                        {"A.jcl", "ok"}, {"BIG.jcl", "crashed"}, {"C.jcl", "ok"}, {"D.jcl", "ok"}}));
  EXPECT_FALSE(fileExists(dir / "out/BIG.jcl"));
  EXPECT_TRUE(fileExists(dir / "out/D.jcl"));
  // BIG's own process does not stay without its worker.
  std::vector<pid_t> left = processesIn(dir.path());
  for (int i = 0; !left.empty() && i < 20000; ++i) {
    usleep(500);
    left = processesIn(dir.path());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the batch left";
  for (pid_t p : left) kill(p, SIGKILL);
}

// A job that takes longer than --timeout is stopped, told as timed out in the summary and
// leaves no files (not even those of an earlier run); the other jobs are done.  On the
// threads of the batch the run stops itself; with --isolate its process is killed.
TEST(Batch, TimeoutStopsAJobAndTheOthersGoOn) {
  TempDir dir;
  // 20,000 calls of a procedure of 100 DD statements with symbols: some seconds of work,
  // however fast the expansion becomes.
  std::string proc = "//P PROC A=X,B=Y\n//S EXEC PGM=IEFBR14\n";
  for (int i = 0; i < 100; ++i) proc += "//D" + std::to_string(i) + " DD DSN=&A..&B..F" + std::to_string(i) + ",DISP=SHR\n";
  dir.write("lib/P.jcl", proc);
  std::string big = "//BIG JOB\n";
  for (int i = 0; i < 20000; ++i) big += "//C" + std::to_string(i) + " EXEC P,A=Q" + std::to_string(i) + "\n";
  dir.write("BIG.jcl", big);
  dir.write("A.jcl", kJob);
  for (const std::vector<std::string> &mode : {std::vector<std::string>{}, {"--isolate"}}) {
    std::string what = mode.empty() ? "threads" : "--isolate";
    dir.write("out/BIG.jcl", "from an earlier run");
    std::vector<std::string> args = {"A.jcl", "BIG.jcl", "-L", "lib", "-O", "out", "-j", "2", "--timeout", "0.2"};
    args.insert(args.end(), mode.begin(), mode.end());
    Result r = batch(args, dir.path());
    EXPECT_EQ(r.status, 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find("prejcl: BIG.jcl: timed out: stopped after 0.2 s (--timeout)"), std::string::npos)
        << what << ": " << r.err;
    auto rows = summaryRows(dir / "out/summary.tsv", nullptr);
    ASSERT_EQ(rows.size(), 2u) << what;
    EXPECT_EQ(rows[0][1], "ok") << what;
    EXPECT_EQ(rows[1][0], "BIG.jcl") << what;
    EXPECT_EQ(rows[1][1], "timed_out") << what;
    EXPECT_EQ(filesBelow(dir / "out"), (std::set<std::string>{"A.jcl", "A.map", "summary.tsv"})) << what;
    fs::remove_all(dir / "out");
  }
}

// ---- shards ----------------------------------------------------------------------------------

// The shards of a job list, run into one output directory, each write their own summary;
// together they hold every job once, shard K the jobs K, K+N, ... of the sorted list.
TEST(Batch, ShardsPartitionTheSortedJobList) {
  TempDir dir;
  std::vector<std::string> names = {"Q", "B", "M", "A", "Z", "K", "C"};
  std::vector<std::string> args = {"-O", "out", "-q"};
  for (const std::string &n : names) {
    dir.write("jobs/" + n + ".jcl", kJob);
    args.push_back("jobs/" + n + ".jcl");
  }
  Result all = batch(args, dir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  std::vector<std::string> sorted;
  for (auto &row : summaryRows(dir / "out/summary.tsv", nullptr)) sorted.push_back(row[0]);
  ASSERT_EQ(sorted.size(), names.size());
  ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));

  fs::remove_all(dir / "out");
  std::multiset<std::string> seen;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> a = args;
    a.push_back("--shard");
    a.push_back(std::to_string(k) + "/3");
    Result r = batch(a, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> mine;
    for (auto &row : summaryRows(dir / ("out/summary-" + std::to_string(k) + "-of-3.tsv"), nullptr))
      mine.push_back(row[0]);
    std::vector<std::string> expected;
    for (size_t i = static_cast<size_t>(k); i < sorted.size(); i += 3) expected.push_back(sorted[i]);
    EXPECT_EQ(mine, expected) << "shard " << k;
    seen.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(seen, std::multiset<std::string>(sorted.begin(), sorted.end()));
  EXPECT_FALSE(fileExists(dir / "out/summary.tsv"));
  // A shard count above the number of jobs leaves some shards empty, which is no failure.
  Result empty = batch({"jobs/A.jcl", "--shard", "5/9", "-O", "out"}, dir.path());
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(readFile(dir / "out/summary-5-of-9.tsv"),
            "job\tresult\ttext_lines\tmap_records\tmissing_members\treason\n");
}

// ---- output names ----------------------------------------------------------------------------

// Job paths with a leading "/" or "../", or ".." inside, have their outputs below OUTDIR; two
// jobs of one name but for the extension keep their extensions; a name still shared is
// refused for the later job; no job member is overwritten.
TEST(Batch, OutputNamesStayInsideTheOutputDirectory) {
  TempDir dir;
  dir.write("top/A.jcl", kJob);
  dir.write("top/work/B.jcl", kJob);
  dir.write("top/work/C.jcl", kJob);
  dir.write("top/work/C.JCL", kJob);
  dir.write("top/work/D", kJob);
  std::string work = dir / "top/work";
  fs::create_directories(work + "/x");
  Result r = batch({"../A.jcl", dir / "top/work/B.jcl", "x/../../../top/work/D", "C.jcl", "C.JCL",
                    "./A.jcl", "-O", "out"},
                   work);
  // ./A.jcl does not exist; it would be named like ../A.jcl, and is refused for that.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("prejcl: ./A.jcl: failed: its output name A is taken by ../A.jcl"),
            std::string::npos)
      << r.err;
  std::string absolute = safeOutput(dir / "top/work/B");
  EXPECT_EQ(filesBelow(work + "/out"),
            (std::set<std::string>{"A.jcl", "A.map", absolute + ".jcl", absolute + ".map",
                                   "top/work/D.jcl", "top/work/D.map", "C.jcl.jcl", "C.jcl.map",
                                   "C.JCL.jcl", "C.JCL.map", "summary.tsv"}));
  // Nothing was written beside the jobs or above the output directory.
  EXPECT_EQ(filesBelow(dir.path()).size(), 5u + filesBelow(work + "/out").size());

  // A job whose output would be the job member itself fails; the member is left as it was.
  Result self = batch({"A.jcl", "-O", "."}, dir / "top");
  EXPECT_EQ(self.status, 1);
  EXPECT_NE(self.err.find("A.jcl is a job member of the batch; it is not overwritten"),
            std::string::npos)
      << self.err;
  EXPECT_EQ(readFile(dir / "top/A.jcl"), kJob);
}


// ---- where the jobs come from ------------------------------------------------------------------

// --dir takes the members below the directory that are jobs: a JOB statement, or EXEC
// statements without a PROC statement first, or in-stream procedures followed by steps;
// not a catalogued procedure, a member of SET statements, other files, hidden names or the
// output directory inside it.  --glob filters names, --all-files takes every file.
TEST(Batch, DirectoryTakesTheJobsBelowIt) {
  TempDir dir;
  dir.write("src/app/A.jcl", kJob);
  dir.write("src/app/deep/er/B.JCL", "//* a comment first\n" + std::string(kJob));
  dir.write("src/app/STEPS.jcl", "//S1 EXEC PGM=IEFBR14\n//DD1 DD DUMMY\n");
  dir.write("src/app/INSTREAM.j2", "//P PROC\n//X EXEC PGM=IEFBR14\n// PEND\n//S EXEC P\n");
  dir.write("src/proc/MYPROC.prc", kProc);
  dir.write("src/proc/ENDPROC.prc", "//E PROC\n//X EXEC PGM=IEFBR14\n// PEND\n");
  dir.write("src/inc/SETS.jcl", "// SET A=1\n// SET B=2\n");
  dir.write("src/README.md", "# JOB notes\nnot JCL\n");
  dir.write("src/.hidden/H.jcl", kJob);
  dir.write("src/.H.jcl", kJob);
  dir.write("src/out/OLD.jcl", kJob);  // the output directory of an earlier run
  auto jobsOf = [&](const std::string &summary) {
    std::set<std::string> names;
    for (auto &row : summaryRows(summary, nullptr)) names.insert(row[0]);
    return names;
  };
  Result g = batch({"--dir", "src", "--glob", "*.jcl", "--glob", "*.JCL", "-O", "out2", "-q"},
                   dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(jobsOf(dir / "out2/summary.tsv"),
            (std::set<std::string>{"src/app/A.jcl", "src/app/deep/er/B.JCL", "src/app/STEPS.jcl",
                                   "src/out/OLD.jcl"}));

  Result r = batch({"--dir", "src/", "-O", "src/out", "-q"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(jobsOf(dir / "src/out/summary.tsv"),
            (std::set<std::string>{"src/app/A.jcl", "src/app/deep/er/B.JCL", "src/app/STEPS.jcl",
                                   "src/app/INSTREAM.j2"}));
  // Folders mirrored relative to the directory.
  EXPECT_TRUE(fileExists(dir / "src/out/app/deep/er/B.jcl"));
  EXPECT_TRUE(fileExists(dir / "src/out/app/INSTREAM.map"));

  Result all = batch({"--dir", "src/proc", "--all-files", "-O", "out3", "-q"}, dir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(jobsOf(dir / "out3/summary.tsv"),
            (std::set<std::string>{"src/proc/MYPROC.prc", "src/proc/ENDPROC.prc"}));

  // The job directory itself is no output directory.
  Result same = batch({"--dir", "src", "-O", "src/."}, dir.path());
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("is the job directory"), std::string::npos) << same.err;
}

// A list file names one job a line, quoted as in a shell, with options for that job after
// it (search directories after those of the command); comments and blank lines are passed
// over.  A line that cannot be read is a usage error naming the file and line.
TEST(Batch, ListFileNamesJobsWithTheirOwnOptions) {
  TempDir dir;
  dir.write("my jobs/B.jcl", kCallsProc);
  dir.write("A.jcl", kJob);
  dir.write("procs/MYPROC", kProc);
  dir.write("jobs.list", "# jobs\n\n  'my jobs/B.jcl' -L procs   # calls MYPROC\nA.jcl\n");
  Result r = batch({"--list", "jobs.list", "-O", "out", "-q"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = summaryRows(dir / "out/summary.tsv", nullptr);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "A.jcl");
  EXPECT_EQ(rows[1][0], "my jobs/B.jcl");
  EXPECT_EQ(rows[1][4], "1");  // MYPROC found, NOPROC not
  Result one = prejcl({"expand", "my jobs/B.jcl", "-L", "procs", "-o", "one.jcl", "-q"}, dir.path());
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(readFile(dir / "out/my jobs/B.jcl"), readFile(dir / "one.jcl"));

  struct Case {
    const char *line;
    const char *message;
  };
  for (const Case &c : std::vector<Case>{
           {"A.jcl 'open", "jobs.bad:2: a quote (') is not closed"},
           {"A.jcl --no-such-option", "jobs.bad:2: "},
           {"A.jcl --select-id 70000", "jobs.bad:2: "},
       }) {
    dir.write("jobs.bad", std::string("A.jcl\n") + c.line + "\n");
    Result bad = batch({"--list", "jobs.bad", "-O", "out"}, dir.path());
    EXPECT_EQ(bad.status, 2) << c.line;
    EXPECT_NE(bad.err.find(std::string("prejcl: ") + c.message), std::string::npos)
        << c.line << ": " << bad.err;
  }
  Result none = batch({"--list", "no.list", "-O", "out"}, dir.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("prejcl: no.list: No such file or directory"), std::string::npos) << none.err;
}

// Lines that give the same options give each job its own copy of them, and a directory that
// lines add is told missing by every job that names it, and by no other.
TEST(Batch, ListLinesShareOptionsAndTellTheirOwnMissingDirectories) {
  TempDir dir;
  for (const char *name : {"B1.jcl", "B2.jcl", "C.jcl"}) dir.write(name, kCallsProc);
  dir.write("D.jcl", kJob);
  dir.write("procs/MYPROC", kProc);
  fs::create_directory(dir / "empty");
  dir.write("jobs.list",
            "B1.jcl -L procs\nB2.jcl -L procs\nC.jcl -L empty -L gone\nD.jcl -L gone\nB2.jcl -L procs\n");
  Result r = batch({"--list", "jobs.list", "-O", "out", "-j", "2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    const char *job;
    const char *missing;  // members not found
    int goneTold;         // times the job tells that gone is not there
  };
  auto rows = summaryRows(dir / "out/summary.tsv", nullptr);
  ASSERT_EQ(rows.size(), 4u);  // the repeated line is one job
  size_t at = 0;
  for (const Case &c : std::vector<Case>{{"B1.jcl", "1", 0}, {"B2.jcl", "1", 0}, {"C.jcl", "2", 1}, {"D.jcl", "0", 1}}) {
    ASSERT_EQ(rows[at][0], c.job);
    EXPECT_EQ(rows[at][1], "ok") << c.job;
    EXPECT_EQ(rows[at][4], c.missing) << c.job;
    int told = 0;
    for (size_t p = r.err.find(std::string(c.job) + ": warning: gone: no such directory (-L)"); p != std::string::npos;
         p = r.err.find(std::string(c.job) + ": warning: gone: no such directory (-L)", p + 1))
      ++told;
    EXPECT_EQ(told, c.goneTold) << c.job << "\n" << r.err;
    ++at;
  }
  EXPECT_EQ(r.err.find("empty: no such directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("procs: no such directory"), std::string::npos) << r.err;
  Result one = prejcl({"expand", "B1.jcl", "-L", "procs", "-o", "one.jcl", "-q"}, dir.path());
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(readFile(dir / "out/B1.jcl"), readFile(dir / "one.jcl"));
  EXPECT_EQ(readFile(dir / "out/B2.jcl"), readFile(dir / "one.jcl"));
}

// --system-rules, given to the command or on a line of a list file, makes each job's files as
// expand --system-rules makes them, and its warnings reach the batch's messages.
TEST(Batch, SystemRulesAsSingleRuns) {
  TempDir dir;
  dir.write("procs/P.jcl", "//P PROC\n//S1 EXEC PGM=X,PARM=OLD\n//DD1 DD DSN=A.B,DISP=SHR\n// PEND\n");
  dir.write("A.jcl", "//A JOB\n//C EXEC P,PARM.S1=NEW,PARM.S9=LOST\n//S1.DD1 DD SYSOUT=*\n");
  dir.write("jobs.list", "A.jcl -L procs --system-rules\n");
  Result one = prejcl({"expand", "A.jcl", "-L", "procs", "--system-rules", "-o", "one.jcl", "-m", "one.map", "-q"},
                      dir.path());
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(readFile(dir / "one.jcl").find("PARM=NEW"), std::string::npos);
  for (const std::vector<std::string> &how :
       {std::vector<std::string>{"A.jcl", "-L", "procs", "--system-rules"}, {"--list", "jobs.list"}}) {
    std::vector<std::string> args = how;
    args.insert(args.end(), {"-O", "out"});
    Result r = batch(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("A.jcl:2: warning: PARM.S9 names no step of procedure P: not applied"), std::string::npos)
        << r.err;
    EXPECT_TRUE(readFile(dir / "out/A.jcl") == readFile(dir / "one.jcl")) << how[0];
    EXPECT_TRUE(readFile(dir / "out/A.map") == readFile(dir / "one.map")) << how[0];
    fs::remove_all(dir / "out");
  }
}

// ---- reports -------------------------------------------------------------------------------

// --html writes each job's report as expand --html makes it for the same files, and an
// index linking the reports of the jobs done.
TEST(Batch, HtmlReportsAndIndex) {
  TempDir dir;
  dir.write("jobs/A.jcl", kJob);
  dir.write("jobs/B.jcl", kCallsProc);
  dir.write("index.jcl", kJob);  // its report may not take the index's name
  Result r = batch({"jobs/A.jcl", "jobs/B.jcl", "jobs/C.jcl", "index.jcl", "--html", "-q", "-O", "out"},
                   dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  Result one = prejcl({"expand", "jobs/B.jcl", "-o", "out/jobs/B.jcl", "-m", "out/jobs/B.map",
                       "--html", "B.html", "-q"},
                      dir.path());
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(readFile(dir / "B.html") == readFile(dir / "out/jobs/B.html"));
  EXPECT_EQ(filesBelow(dir / "out"),
            (std::set<std::string>{"index.html", "summary.tsv", "index.jcl.jcl", "index.jcl.map",
                                   "index.jcl.html", "jobs/A.jcl", "jobs/A.map", "jobs/A.html",
                                   "jobs/B.jcl", "jobs/B.map", "jobs/B.html"}));
  std::string index = readFile(dir / "out/index.html");
  EXPECT_NE(index.find("href=\"jobs/A.html\""), std::string::npos);
  EXPECT_NE(index.find("href=\"index.jcl.html\""), std::string::npos);
  EXPECT_EQ(index.find("jobs/C.html"), std::string::npos);
  EXPECT_NE(index.find("jobs/C.jcl"), std::string::npos);
}

// ---- usage -----------------------------------------------------------------------------------

// Every file a batch writes, on its threads (its reports too) or with --isolate, gets the
// bits 0666 less the umask, as any file of the user: no thread changes the umask for
// another's files.
TEST(Batch, FilesTakeTheUmask) {
  for (bool isolate : {false, true}) {
    SCOPED_TRACE(isolate ? "--isolate" : "threads");
    TempDir dir;
    for (int i = 0; i < 8; ++i) dir.write("jobs/J" + std::to_string(i) + ".jcl", i % 2 == 0 ? kJob : kCallsProc);
    mode_t before = umask(027);
    std::vector<std::string> args = {"--dir", "jobs", "--html", "-q", "-O", "out", "-j", "4"};
    if (isolate) args.push_back("--isolate");
    Result r = batch(args, dir.path());
    umask(before);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> files = filesBelow(dir / "out");
    EXPECT_EQ(files.size(), 8u * 3 + 2);
    for (const std::string &f : files) {
      struct stat st;
      ASSERT_EQ(stat((dir / ("out/" + f)).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 0777, 0640u) << f;
    }
  }
}

TEST(Batch, UsageErrors) {
  TempDir dir;
  dir.write("A.jcl", kJob);
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  for (const Case &c : std::vector<Case>{
           {{"A.jcl", "-j", "0"}, "--jobs"},
           {{"A.jcl", "-j", "-3"}, "--jobs"},
           {{"A.jcl", "-j", "many"}, "--jobs"},
           {{"A.jcl", "--shard", "3/3"}, "must be K/N with 0 <= K < N"},
           {{"A.jcl", "--shard", "1"}, "must be K/N"},
           {{"A.jcl", "--shard", "-1/2"}, "must be K/N"},
           {{"A.jcl", "--shard", "0/0"}, "must be K/N"},
           {{"A.jcl", "--shard", "0/2x"}, "must be K/N"},
           {{"A.jcl", "--shard", " 0/2"}, "must be K/N"},
           {{}, "name the jobs"},
           {{"A.jcl", "--dir", "."}, "in one way only"},
           {{"--list", "x", "--dir", "."}, "excludes"},
           {{"A.jcl", "--glob", "*.jcl"}, "go with --dir"},
           {{"A.jcl", "-O", ""}, "must not be empty"},
           {{"A.jcl", "--select-id", "65536"}, "--select-id"},
       }) {
    std::vector<std::string> args = c.args;
    args.push_back("-O");
    args.push_back("out");
    if (!c.args.empty() && c.args.back().empty()) args.resize(args.size() - 2);
    Result r = batch(args, dir.path());
    std::string shown;
    for (auto &a : c.args) shown += " '" + a + "'";
    EXPECT_EQ(r.status, 2) << shown << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << ": " << r.err;
    EXPECT_FALSE(fileExists(dir / "out/summary.tsv")) << shown;
  }
  Result help = batch({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: "), std::string::npos);
  EXPECT_NE(help.out.find("prejcl batch --dir"), std::string::npos);
}

}  // namespace
