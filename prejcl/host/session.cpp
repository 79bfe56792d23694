// Session memory and the error channel for internal faults.  Every block the library and
// its containers take comes from SESSION_malloc, so a test can make the n-th one fail.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "prejcl/host/host.h"

namespace {

// Counted per thread: a run is made on one thread, and runs on other threads neither count
// nor fail its allocations.
thread_local long failCountdown = 0;  // allocations still granted before the failing ones; 0: off
thread_local bool failing = false;    // set once the countdown ran out: every later allocation fails
thread_local long errorReports = 0;
thread_local long refusedAllocations = 0;

// The time limit of the thread's runs (a CLOCK_MONOTONIC reading; 0: none), whether it has
// passed, and the calls of SESSION_stopped since the clock was read last.
thread_local double deadline = 0;
thread_local bool expired = false;
thread_local unsigned calls = 0;
constexpr unsigned kCallsPerReading = 64;  // the clock is read at every 64th call
std::atomic<int> stopAll{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in signal handlers");

double monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

extern "C" {

void *SESSION_malloc(size_t size) {
  if (failCountdown > 0 && --failCountdown == 0) failing = true;
  // A block of no bytes is still a distinct block that can be released.
  void *block = failing ? nullptr : calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) ++refusedAllocations;
  return block;
}

void *SESSION_mallocUncleared(size_t size) {
  if (failCountdown > 0 && --failCountdown == 0) failing = true;
  void *block = failing ? nullptr : malloc(size == 0 ? 1 : size);
  if (block == nullptr) ++refusedAllocations;
  return block;
}

void SESSION_mfree(void *block) { free(block); }

long SESSION_stderr(const char *name) {
  ++errorReports;
  fputs("prejcl: internal: ", stderr);
  fputs(name ? name : "", stderr);
  fputs("\n", stderr);
  return 1;
}

long SESSION_errorCount(void) { return errorReports; }

long SESSION_refusedCount(void) { return refusedAllocations; }

void SESSION_setTimeLimit(double seconds) {
  deadline = seconds > 0 ? monotonic() + seconds : 0;
  expired = false;
  calls = 0;
}

long SESSION_stopped(void) {
  if (stopAll.load(std::memory_order_relaxed) != 0) return 1;
  if (deadline == 0) return 0;
  if (!expired && ++calls >= kCallsPerReading) {
    calls = 0;
    expired = monotonic() >= deadline;
  }
  return expired ? 1 : 0;
}

long SESSION_timedOut(void) { return expired ? 1 : 0; }

void SESSION_stopAll(void) { stopAll.store(1, std::memory_order_relaxed); }

void SESSION_failAllocationsAfter(long n) {
  failCountdown = n > 0 ? n : 0;
  failing = false;
}

}  // extern "C"
