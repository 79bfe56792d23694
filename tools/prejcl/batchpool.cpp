// The pool of a batch: the jobs on threads of the batch process, or (--isolate) on worker
// processes forked once, each starting a process per job; the stop signals; and how each
// job's result is taken, its files put in place or removed.
#include "batchpool.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "batchorder.h"
#include "batchout.h"
#include "fileio.h"
#include "prejcl/host/host.h"
#include "report.h"

namespace batchcmd {

// ---- signals -------------------------------------------------------------------------------

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

namespace {

// The runs on the threads of the batch stop where they stand; those of job processes get
// the signal from their worker.
extern "C" void onStop(int sig) {
  stopSignal = sig;
  SESSION_stopAll();
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signals that the processes of the jobs get back at their defaults: the stop signals
// that were not ignored when the batch began (as in a job started in the background), and
// SIGPIPE.
sigset_t childDefaults;

constexpr size_t kErrKeep = 256 * 1024;  // bytes of a job's messages kept
constexpr int kPollMillis = 100;

}  // namespace

void catchStops() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sigemptyset(&childDefaults);
  for (int sig : kStopSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
    sigaddset(&childDefaults, sig);
  }
  signal(SIGPIPE, SIG_IGN);
  sigaddset(&childDefaults, SIGPIPE);
}

// ---- the workers ---------------------------------------------------------------------------

namespace {

// The lines of a text, blank ones left out.
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
  }
  return out;
}

std::string withoutPrefix(const std::string &line) {
  return line.rfind("prejcl: ", 0) == 0 ? line.substr(strlen("prejcl: ")) : line;
}

// The last message of a failed process that is no warning, without the "prejcl: " prefix.
std::string lastMessage(const std::string &err) {
  std::string found;
  for (const std::string &line : linesOf(err))
    if (line.find("warning: ") == std::string::npos) found = withoutPrefix(line);
  return found;
}

// What a worker sends the batch when a job is done: this record, then reasonSize bytes of
// the reason of a failure and toldSize bytes of what is to be shown on standard error.
struct resultrecord {
  uint64_t index;
  int32_t result;
  int32_t exitStatus;
  int64_t textLines, mapRecords, missing;
  uint32_t written;
  uint32_t reasonSize;
  uint32_t toldSize;
  uint32_t unused;
};

}  // namespace

// The jobs are handed out by a counter in memory that the batch shares with its workers:
// each takes the next job when it is free, with no word from the batch, and tells which job
// it is on, so that a worker that ends untimely has its job told as failed.
struct jobboard {
  std::atomic<uint64_t> next{0};
  std::atomic<int64_t> current[kMaxWorkers];  // -1: none
};
static_assert(std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<int64_t>::is_always_lock_free);

// The warnings of a job as its process told them; those that do not name a file and line
// are given the job's name.
void batchrun::showWarnings(const job &j, const std::vector<std::string> &warnings) {
  if (o_.quiet) return;
  for (const std::string &w : warnings) {
    if (w.rfind("prejcl: ", 0) == 0) {
      say(j.path + ": " + withoutPrefix(w));
    } else {
      tell(w + "\n");
    }
  }
}

void batchrun::fail(size_t index, outcome how, const std::string &reason) {
  results_[index].result = how;
  results_[index].reason = reason;
  ++failed_;
  const char *what = how == outcome::crashed ? "crashed: " : how == outcome::timedOut ? "timed out: " : "failed: ";
  say(jobs_[index].path + ": " + what + reason);
}

bool batchrun::isMember(const std::string &path) const {
  fileid id;
  return idOf(path, &id) && members_.count(id) > 0;
}

// Looks at every job member of the list once, before any job runs: what each is (for
// members_, every member that the outputs must not replace) and its size.
void batchrun::lookAtMember(size_t i) {
  struct stat st;
  if (stat(listed_[i].c_str(), &st) != 0) return;
  memberIds_[i] = {st.st_dev, st.st_ino};
  memberSizes_[i] = st.st_size;
  memberFound_[i] = 1;
}

