// The order in which the threads or worker processes of a batch take its jobs.
#include "batchorder.h"

#include <algorithm>
#include <vector>

namespace batchcmd {

std::vector<size_t> takingOrderOf(const std::vector<orderedjob> &jobs, int at, bool bySize) {
  std::vector<size_t> order;
  order.reserve(jobs.size());
  if (at <= 1) {
    for (size_t i = 0; i < jobs.size(); ++i) order.push_back(i);
    return order;
  }
  size_t dirCount = 0;
  for (const orderedjob &j : jobs) dirCount = std::max(dirCount, j.dir + 1);
  if (!bySize) {
    std::vector<std::vector<size_t>> dirs(dirCount);  // the jobs of each, in the list's order
    for (size_t i = 0; i < jobs.size(); ++i) dirs[jobs[i].dir].push_back(i);
    for (size_t round = 0; order.size() < jobs.size(); ++round)
      for (const std::vector<size_t> &d : dirs)
        if (round < d.size()) order.push_back(d[round]);
    return order;
  }
  std::vector<size_t> largest(jobs.size());
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = i;
  std::stable_sort(largest.begin(), largest.end(), [&](size_t a, size_t b) { return jobs[a].size > jobs[b].size; });
  long long total = 0;
  for (const orderedjob &j : jobs) total += j.size;
  const long long longJob = total / (8 * static_cast<long long>(at));
  size_t longs = 0;
  while (longs < largest.size() && jobs[largest[longs]].size > longJob) ++longs;
  const size_t busy = static_cast<size_t>(at) - 1;       // directories the others are in
  const size_t lookAhead = 4 * static_cast<size_t>(at);  // jobs passed over at most
  std::vector<char> taken(longs, 0);
  std::vector<size_t> recent;  // the directories of the last `busy` jobs taken
  std::vector<size_t> inRecent(dirCount, 0);
  size_t first = 0;
  while (order.size() < longs) {
    while (taken[first]) ++first;
    size_t pick = first;
    for (size_t p = first, seen = 0; p < longs && seen < lookAhead; ++p) {
      if (taken[p]) continue;
      ++seen;
      if (inRecent[jobs[largest[p]].dir] == 0) {
        pick = p;
        break;
      }
    }
    taken[pick] = 1;
    order.push_back(largest[pick]);
    size_t d = jobs[largest[pick]].dir;
    recent.push_back(d);
    ++inRecent[d];
    if (recent.size() > busy) {
      --inRecent[recent.front()];
      recent.erase(recent.begin());
    }
  }
  // The others are spread out: the jobs of each directory (its larger ones first) are given
  // places evenly over the rest of the order, so that no directory is left to the end.
  std::vector<std::vector<size_t>> rest(dirCount);
  for (size_t p = longs; p < largest.size(); ++p) rest[jobs[largest[p]].dir].push_back(largest[p]);
  struct placed {
    double at;  // where in the rest of the order, 0 to 1
    size_t dir, job;
  };
  std::vector<placed> spread;
  spread.reserve(largest.size() - longs);
  for (size_t d = 0; d < rest.size(); ++d)
    for (size_t k = 0; k < rest[d].size(); ++k)
      spread.push_back({(static_cast<double>(k) + 0.5) / static_cast<double>(rest[d].size()), d, rest[d][k]});
  std::sort(spread.begin(), spread.end(), [](const placed &a, const placed &b) {
    return a.at != b.at ? a.at < b.at : a.dir < b.dir;
  });
  for (const placed &p : spread) order.push_back(p.job);
  return order;
}

}  // namespace batchcmd
