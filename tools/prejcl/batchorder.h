// The order in which the threads or worker processes of a batch take its jobs.
#ifndef PREJCL_TOOLS_BATCHORDER_H
#define PREJCL_TOOLS_BATCHORDER_H

#include <stddef.h>

#include <vector>

namespace batchcmd {

// A job as its order sees it: the size of its member and the number of its output directory.
struct orderedjob {
  long long size = 0;
  size_t dir = 0;
};

// The order (indexes into jobs, each once) in which `at` threads or workers take the jobs.
// One takes them in the list's order.  Jobs of one output directory, which come together in
// the sorted list, would otherwise all create and rename their files in it at once, each
// waiting for the directory's lock in the kernel: more than one take them by turns from each
// directory, or (bySize) the long ones first, largest first (so that no long job is left to
// run alone at the end while the others have nothing to do), each passing over the next few
// while its directory is one the other threads are likely to be writing in, and then the
// others with each directory's spread evenly over the rest.  A long job's member is larger
// than an eighth of a thread's share of all the members' bytes.
std::vector<size_t> takingOrderOf(const std::vector<orderedjob> &jobs, int at, bool bySize);

}  // namespace batchcmd

#endif