void batchrun::takeMembers() {
  for (size_t i = 0; i < listed_.size(); ++i)
    if (memberFound_[i]) members_.insert(memberIds_[i]);
}

// The outputs of an earlier run are removed with those of a failed job, so that none is
// taken for this run's.
void batchrun::removeOutputs(const job &j) {
  if (!linkBelow(o_.outDir, dirOf(outPath(j, ".jcl"))).empty()) return;
  for (const char *ext : {".jcl", ".map", ".html"}) {
    std::string p = outPath(j, ext);
    if (isMember(p)) continue;
    // A file that the job reads or may read is no output of it.
    expandopts o = j.opts;
    o.job = j.path;
    o.guard = {p};
    if (!EXPAND_outputsProblem(o).empty()) continue;
    unlink(p.c_str());
  }
}

namespace {

// The result pipe of a worker process, which the processes that it starts do not keep.
int resultPipe = -1;

// Forks a process of this one with a pipe from it to this one, the stop signals held across
// the fork.  The new process closes the pipe's reading end and runs `child` with the pipe's
// writing end and the signal mask from before the fork (the stop signals still held: the
// child lets them through when it is ready); it ends with what `child` returns, without the
// exit handlers of this process.  0 with the process in *pid and the reading end in *readFd,
// or the errno.
int forkWithPipe(const std::function<int(int, const sigset_t &)> &child, pid_t *pid, int *readFd) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  fflush(stdout);
  fflush(stderr);
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &before);
  pid_t forked = fork();
  if (forked == 0) {
    close(pipeFds[0]);
    _exit(child(pipeFds[1], before));
  }
  int err = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(pipeFds[1]);
  if (forked < 0) {
    close(pipeFds[0]);
    return err;
  }
  *pid = forked;
  *readFd = pipeFds[0];
  return 0;
}

// Starts a process of this worker (forked: the worker, like the batch it was forked from, has
// no threads and has never run the library, so the process starts with its run-wide state
// untouched) that does the work and ends with its result, without the batch's exit handlers.
// Its standard error goes to *errFd, its standard input and output to /dev/null.  The stop
// signals wait until the process has them back at their defaults, or, with holdStops, until
// the work is done.  0, or the errno.
int forkJobProcess(const std::function<int()> &work, bool holdStops, pid_t *pid, int *errFd) {
  pid_t worker = getpid();
  auto child = [&](int errWrite, const sigset_t &before) {
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&childDefaults, sig) == 1) signal(sig, SIG_DFL);
    // A job whose worker has ended untimely is told as failed: it does not run on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != worker) return kExitFailed;
    if (resultPipe >= 0) close(resultPipe);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(errWrite, STDERR_FILENO) < 0)
      return kExitFailed;
    if (!holdStops) sigprocmask(SIG_SETMASK, &before, nullptr);
    // An exception must not unwind into the batch's own frames, which this process shares.
    int status = kExitFailed;
    try {
      status = work();
    } catch (const std::bad_alloc &) {
      fputs("prejcl: out of memory\n", stderr);
    } catch (const std::exception &e) {
      fputs(("prejcl: internal error: " + std::string(e.what()) + "\n").c_str(), stderr);
    }
    fflush(nullptr);
    return status;
  };
  return forkWithPipe(child, pid, errFd);
}

}  // namespace

