// The expand command: one run of the library on a job member, with the reasons of a failed
// run found out and the run's diagnostics told as warnings.
#ifndef PREJCL_TOOLS_EXPAND_H
#define PREJCL_TOOLS_EXPAND_H

#include <string>
#include <vector>

struct expandopts {
  std::string job;                // the job member
  bool jobOnStdin = false;        // the job is read from standard input (expand -)
  std::string jobName;            // what the messages call the job; empty: job
  std::string text;               // expanded text file; empty: standard output
  std::string map;                // line-map file; empty: none kept
  std::vector<std::string> libs;  // default search directories, in order
  std::string base;               // base directory of SYMBOLIC.INI and DSNDIR.MAP; empty: none
  bool hasSelectId = false;
  long selectId = 0;
  bool procWithoutProc = false;
  bool nullEndsMember = false;
  bool nationalChars = false;
  bool systemRules = false;       // expansion by the system's rules, as valid JCL
  std::string html;               // HTML report of the expanded job; empty: none
  bool quiet = false;             // no warnings on standard error
  bool werror = false;            // any warning fails the run (exit 1), files still written
  bool jsonDiagnostics = false;   // warnings on standard error as JSON lines
  bool color = false;             // warnings in gcc's colours (GCC_COLORS)
  // Directories of -L and -B that the caller has checked and told of already (a batch tells
  // a missing one once, not at every job).
  std::vector<std::string> checkedDirs;
  // Further paths that the outputs will be given (the batch's final names): held to the same
  // rules as the outputs, and never an input of the run.
  std::vector<std::string> guard;
  // The caller found nothing at the text's and the map's names just before the run (a
  // batch's new outputs): they need not be looked at again before it.
  bool outputsAbsent = false;
  // The names a failure to write the text or the map tells (the batch's final names, its
  // temporary files being written); empty: text and map as given.
  std::string textShown, mapShown;
  // When set, what the run tells (messages and warnings) is appended here rather than written
  // to standard error, and the run leaves the signals alone: a run on a thread of a batch,
  // whose text and map are named.
  std::string *messages = nullptr;
};

// Why the outputs of o cannot be written as named (a kind that is not written, one file
// named twice, a file the run reads or may read), as a message without "prejcl: "; empty
// when they can.
std::string EXPAND_outputsProblem(const expandopts &o);

// Runs the expansion; the result is the exit status (0 done, 1 failed, with a message).
// Runs on different threads are independent.
int EXPAND_run(const expandopts &opts);

#endif
