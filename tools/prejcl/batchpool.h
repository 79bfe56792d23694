// The pool of a batch: its jobs expanded on threads of the batch process, or (--isolate)
// each in a process of its own started by worker processes; the stop signals.
#ifndef PREJCL_TOOLS_BATCHPOOL_H
#define PREJCL_TOOLS_BATCHPOOL_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batchjobs.h"
#include "progress.h"
#include "report.h"

namespace batchcmd {

constexpr int kMaxWorkers = 1024;  // jobs at once at most

// The stop signal taken, 0 while none; read by every thread of the pool.
extern std::atomic<int> stopSignal;

// Catches the stop signals (SIGINT, SIGTERM, SIGHUP not ignored when the batch began): the
// runs on the threads stop where they stand, the workers stop their jobs.
void catchStops();

struct jobboard;  // the counter the workers take the jobs from (batchpool.cpp)

// The threads of a batch, made by a thread of their own while the batch reads its list and
// names its jobs, each waiting for its work.  Those given none end with the crew.
class crew {
 public:
  explicit crew(int threads);
  ~crew();
  crew(const crew &) = delete;
  crew &operator=(const crew &) = delete;
  // Waits until the threads are made: how many are, and why no more could be.
  size_t made(std::string *error);
  // Every thread made does the work, once; join waits until all have.
  void start(std::function<void()> work);
  void join();

 private:
  void make();
  int wanted_;
  std::thread maker_;
  bool makerStarted_ = false;
  std::vector<std::thread> threads_;
  std::string error_;
  std::function<void()> work_;
  std::atomic<int> go_{0};  // 0: wait; 1: work; 2: end
};

// A job in progress: first its expand process, then (with --html) the process that writes
// its report.
struct running {
  size_t index = 0;
  pid_t pid = -1;
  int errFd = -1;
  std::string err;                    // what the process told on standard error
  std::string text, map, html;        // the temporary files of the job
  // On a thread the run writes the text and the map under their own names (putting them in
  // place whole itself): text and map are then those names, and no temporary files.
  bool direct = false;
  bool reporting = false;
  double started = 0;                 // when its expand process was started
  std::vector<std::string> warnings;  // those of the expansion
  long lines = 0, records = 0, missing = 0;
};

class batchrun {
 public:
  // listed: every job member of the whole list (other shards' too), which no output may
  // replace; listedAt: where each of jobs stands in it.
  batchrun(const batchopts &o, std::vector<job> &jobs, std::vector<std::string> listed,
           std::vector<size_t> listedAt)
      : o_(o), jobs_(jobs), results_(jobs.size()), listed_(std::move(listed)),
        listedAt_(std::move(listedAt)), memberIds_(listed_.size()), memberSizes_(listed_.size()),
        memberFound_(listed_.size()) {}

  void run(int workers);         // --isolate: worker processes, a process per job
  void runThreads(crew &pool, int threads);  // the jobs on threads of this process
  const std::vector<jobresult> &results() const { return results_; }
  size_t failed() const { return failed_; }
  double seconds() const { return now() - start_; }
  std::string outPath(const job &j, const char *ext) const {
    return o_.outDir + "/" + j.stem + ext;
  }

 private:
  struct worker;
  bool startWorker(size_t slot, std::vector<worker> *workers, std::string *error);
  void serve(size_t slot, int resultFd);
  void runJob(size_t index);
  bool take(worker &w);
  void lost(size_t slot, int status);
  bool start(size_t index);
  bool prepare(size_t index, bool direct, running *r, expandopts *e);
  void runInThread(size_t index);
  void runGuarded(size_t index, std::string *told, void (batchrun::*how)(size_t));
  void failUnreported(const std::string &reason);
  ReportJob reportOf(const running &r) const;
  std::string writeReport(running &r);
  std::string startReport(running &r);
  void dropTemps(running &r);
  bool finish(running &r, int status);
  void place(running &r);
  void showWarnings(const job &j, const std::vector<std::string> &warnings);
  void fail(size_t index, outcome how, const std::string &reason);
  void removeOutputs(const job &j);
  bool isMember(const std::string &path) const;
  void lookAtMember(size_t i);
  void takeMembers();
  std::vector<size_t> takingOrder(int at, bool bySize) const;
  void drawBar() { bar_.draw(done_, jobs_.size(), failed_.load(), start_); }

  const batchopts &o_;
  std::vector<job> &jobs_;
  std::vector<jobresult> results_;
  std::vector<std::string> listed_;
  std::vector<size_t> listedAt_;
  std::vector<fileid> memberIds_;    // of listed_, as looked at before the jobs run
  std::vector<off_t> memberSizes_;
  std::vector<char> memberFound_;
  std::set<fileid> members_;  // every job member of the batch: never overwritten
  std::vector<running> running_;   // in a worker: the job in progress
  jobboard *board_ = nullptr;      // shared with the workers
  std::vector<size_t> order_;      // with --isolate: the order the workers take the jobs in
  std::vector<bool> reported_;     // the jobs whose result the batch has
  size_t done_ = 0;
  std::atomic<size_t> failed_{0};
  double start_ = now();
  progressbar bar_;
};

}  // namespace batchcmd

#endif