// The checks of a job before it runs, its temporary files and its options; false when the
// job failed before it could run.
bool batchrun::prepare(size_t index, bool direct, running *r, expandopts *e) {
  const job &j = jobs_[index];
  if (!j.refused.empty()) {
    fail(index, outcome::failed, j.refused);
    return false;
  }
  std::string text = outPath(j, ".jcl"), map = outPath(j, ".map");
  if (std::string why = makeDirsBelow(o_.outDir, dirOf(text)); !why.empty()) {
    fail(index, outcome::failed, "cannot write its outputs: " + why);
    return false;
  }
  // Each output name is looked at once.  Nothing there (the rule in a new output
  // directory) is no job member and no link; what is there is held to the job members.
  const std::string html = outPath(j, ".html");
  const std::string *names[] = {&text, &map, &html};
  bool link[3] = {false, false, false};
  bool absent = true;  // nothing at the text's and the map's names
  for (size_t k = 0; k < 3; ++k) {
    struct stat st;
    if (lstat(names[k]->c_str(), &st) != 0) {
      if (errno != ENOENT && k < 2) absent = false;
      continue;
    }
    if (k < 2) absent = false;
    link[k] = S_ISLNK(st.st_mode);
    fileid id{st.st_dev, st.st_ino};
    if (link[k] ? isMember(*names[k]) : members_.count(id) > 0) {
      fail(index, outcome::failed, *names[k] + " is a job member of the batch; it is not overwritten");
      return false;
    }
  }
  if (direct) {
    // The run writes these names itself and, as expand, would follow a link standing at one
    // out of the output directory: such a link is removed first (the link, never what it
    // names), as the renames of a job's own process replace it.
    for (size_t k = 0; k < 2; ++k) {
      if (link[k] && unlink(names[k]->c_str()) != 0) {
        fail(index, outcome::failed, "cannot write its outputs: " + *names[k] + ": " + strerror(errno));
        return false;
      }
    }
  }
  r->index = index;
  r->direct = direct;
  r->text = direct ? text : tempName(text);
  r->map = direct ? map : tempName(map);

  *e = j.opts;
  e->job = j.path;
  e->text = r->text;
  e->map = r->map;
  e->html.clear();
  e->outputsAbsent = direct && absent;
  e->quiet = false;
  e->werror = false;
  // The names the files will have are held to the rules of outputs too: none may replace
  // a file the job reads or may read.
  e->guard.clear();
  if (!direct) {
    e->guard = {text, map};
    e->textShown = text;
    e->mapShown = map;
  }
  if (o_.html) e->guard.push_back(outPath(j, ".html"));
  return true;
}

// Starts the expand process of a job; false when the job failed before it could run.
bool batchrun::start(size_t index) {
  running r;
  expandopts e;
  if (!prepare(index, false, &r, &e)) return false;
  int rc = forkJobProcess([&e]() { return EXPAND_run(e); }, false, &r.pid, &r.errFd);
  if (rc != 0) {
    dropTemp(r.text);
    dropTemp(r.map);
    fail(index, outcome::failed, std::string("cannot start its process: ") + strerror(rc));
    return false;
  }
  r.started = now();
  running_.push_back(std::move(r));
  return true;
}

// A job expanded on this thread, its files put in place, within the time limit.
void batchrun::runInThread(size_t index) {
  running r;
  expandopts e;
  if (!prepare(index, true, &r, &e)) return;
  e.messages = &r.err;
  SESSION_setTimeLimit(o_.timeout);
  int code = kExitFailed;
  try {
    code = EXPAND_run(e);
  } catch (const std::bad_alloc &) {
    r.err += "prejcl: out of memory\n";
  }
  bool timedOut = SESSION_timedOut() != 0;
  SESSION_setTimeLimit(0);
  if (r.err.size() > kErrKeep) r.err.resize(kErrKeep);
  if (stopSignal != 0) {
    dropTemps(r);
    return;
  }
  if (timedOut && code != 0) {
    dropTemps(r);
    removeOutputs(jobs_[index]);
    fail(index, outcome::timedOut, "stopped after " + timeoutText(o_.timeout) + " s (--timeout)");
    return;
  }
  finish(r, W_EXITCODE(code, 0));
}

// What the report of an expanded job is made from: the temporary files under the names the
// files will have.
ReportJob batchrun::reportOf(const running &r) const {
  const job &j = jobs_[r.index];
  ReportJob rj;
  rj.jobPath = j.path;
  rj.textPath = r.text;
  rj.mapPath = r.map;
  rj.textName = outPath(j, ".jcl");
  rj.mapName = outPath(j, ".map");
  for (const std::string &w : r.warnings) rj.warnings.push_back(withoutPrefix(w));
  return rj;
}

