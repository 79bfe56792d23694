// The order in which the threads of a batch take its jobs: every job once; one thread in the
// list's order; worker processes by turns from each output directory; threads the long jobs
// first, largest first, and the others with each directory's jobs spread over the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "batchorder.h"

namespace {

using batchcmd::orderedjob;
using batchcmd::takingOrderOf;

// Jobs in the list's order: `count` jobs in each directory, of the sizes given in turn.
std::vector<orderedjob> jobsOf(const std::vector<std::pair<size_t, std::vector<long long>>> &dirs) {
  std::vector<orderedjob> jobs;
  for (size_t d = 0; d < dirs.size(); ++d)
    for (size_t k = 0; k < dirs[d].first; ++k) jobs.push_back({dirs[d].second[k % dirs[d].second.size()], d});
  return jobs;
}

bool isEveryJobOnce(const std::vector<size_t> &order, size_t count) {
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != i) return false;
  return sorted.size() == count;
}

TEST(BatchOrder, OneThreadTakesTheListsOrderAndWorkersTakeTurnsByDirectory) {
  std::vector<orderedjob> jobs = jobsOf({{3, {10, 900}}, {2, {5}}, {1, {7}}});
  for (bool bySize : {false, true})
    EXPECT_EQ(takingOrderOf(jobs, 1, bySize), (std::vector<size_t>{0, 1, 2, 3, 4, 5})) << bySize;
  EXPECT_EQ(takingOrderOf(jobs, 4, false), (std::vector<size_t>{0, 3, 5, 1, 4, 2}));
  EXPECT_TRUE(takingOrderOf({}, 4, true).empty());
}

// A long job whose directory the other thread is writing in waits for the next long one of
// another directory, when there is one; the last long ones, all of one directory, come
// together all the same.
TEST(BatchOrder, LongJobsPassOverTheDirectoryTheOthersWriteIn) {
  std::vector<orderedjob> jobs = {{1000000, 0}, {900000, 0}, {800000, 0}, {700000, 0},
                                  {850000, 1}, {750000, 1}};
  for (int k = 0; k < 20; ++k) jobs.push_back({10, 2});
  std::vector<size_t> order = takingOrderOf(jobs, 2, true);
  ASSERT_TRUE(isEveryJobOnce(order, jobs.size()));
  EXPECT_EQ(std::vector<size_t>(order.begin(), order.begin() + 6), (std::vector<size_t>{0, 4, 1, 5, 2, 3}));
}

TEST(BatchOrder, LongJobsFirstLargestFirstAndTheRestSpreadByDirectory) {
  struct Case {
    const char *name;
    std::vector<std::pair<size_t, std::vector<long long>>> dirs;
    int threads;
    size_t longs;        // the long jobs, taken first
    size_t lastDirs;     // directories at least among the last `threads` jobs taken
  };
  for (const Case &c : std::vector<Case>{
           // The corpus's shape: one directory of large members, one of many small ones (which
           // the largest-first order alone left to the end, all in one directory), a few others.
           {"corpus-like", {{6, {900000, 700000, 400000}}, {42, {3000}}, {10, {20000, 5000}},
                            {10, {9000}}, {10, {12000, 4000}}, {10, {2500}}}, 15, 6, 4},
           {"all of one size", {{20, {100}}, {20, {100}}, {20, {100}}}, 4, 0, 3},
           {"one directory", {{30, {10, 20, 30}}}, 8, 0, 1},
           {"long jobs of one directory", {{5, {1000000}}, {40, {10}}, {40, {10}}}, 4, 5, 2},
       }) {
    std::vector<orderedjob> jobs = jobsOf(c.dirs);
    std::vector<size_t> order = takingOrderOf(jobs, c.threads, true);
    ASSERT_TRUE(isEveryJobOnce(order, jobs.size())) << c.name;
    // The long jobs come first, each no smaller than any job after them.
    for (size_t i = 0; i < c.longs; ++i)
      for (size_t k = c.longs; k < order.size(); ++k)
        EXPECT_GE(jobs[order[i]].size, jobs[order[k]].size) << c.name << " at " << i;
    // After them, no directory's jobs come together while others' are left: a directory's
    // next job comes no sooner than its share of the rest allows.
    std::vector<size_t> left(c.dirs.size(), 0);
    for (size_t i = c.longs; i < order.size(); ++i) ++left[jobs[order[i]].dir];
    const size_t rest = order.size() - c.longs;
    std::vector<long> lastAt(c.dirs.size(), -1);
    for (size_t i = c.longs; i < order.size(); ++i) {
      size_t d = jobs[order[i]].dir;
      if (lastAt[d] >= 0 && left[d] > 0) {
        size_t gap = i - static_cast<size_t>(lastAt[d]);
        EXPECT_GE(gap + 1, rest / left[d] / 2) << c.name << ": directory " << d << " at " << i;
      }
      lastAt[d] = static_cast<long>(i);
    }
    std::set<size_t> last;
    for (size_t i = order.size() - std::min(order.size(), static_cast<size_t>(c.threads)); i < order.size(); ++i)
      last.insert(jobs[order[i]].dir);
    EXPECT_GE(last.size(), c.lastDirs) << c.name;
  }
}

}  // namespace
