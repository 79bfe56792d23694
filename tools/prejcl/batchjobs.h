// The jobs of a batch: the options each is expanded with, the lists that name them (the
// command line, a list file, a directory walked), and the output names they are given.
#ifndef PREJCL_TOOLS_BATCHJOBS_H
#define PREJCL_TOOLS_BATCHJOBS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "batch.h"

namespace batchcmd {

struct job {
  std::string path;      // as given to expand
  std::string key;       // sort key: the path as given, relative to DIR for --dir
  std::string rel;       // path of the outputs below the output directory, extension kept
  std::string stem;      // the same without the extension: outputs stem.jcl and stem.map
  expandopts opts;
  std::string refused;   // why the job is not run; empty: it is run
};

enum class outcome { ok, failed, crashed, timedOut };

struct jobresult {
  outcome result = outcome::failed;
  std::string reason;
  long textLines = 0;
  long mapRecords = 0;
  long missing = 0;
  bool written = false;  // its text and line map are in place
  int exitStatus = 1;    // as the index shows it: 0 done, 128 + N killed by signal N
};

// A file by device and inode: any spelling of its path finds it.
struct fileid {
  dev_t dev;
  ino_t ino;
  bool operator<(const fileid &b) const { return dev != b.dev ? dev < b.dev : ino < b.ino; }
};

bool idOf(const std::string &path, fileid *id);

// The options a job is expanded with, on the batch command and on a line of a list file.
void addJobOptions(CLI::App *app, expandopts *o);

// Reads the list file: one job a line, optionally followed by expand options for that job;
// blank lines and lines beginning with '#' are skipped.  The exit status on failure.
int readList(const batchopts &o, std::vector<job> *jobs);

// Takes the members below root/sub, recursively, in no order: names beginning with "." and
// the output directory (outId) are passed over; symbolic links to files are followed, those
// to directories not.  The exit status on failure.
int walkDir(const batchopts &o, const std::string &root, const std::string &sub,
            const fileid &outId, std::vector<job> *jobs);

// Sorts the jobs, drops repeats of one job with the same options, and gives each its output
// names: the path without its extension, or with it where two paths would share a name; a
// name still shared is kept by the first job in order and refuses the others.  The name
// reserved (that of the index page, with HTML reports) is the batch's own.
void nameJobs(std::vector<job> *jobs, const std::string &reserved);

// A path without the slashes at its end ("/" stays).
std::string withoutTrailingSlashes(std::string path);

}  // namespace batchcmd

#endif