// Starts the process that writes the report of an expanded job to a temporary file of its
// own.  The stop signals wait until the page is written whole, so that no file of the
// writer is left behind.  The reason when it cannot be started.
std::string batchrun::startReport(running &r) {
  std::string error;
  r.html = makeTemp(outPath(jobs_[r.index], ".html"), &error);
  if (r.html.empty()) return error;
  ReportJob rj = reportOf(r);
  std::string html = r.html;
  auto work = [&rj, &html]() {
    std::string why;
    if (writeHtmlReport(rj, html, &why)) return 0;
    fputs(("prejcl: " + why + "\n").c_str(), stderr);
    return kExitFailed;
  };
  if (int rc = forkJobProcess(work, true, &r.pid, &r.errFd); rc != 0)
    return std::string("cannot start its report: ") + strerror(rc);
  r.err.clear();
  r.reporting = true;
  return "";
}

// Writes the report of an expanded job on this thread, to a temporary file of its own; the
// reason when it cannot.
std::string batchrun::writeReport(running &r) {
  std::string error;
  r.html = makeTemp(outPath(jobs_[r.index], ".html"), &error);
  if (r.html.empty()) return error;
  std::string why;
  if (!writeHtmlReport(reportOf(r), r.html, &why)) return "its report: " + why;
  return "";
}

void batchrun::dropTemps(running &r) {
  for (std::string *t : {&r.text, &r.map, &r.html})
    if (!t->empty() && !(r.direct && t != &r.html)) dropTemp(*t);
}

// Puts the files of an expanded job in place and takes its result.
void batchrun::place(running &r) {
  const job &j = jobs_[r.index];
  // A batch that is being stopped puts no more files in place.
  if (stopSignal != 0) {
    dropTemps(r);
    return;
  }
  std::string text = outPath(j, ".jcl"), map = outPath(j, ".map");
  // On a thread the run has put the text and the map in place itself, as new files, under
  // names looked at before it (and in directories looked at once in the batch): only the
  // temporary files of a job process are still to be put where they go.
  if (!r.direct && (isMember(text) || isMember(map))) {
    dropTemps(r);
    removeOutputs(j);
    fail(r.index, outcome::failed,
         (isMember(text) ? text : map) + " is a job member of the batch; it is not overwritten");
    return;
  }
  std::string html = outPath(j, ".html");
  if (std::string why = r.direct ? "" : linkBelow(o_.outDir, dirOf(text)); !why.empty()) {
    dropTemps(r);
    if (r.direct) removeOutputs(j);
    fail(r.index, outcome::failed, "cannot write its outputs: " + why);
    return;
  }
  if ((!r.direct && (rename(r.text.c_str(), text.c_str()) != 0 || rename(r.map.c_str(), map.c_str()) != 0)) ||
      (!r.html.empty() && rename(r.html.c_str(), html.c_str()) != 0)) {
    std::string why = strerror(errno);
    dropTemps(r);
    removeOutputs(j);
    fail(r.index, outcome::failed, "cannot write its outputs in " + dirOf(text) + ": " + why);
    return;
  }
  // The run put its own text and map in place: only the batch's temporary files are
  // forgotten.
  if (!r.direct) {
    forgetTemp(r.text);
    forgetTemp(r.map);
  }
  if (!r.html.empty()) forgetTemp(r.html);
  jobresult &res = results_[r.index];
  res.textLines = r.lines;
  res.mapRecords = r.records;
  res.missing = r.missing;
  res.written = true;
  if (o_.expand.werror && !r.warnings.empty()) {
    // As with expand --werror: the files are written, and the job counts as failed.
    fail(r.index, outcome::failed,
         std::to_string(r.warnings.size()) + (r.warnings.size() == 1 ? " warning" : " warnings") +
             " with --werror: " + withoutPrefix(r.warnings.front()));
    return;
  }
  res.result = outcome::ok;
  res.exitStatus = 0;
}

