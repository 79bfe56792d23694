// The batch command.  By default every job is expanded on a thread of the batch: runs of the
// library on different threads are independent, so -j threads take the next job from a
// counter, each runs the expand command on its job in this process (its messages kept, not
// written), the library writing the text and the line map under their final names (each under
// a hidden temporary name until both are whole, as for expand), and hands the batch what is
// to be told.  A run past --timeout stops where it reads its next line.  With --isolate every job is expanded by a process of its own, as for
// untrusted input: the batch forks its -j workers once; each takes the next job from a
// counter in memory shared with the batch, starts the job's process (a fork running the
// expand command; killed past --timeout), waits for it, puts its files in place and sends the
// batch a result record with what is to be told of the job.  Either way the batch itself only
// takes the results, draws the progress bar and writes the summary, so that its own work per
// job (a few microseconds) does not limit how many jobs a second are done.  A job whose run
// ends with status 0 has its files in place (on a thread the run put them there; with
// --isolate the worker renames them); any other end (failure, signal, time limit) removes
// them, and the job is told with its name and reason while the others go on.
//
// The jobs are sorted before the shard is taken, so that every machine of a sharded run sees
// the same order; output names are made from the job paths so that nothing is ever written
// outside the output directory.
#include "batch.h"

#include <errno.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batchjobs.h"
#include "batchout.h"
#include "batchpool.h"
#include "progress.h"
#include "report.h"

using namespace batchcmd;

namespace {

constexpr long kMaxShards = 1000000;
constexpr int kKeptMemory = 1 << 30;                // bytes freed that stay with the process
constexpr int kLargestPooledBlock = 32 * 1024 * 1024;  // the allocator's own limit
constexpr int kHeapStep = 8 * 1024 * 1024;

int numberOfProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// The threads run one job after another, each allocating and freeing much the same memory:
// what a job frees stays with the process for the next one, rather than going back to the
// system at every free and being faulted in again (and cleared) by the next job.  Blocks
// past the largest threshold the allocator takes are still mapped on their own.
void keepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, kKeptMemory);
  mallopt(M_MMAP_THRESHOLD, kLargestPooledBlock);
  // A thread's heap grows in large steps: each step changes the mappings of the whole
  // process, which the other threads' page faults wait for.
  mallopt(M_TOP_PAD, kHeapStep);
}

}  // namespace

CLI::App *BATCH_addCommand(CLI::App &app, batchopts *o) {
  CLI::App *b = app.add_subcommand(
      "batch",
      "Expand many job members into OUTDIR, several at a time (on threads, or each in a\n"
      "process of its own with --isolate).");
  b->add_option("JOB", o->jobs,
                "Job members to expand; their outputs go to their paths below OUTDIR (a leading\n"
                "/ or ../ dropped)")
      ->type_name("");
  CLI::Option *list =
      b->add_option("--list", o->list,
                    "Expand the jobs that FILE names, one a line (- for standard input), each\n"
                    "optionally followed by expand options for that job alone (-L DIR, -B DIR,\n"
                    "--select-id N, flags; quoted as in a shell); blank lines and lines\n"
                    "beginning with # are passed over")
          ->type_name("FILE");
  CLI::Option *dir =
      b->add_option("--dir", o->dir,
                    "Expand the jobs in DIR and the directories below it, their folders mirrored\n"
                    "in OUTDIR. A file is a job when it has a JOB statement, or an EXEC statement\n"
                    "and no PROC statement first (or an EXEC after a PEND); names beginning with\n"
                    "a dot and OUTDIR are passed over")
          ->type_name("DIR");
  b->add_option("--glob", o->globs,
                "With --dir: take only files whose name matches PATTERN (shell pattern;\n"
                "repeatable, any may match)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  b->add_flag("--all-files", o->allFiles,
              "With --dir: take every regular file (that --glob lets through), not only jobs");
  b->add_option("-O,--out-dir", o->outDir, "Output directory (made when missing)")
      ->type_name("OUTDIR")
      ->default_str(o->outDir)
      ->check(CLI::Validator(
          [](std::string &s) { return s.empty() ? std::string("must not be empty") : std::string(); },
          ""));
  b->add_option("-j,--jobs", o->workers,
                "Jobs expanded at once, each on a thread of the batch (with --isolate: worker\n"
                "processes); default: the number of processors")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxWorkers));
  b->add_flag("--isolate", o->isolate,
              "Expand every job in a process of its own (for untrusted input: a job that\n"
              "crashes takes nothing else with it)");
  b->add_option("--timeout", o->timeout,
                "Stop a job that takes longer than SECONDS (0: no limit): it is told as\n"
                "timed out and leaves no files; the others go on")
      ->type_name("SECONDS")
      ->default_str("60")
      ->check(CLI::Range(0.0, 1e9));
  b->add_option_function<std::string>(
       "--shard",
       [o](const std::string &) { o->sharded = true; },
       "Expand only every N-th job of the sorted job list, starting at the K-th (0-based):\n"
       "for Slurm arrays, indexed Jobs and the like; the summary is then\n"
       "OUTDIR/summary-K-of-N.tsv")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [o](std::string &s) {
            long k = -1, n = -1;
            char tail = 0;
            if (s.find_first_not_of("0123456789/") != std::string::npos ||
                sscanf(s.c_str(), "%ld/%ld%c", &k, &n, &tail) != 2 || n < 1 || n > kMaxShards ||
                k < 0 || k >= n)
              return std::string("must be K/N with 0 <= K < N (for example 0/4), not " + s);
            o->shardIndex = k;
            o->shardCount = n;
            return std::string();
          },
          ""));
  b->add_flag("--html", o->html,
              "Also write NAME.html, the HTML report of each job (as expand --html makes it),\n"
              "and OUTDIR/index.html with every job and a link to its report");
  b->add_flag("--wait", o->wait,
              "When another batch is writing OUTDIR, wait until it is done (without it the\n"
              "batch fails at once)");
  b->add_flag("-q,--quiet", o->quiet, "Do not show the warnings of the jobs (members not found)");
  b->add_flag("--werror", o->expand.werror,
              "A job with any warning counts as failed (its files are still written)");
  addJobOptions(b, &o->expand);
  list->excludes(dir);
  b->footer(
      "For a job member NAME.EXT: NAME.jcl and NAME.map below OUTDIR, byte for byte as\n"
      "`prejcl expand` makes them. A job that fails, crashes or times out is told with its\n"
      "name and reason; the others go on.\n"
      "Examples:\n"
      "  prejcl batch --dir jobs -L proclib -L inclib -O out -j 8\n"
      "  prejcl batch --list jobs.txt -O out --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT\n"
      "OUTDIR/summary.tsv has a header line and one line per job: job, result (ok, failed,\n"
      "crashed, timed_out), text_lines, map_records, missing_members, reason.\n"
      "Exit status: 0 every job done, 1 a job failed (each is named), 2 usage error.");
  return b;
}

