// The benchmark job generator: writes a large, realistic job into a directory (JOB.jcl, its
// catalogued procedures under proclib/, its INCLUDE members under incl/, and base/DSNDIR.MAP
// mapping the job's JCLLIB library to proclib/).
#ifndef PREJCL_BENCH_JOBGEN_H
#define PREJCL_BENCH_JOBGEN_H

#include <string>

namespace jobgen {

struct Counts {
  long lines = 0;       // lines of JOB.jcl
  long bytes = 0;       // bytes of JOB.jcl
  long procCalls = 0;   // EXEC statements naming a catalogued procedure
  long includes = 0;    // INCLUDE statements
  long dataLines = 0;   // lines of in-stream data
  long overrides = 0;   // step-qualified DD statements
};

// Writes the job of about `lines` lines (never fewer) into `dir`, which must exist; the
// members and DSNDIR.MAP are written beside it.  Returns false when a file cannot be written.
bool writeJob(const std::string &dir, long lines, Counts *counts);

}  // namespace jobgen

#endif