// Takes the end of a job's process; true when the job goes on with its report.
bool batchrun::finish(running &r, int status) {
  const job &j = jobs_[r.index];
  auto drop = [&]() {
    dropTemps(r);
    removeOutputs(j);
  };
  std::string what = r.reporting ? "its report: " : "";
  // What a process that crashed told, or one that failed with more than messages of its
  // own (a sanitizer's report, say), is shown whole.
  auto tellAll = [&]() {
    if (r.err.empty()) return;
    tell(r.err.back() == '\n' ? r.err : r.err + "\n");
  };
  if (WIFSIGNALED(status)) {
    drop();
    tellAll();
    int sig = WTERMSIG(status);
    fail(r.index, outcome::crashed,
         what + "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")" +
             (WCOREDUMP(status) ? ", core dumped" : ""));
    results_[r.index].exitStatus = 128 + sig;
    return false;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code != 0) {
    drop();
    std::vector<std::string> told;
    bool foreign = false;
    for (const std::string &line : linesOf(r.err)) {
      if (line.find("warning: ") != std::string::npos)
        told.push_back(line);
      else if (line.rfind("prejcl: ", 0) != 0)
        foreign = true;
    }
    if (foreign)
      tellAll();
    else if (!r.reporting)
      showWarnings(j, told);
    std::string why = lastMessage(r.err);
    if (why.rfind(j.path + ": ", 0) == 0) why = why.substr(j.path.size() + 2);  // named already
    if (why.empty()) why = "exit status " + std::to_string(code);
    fail(r.index, outcome::failed, what + why);
    results_[r.index].exitStatus = code;
    return false;
  }
  if (r.reporting) {
    place(r);
    return false;
  }
  // The expansion is done: whatever it told is a warning.
  r.warnings = linesOf(r.err);
  showWarnings(j, r.warnings);
  if (!countLines(r.text, &r.lines) || !countMap(r.map, &r.records, &r.missing)) {
    drop();
    fail(r.index, outcome::failed, "its text or line map cannot be read back");
    return false;
  }
  if (o_.html) {
    std::string why = o_.isolate ? startReport(r) : writeReport(r);
    if (why.empty() && o_.isolate) return true;
    if (!why.empty()) {
      drop();
      fail(r.index, outcome::failed, why);
      return false;
    }
  }
  place(r);
  return false;
}

// A worker process of the batch and what it has sent so far of its next result.
struct batchrun::worker {
  pid_t pid = -1;
  int fd = -1;
  std::string in;
};

// Starts worker process slot (forked: the batch has no threads and has never run the
// library, so neither has the worker, and each process it starts for a job begins with the
// run-wide state untouched); false with the reason when it cannot.  The stop signals wait
// until the worker has its own copy of the batch's handling of them.
bool batchrun::startWorker(size_t slot, std::vector<worker> *workers, std::string *error) {
  pid_t batch = getpid();
  auto child = [&](int resultWrite, const sigset_t &before) {
    for (const worker &w : *workers) close(w.fd);
    // A batch that ends without a word (SIGKILL) stops its workers all the same.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != batch) stopSignal = SIGTERM;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    serve(slot, resultWrite);
    dropAllTemps();
    return 0;
  };
  worker w;
  if (int rc = forkWithPipe(child, &w.pid, &w.fd); rc != 0) {
    *error = strerror(rc);
    return false;
  }
  workers->push_back(std::move(w));
  return true;
}

// The life of a worker process: it takes the next job until none is left or the batch is
// stopped, and sends the result of each to the batch on resultFd.
void batchrun::serve(size_t slot, int resultFd) {
  resultPipe = resultFd;
  std::string told;
  captured = &told;
  for (;;) {
    if (stopSignal != 0) return;
    uint64_t taken = board_->next.fetch_add(1);
    if (taken >= order_.size()) return;
    size_t index = order_[taken];
    board_->current[slot].store(static_cast<int64_t>(index));
    runGuarded(index, &told, &batchrun::runJob);
    if (stopSignal != 0) return;
    const jobresult &r = results_[index];
    resultrecord rec{};
    rec.index = index;
    rec.result = static_cast<int32_t>(r.result);
    rec.exitStatus = r.exitStatus;
    rec.textLines = r.textLines;
    rec.mapRecords = r.mapRecords;
    rec.missing = r.missing;
    rec.written = r.written ? 1 : 0;
    rec.reasonSize = static_cast<uint32_t>(r.reason.size());
    rec.toldSize = static_cast<uint32_t>(told.size());
    std::string message(reinterpret_cast<const char *>(&rec), sizeof rec);
    message += r.reason;
    message += told;
    if (!FILEIO_writeAll(resultFd, message)) return;  // the batch is gone
    board_->current[slot].store(-1);
  }
}