int BATCH_run(const batchopts &o) {
  int kinds = (o.jobs.empty() ? 0 : 1) + (o.list.empty() ? 0 : 1) + (o.dir.empty() ? 0 : 1);
  if (kinds != 1)
    return usage(kinds == 0 ? "batch: name the jobs: JOB..., --list FILE or --dir DIR"
                            : "batch: name the jobs in one way only: JOB..., --list FILE or --dir DIR");
  if ((!o.globs.empty() || o.allFiles) && o.dir.empty())
    return usage("batch: --glob and --all-files go with --dir");

  std::string outDir = withoutTrailingSlashes(o.outDir);
  batchopts opts = o;
  opts.outDir = outDir;
  int workers = o.workers > 0 ? o.workers : numberOfProcessors();
  if (!o.jobs.empty()) workers = std::min<int>(workers, static_cast<int>(std::min<size_t>(o.jobs.size(), kMaxWorkers)));
  // On threads, the threads are made while the jobs are read and named.
  std::optional<crew> pool;
  if (!o.isolate) {
    keepFreedMemory();
    pool.emplace(workers);
  }

  std::vector<job> jobs;
  if (!o.jobs.empty()) {
    for (const std::string &p : o.jobs) {
      job j;
      j.path = p;
      j.key = p;
      j.opts = o.expand;
      jobs.push_back(std::move(j));
    }
  } else if (!o.list.empty()) {
    if (int status = readList(o, &jobs); status != 0) return status;
  }

  fileid outId{};
  std::string root;
  if (!o.dir.empty()) {
    root = withoutTrailingSlashes(o.dir);
    struct stat st;
    if (stat(root.c_str(), &st) != 0) {
      say(o.dir + ": " + (errno == ENOENT ? std::string("no such directory") : strerror(errno)));
      return kExitFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
      say(o.dir + ": not a directory");
      return kExitFailed;
    }
  }
  if (std::string why = makeDirs(outDir); !why.empty()) {
    say("cannot make the output directory " + why);
    return kExitFailed;
  }
  if (std::string why = lockOutDir(o, outDir); !why.empty()) {
    say("batch: " + why);
    return kExitFailed;
  }
  idOf(outDir, &outId);
  if (!o.dir.empty()) {
    fileid rootId;
    if (idOf(root, &rootId) && rootId.dev == outId.dev && rootId.ino == outId.ino)
      return usage("batch: the output directory " + o.outDir + " is the job directory " + o.dir);
    if (int status = walkDir(o, root, "", outId, &jobs); status != 0) return status;
  }

  // Shards of one batch may share the output directory: each has a summary of its own.
  std::string suffix = o.sharded ? "-" + std::to_string(o.shardIndex) + "-of-" +
                                       std::to_string(o.shardCount)
                                 : "";
  std::string indexStem = "index" + suffix;
  nameJobs(&jobs, o.html ? indexStem : "");
  // Every job member of the whole list, other shards' too, is kept from being overwritten
  // (the pool looks at them before the jobs run).
  std::vector<std::string> listed;
  listed.reserve(jobs.size());
  for (const job &j : jobs) listed.push_back(j.path);
  std::vector<size_t> listedAt;
  if (o.sharded) {
    std::vector<job> mine;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (static_cast<long>(i % static_cast<size_t>(o.shardCount)) == o.shardIndex) {
        mine.push_back(std::move(jobs[i]));
        listedAt.push_back(i);
      }
    jobs = std::move(mine);
  } else {
    for (size_t i = 0; i < jobs.size(); ++i) listedAt.push_back(i);
  }

  sweepLeftovers(outDir, jobs, {"summary" + suffix + ".tsv", indexStem + ".html"});
  // A -L or -B directory of the command that is not there is told once, here, not by every
  // job; with --werror it fails the batch.
  std::vector<std::string> checked = o.expand.libs;
  if (!o.expand.base.empty()) checked.push_back(o.expand.base);
  bool missingDir = false;
  for (size_t i = 0; i < checked.size(); ++i) {
    struct stat st;
    if (stat(checked[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    missingDir = true;
    bool lib = i < o.expand.libs.size();
    if (!o.quiet)
      say("batch: warning: " + checked[i] + ": no such directory (" + (lib ? "-L" : "-B") +
          "); the jobs are expanded without it");
  }
  // The directories that list lines add are looked at once each, not by every job that
  // names them: those that are there need no look from the jobs; one that is not is still
  // told by each job that names it.
  std::map<std::string, bool> there;
  auto isThere = [&](const std::string &dir) {
    auto [it, fresh] = there.try_emplace(dir, false);
    if (fresh) {
      struct stat st;
      it->second = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return it->second;
  };
  for (job &j : jobs) {
    j.opts.checkedDirs = checked;
    for (size_t i = o.expand.libs.size(); i < j.opts.libs.size(); ++i)
      if (isThere(j.opts.libs[i])) j.opts.checkedDirs.push_back(j.opts.libs[i]);
    if (!j.opts.base.empty() && j.opts.base != o.expand.base && isThere(j.opts.base))
      j.opts.checkedDirs.push_back(j.opts.base);
  }
  catchStops();
  workers = std::max(1, std::min<int>(workers, static_cast<int>(std::max<size_t>(1, jobs.size()))));
  batchrun run(opts, jobs, std::move(listed), std::move(listedAt));
  if (o.isolate) {
    run.run(workers);
  } else {
    // A text past the file-size limit is a write that fails, and fails its job alone.
    signal(SIGXFSZ, SIG_IGN);
    run.runThreads(*pool, workers);
  }

  if (stopSignal != 0) {
    dropAllTemps();
    say("batch: stopped by signal " + std::to_string(stopSignal) + "; no summary written");
    int sig = stopSignal;
    signal(sig, SIG_DFL);
    raise(sig);
    return kExitFailed;
  }

  std::string summary = outDir + "/summary" + suffix + ".tsv";
  bool ok = run.failed() == 0 && !(missingDir && o.expand.werror);
  bool summaryWritten = true;
  if (std::string why = writeAtomically(summary, summaryText(jobs, run.results())); !why.empty()) {
    say(why);
    ok = false;
    summaryWritten = false;
  }
  if (o.html) {
    std::vector<IndexRow> rows;
    for (size_t i = 0; i < jobs.size(); ++i) {
      const jobresult &r = run.results()[i];
      rows.push_back({jobs[i].path, r.written ? hrefOf(jobs[i].stem + ".html") : "",
                      r.exitStatus, r.textLines, r.mapRecords, r.missing});
    }
    if (std::string why; !writeHtmlIndex(rows, outDir + "/" + indexStem + ".html", &why)) {
      say(why);
      ok = false;
    }
  }
  double secs = run.seconds();
  char figures[128];
  snprintf(figures, sizeof figures, "%zu %s: %zu done, %zu failed in %.2f s (%.1f jobs/s)",
           jobs.size(), jobs.size() == 1 ? "job" : "jobs", jobs.size() - run.failed(),
           run.failed(), secs, secs > 0 ? static_cast<double>(jobs.size()) / secs : 0.0);
  std::string line =
      std::string(figures) + (summaryWritten ? "; summary in " + summary : "; no summary written") + "\n";
  if (fputs(line.c_str(), stdout) < 0 || fflush(stdout) != 0) {
    say(std::string("cannot write standard output: ") + strerror(errno));
    ok = false;
  }
  return ok ? 0 : kExitFailed;
}

