// The batch command: many job members expanded into one output directory, several at a time
// on threads of the batch (or each in a process of its own), with a summary of every job's
// result.
#ifndef PREJCL_TOOLS_BATCH_H
#define PREJCL_TOOLS_BATCH_H

#include <string>
#include <vector>

#include "expand.h"

namespace CLI {
class App;
}

struct batchopts {
  std::vector<std::string> jobs;   // job members named on the command line
  std::string list;                // list file of jobs ("-": standard input); empty: none
  std::string dir;                 // directory whose job members are taken; empty: none
  std::vector<std::string> globs;  // --dir: file-name patterns; empty: every name
  bool allFiles = false;           // --dir: every regular file, not only those that are jobs
  std::string outDir = "prejcl-out";
  int workers = 0;                 // jobs at once (threads, or worker processes with
                                   // isolate); 0: the number of processors
  bool isolate = false;            // a process per job, as for untrusted input
  double timeout = 60;             // seconds a job may take; 0: no limit
  bool sharded = false;
  long shardIndex = 0;             // --shard K/N: K
  long shardCount = 1;             // --shard K/N: N
  bool quiet = false;              // the warnings of the jobs are not shown
  bool html = false;               // an HTML report per job and an index page
  bool wait = false;               // wait for another batch in OUTDIR instead of failing
  expandopts expand;               // the options that every job is expanded with (and
                                   // --werror, which the batch applies itself)
};

// Adds the batch subcommand to the command line, its values going to *o.
CLI::App *BATCH_addCommand(CLI::App &app, batchopts *o);

// Runs the batch; the result is the exit status (0 every job done, 1 a job or the batch
// failed, 2 usage error).
int BATCH_run(const batchopts &o);

#endif