// The jobs whose result the batch has not had fail for `reason`.
void batchrun::failUnreported(const std::string &reason) {
  for (size_t i = 0; i < jobs_.size(); ++i) {
    if (reported_[i]) continue;
    fail(i, outcome::failed, reason);
    reported_[i] = true;
    ++done_;
  }
  drawBar();
}

// Runs one job as `how` does, what it tells going to *told; a job that throws fails alone.
void batchrun::runGuarded(size_t index, std::string *told, void (batchrun::*how)(size_t)) {
  told->clear();
  try {
    (this->*how)(index);
  } catch (const std::bad_alloc &) {
    told->clear();
    fail(index, outcome::failed, "out of memory");
  } catch (const std::exception &e) {
    told->clear();
    fail(index, outcome::failed, std::string("internal error: ") + e.what());
  }
}

// Runs one job in this worker: its expand process, then (with --html) its report, each
// waited for here, and the files put in place.
void batchrun::runJob(size_t index) {
  running_.clear();
  if (!start(index)) return;
  char buf[16 * 1024];
  for (;;) {
    running &r = running_.back();
    bool killed = false, timedOut = false;
    for (;;) {
      if (stopSignal != 0 && !killed) {
        kill(r.pid, SIGTERM);
        killed = true;
      }
      if (!r.reporting && !killed && o_.timeout > 0 && now() - r.started > o_.timeout) {
        kill(r.pid, SIGKILL);
        killed = timedOut = true;
      }
      pollfd p{r.errFd, POLLIN, 0};
      if (poll(&p, 1, kPollMillis) <= 0) continue;
      ssize_t got = read(r.errFd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;  // the end of its messages: the process has ended, or is about to
      r.err.append(buf, std::min(static_cast<size_t>(got), kErrKeep - std::min(kErrKeep, r.err.size())));
    }
    close(r.errFd);
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut && stopSignal == 0) {
      dropTemps(r);
      removeOutputs(jobs_[r.index]);
      fail(r.index, outcome::timedOut, "stopped after " + timeoutText(o_.timeout) + " s (--timeout)");
      break;
    }
    if (stopSignal == 0 && finish(r, status)) continue;
    if (stopSignal != 0) dropTemps(r);
    break;
  }
  running_.clear();
}

// Takes what worker w has sent; false when it has ended.
bool batchrun::take(worker &w) {
  char buf[64 * 1024];
  ssize_t got = read(w.fd, buf, sizeof buf);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  w.in.append(buf, static_cast<size_t>(got));
  size_t at = 0;
  while (w.in.size() - at >= sizeof(resultrecord)) {
    resultrecord rec;
    memcpy(&rec, w.in.data() + at, sizeof rec);
    size_t size = sizeof rec + rec.reasonSize + rec.toldSize;
    if (w.in.size() - at < size) break;
    if (rec.index < jobs_.size() && !reported_[rec.index]) {
      jobresult &r = results_[rec.index];
      r.result = static_cast<outcome>(rec.result);
      r.exitStatus = rec.exitStatus;
      r.textLines = rec.textLines;
      r.mapRecords = rec.mapRecords;
      r.missing = rec.missing;
      r.written = rec.written != 0;
      r.reason.assign(w.in, at + sizeof rec, rec.reasonSize);
      tell(w.in.substr(at + sizeof rec + rec.reasonSize, rec.toldSize));
      reported_[rec.index] = true;
      ++done_;
      if (r.result != outcome::ok) ++failed_;
    }
    at += size;
  }
  w.in.erase(0, at);
  return true;
}

