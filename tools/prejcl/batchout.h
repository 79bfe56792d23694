// The files of a batch: output directories, temporary files, outputs read back, the lock of
// the output directory, and the summary.
#ifndef PREJCL_TOOLS_BATCHOUT_H
#define PREJCL_TOOLS_BATCHOUT_H

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "batchjobs.h"

namespace batchcmd {

// The batch's own file bookkeeping (the temporary files, the temporary-name tag) is shared
// by the threads of the pool under this lock.
extern std::recursive_mutex filesLock;

// Makes the directory and those above it; the reason on failure.
std::string makeDirs(const std::string &path);
// Why a directory below the output directory may not be written in: a component below
// outDir is a symbolic link (writing through it would put files, and remove them, outside
// the output directory) or no directory; empty when none is.
std::string linkBelow(const std::string &outDir, const std::string &dir);
// Makes the directories from outDir down to dir, none of them a symbolic link; the reason
// on failure.
std::string makeDirsBelow(const std::string &outDir, const std::string &dir);
std::string dirOf(const std::string &path);   // "." for a bare name
std::string baseOf(const std::string &path);

// Temporary files of the batch (under filesLock), removed at every way out: dropAllTemps
// removes them all (a stopped batch, a worker that ends).
extern std::set<std::string> temps;
void dropAllTemps();
// A temporary file put in place or removed.
void forgetTemp(const std::string &path);
// Makes an empty temporary file beside path ("DIR/.NAME.XXXXXX"); its path, or empty with
// the reason.
std::string makeTemp(const std::string &path, std::string *error);
// A name for a temporary file beside path that no other batch takes, not even one on
// another machine writing to the same directory ("DIR/.NAME.RANDOM-N"); the process that
// writes it makes it.  Each worker process of the batch has a tag of its own.
std::string tempName(const std::string &path);
// Removes a temporary file of the batch with those that the library made for it (its
// ".NAME.prejcl-XXXXXX" beside it), which a job killed outright leaves behind.
void dropTemp(const std::string &path);
// Writes a whole file under a temporary name, flushed to the disk, and renames it into
// place; the reason on failure (nothing is left then).
std::string writeAtomically(const std::string &path, const std::string &data);

// Lines of a text: its line feeds, and a last line without one.
bool countLines(const std::string &path, long *lines);
// Records of a line map and members not found (opening records of a procedure or INCLUDE
// member without a path, as the expand command tells them).
bool countMap(const std::string &path, long *records, long *missing);

// Takes the locks of the output directory (see batchout.cpp); the reason when another batch
// holds them (or they cannot be taken).
std::string lockOutDir(const batchopts &o, const std::string &outDir);
// Removes the temporary files that an earlier batch killed outright left beside the outputs
// of these jobs and beside the batch's own files `own` in outDir.
void sweepLeftovers(const std::string &outDir, const std::vector<job> &jobs, const std::vector<std::string> &own);

// A text as one field of the summary: backslash, tab, line feed and carriage return escaped.
std::string tsvField(const std::string &text);
// Percent-encoding of a relative path for a link.
std::string hrefOf(const std::string &path);
// The summary: a header line and one line per job.
std::string summaryText(const std::vector<job> &jobs, const std::vector<jobresult> &results);

}  // namespace batchcmd

#endif