// A worker has ended (status as waitpid gives it) before its job was told: the job failed.
void batchrun::lost(size_t slot, int status) {
  int64_t index = board_->current[slot].load();
  if (index < 0 || static_cast<size_t>(index) >= jobs_.size() || reported_[static_cast<size_t>(index)])
    return;
  size_t i = static_cast<size_t>(index);
  std::string why;
  if (WIFSIGNALED(status))
    why = "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  else
    why = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  fail(i, outcome::crashed, "its worker process ended: " + why);
  reported_[i] = true;
  ++done_;
}

// The order in which `at` threads or workers take the jobs (batchorder.h): the jobs'
// output directories numbered as they first come in the list, and (bySize) their members'
// sizes as the look before the jobs found them.
std::vector<size_t> batchrun::takingOrder(int at, bool bySize) const {
  std::map<std::string, size_t> dirIndex;
  std::vector<orderedjob> jobs(jobs_.size());
  for (size_t i = 0; i < jobs_.size(); ++i) {
    jobs[i].dir = dirIndex.try_emplace(dirOf(outPath(jobs_[i], ".jcl")), dirIndex.size()).first->second;
    jobs[i].size = bySize ? static_cast<long long>(memberSizes_[listedAt_[i]]) : 0;
  }
  return takingOrderOf(jobs, at, bySize);
}

// The batch itself only starts the workers, takes their results, draws the progress bar
// and, once they have all ended, tells the jobs that none could run.
void batchrun::run(int workers) {
  reported_.assign(jobs_.size(), false);
  for (size_t i = 0; i < listed_.size(); ++i) lookAtMember(i);
  takeMembers();
  order_ = takingOrder(workers, false);  // the workers' copies of it are the batch's
  void *shared = mmap(nullptr, sizeof(jobboard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  std::string notRun;
  std::vector<worker> ws;
  if (shared == MAP_FAILED) {
    notRun = std::string("cannot start its process: ") + strerror(errno);
  } else {
    board_ = new (shared) jobboard;
    for (auto &c : board_->current) c.store(-1);
    for (size_t slot = 0; slot < static_cast<size_t>(workers) && stopSignal == 0; ++slot) {
      std::string error;
      if (!startWorker(slot, &ws, &error)) {
        if (ws.empty()) notRun = "cannot start its process: " + error;
        break;
      }
    }
  }
  std::vector<size_t> alive;
  for (size_t i = 0; i < ws.size(); ++i) alive.push_back(i);
  std::vector<pollfd> fds;
  bool killed = false;
  while (!alive.empty()) {
    if (stopSignal != 0 && !killed) {
      for (size_t i : alive) kill(ws[i].pid, SIGTERM);
      killed = true;
    }
    drawBar();
    fds.clear();
    for (size_t i : alive) fds.push_back({ws[i].fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), kPollMillis) <= 0) continue;
    // Ended workers leave the list from the back, so that the indexes before stay valid.
    for (size_t k = fds.size(); k-- > 0;) {
      if (fds[k].revents == 0) continue;
      size_t i = alive[k];
      if (take(ws[i])) continue;
      close(ws[i].fd);
      int status = 0;
      while (waitpid(ws[i].pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (stopSignal == 0) lost(i, status);
      alive.erase(alive.begin() + static_cast<long>(k));
    }
  }
  if (stopSignal == 0) failUnreported(notRun.empty() ? "not run: the worker processes of the batch have ended" : notRun);
  if (board_ != nullptr) {
    board_->~jobboard();
    munmap(shared, sizeof(jobboard));
    board_ = nullptr;
  }
  clearBar();
}

crew::crew(int threads) : wanted_(threads) {
  try {
    maker_ = std::thread([this] { make(); });
    makerStarted_ = true;
  } catch (const std::system_error &) {
    // The threads are made when they are wanted, by the thread that wants them.
  }
}

// The threads begin their work only once all are made: making one changes the process's
// mappings, which threads already at work would wait for.
void crew::make() {
  for (int t = 0; t < wanted_ && stopSignal == 0; ++t) {
    try {
      threads_.emplace_back([this] {
        go_.wait(0);
        if (go_.load() == 1) work_();
      });
    } catch (const std::system_error &e) {
      error_ = e.what();
      break;
    }
  }
}

size_t crew::made(std::string *error) {
  if (makerStarted_) {
    if (maker_.joinable()) maker_.join();
  } else if (threads_.empty() && error_.empty()) {
    make();
  }
  *error = error_;
  return threads_.size();
}

void crew::start(std::function<void()> work) {
  work_ = std::move(work);
  go_.store(1);
  go_.notify_all();
}

void crew::join() {
  for (std::thread &t : threads_)
    if (t.joinable()) t.join();
}

crew::~crew() {
  if (maker_.joinable()) maker_.join();
  if (go_.load() == 0) {
    go_.store(2);
    go_.notify_all();
  }
  join();
}

// The pool: each thread takes the next job from a counter, runs it to its end and hands the
// batch what is to be told of it; the batch tells it whole (never in the middle of the bar),
// counts it, and draws the progress bar.  A stop signal stops every run where it stands.
void batchrun::runThreads(crew &pool, int threads) {
  reported_.assign(jobs_.size(), false);
  // First the threads look at the job members together (each a share of them); the last to
  // finish makes the set of members and the order the jobs are taken in, and then they all
  // run jobs.
  std::vector<size_t> order;
  std::atomic<size_t> nextLook{0}, looked{0};
  std::atomic<bool> ready{false};
  bool unready = false;  // the order could not be made (out of memory): no job runs
  auto prepareJobs = [&]() {
    try {
      takeMembers();
      order = takingOrder(threads, true);
    } catch (const std::bad_alloc &) {
      unready = true;
    }
    ready.store(true);
    ready.notify_all();
  };
  if (listed_.empty()) prepareJobs();
  auto look = [&]() {
    for (;;) {
      size_t i = nextLook.fetch_add(1);
      if (i >= listed_.size()) break;
      lookAtMember(i);
      if (looked.fetch_add(1) + 1 == listed_.size()) prepareJobs();
    }
    ready.wait(false);
  };
  std::atomic<size_t> next{0};
  std::atomic<int> active{0};
  std::mutex lock;
  std::condition_variable ended;
  std::deque<std::pair<size_t, std::string>> told;  // jobs done, with what they tell
  auto work = [&]() {
    look();
    std::string mine;
    captured = &mine;
    for (;;) {
      if (stopSignal != 0 || unready) break;
      size_t taken = next.fetch_add(1);
      if (taken >= order.size()) break;
      size_t index = order[taken];
      runGuarded(index, &mine, &batchrun::runInThread);
      if (stopSignal != 0) break;
      std::lock_guard<std::mutex> guard(lock);
      told.emplace_back(index, mine);
    }
    captured = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    --active;
    ended.notify_one();
  };
  std::string notRun;
  drawBar();
  std::string error;
  active = static_cast<int>(pool.made(&error));
  if (active == 0) notRun = "cannot start its thread: " + (error.empty() ? std::string("stopped") : error);
  pool.start(work);
  for (;;) {
    std::deque<std::pair<size_t, std::string>> ready;
    bool over;
    {
      std::unique_lock<std::mutex> guard(lock);
      ended.wait_for(guard, std::chrono::milliseconds(kPollMillis), [&] { return !told.empty() || active == 0; });
      ready.swap(told);
      over = active == 0;
    }
    for (auto &[index, text] : ready) {
      tell(text);
      reported_[index] = true;
      ++done_;
    }
    drawBar();
    if (over) break;
  }
  pool.join();
  if (unready) notRun = "not run: out of memory";
  if (stopSignal == 0) failUnreported(notRun.empty() ? "not run: the threads of the batch have ended" : notRun);
  clearBar();
}

}  // namespace batchcmd
