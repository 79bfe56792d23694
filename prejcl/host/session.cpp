// Session memory and the error channel for internal faults.  Every block the library and
// its containers take comes from SESSION_malloc, so a test can make the n-th one fail.
#include <stdio.h>
#include <stdlib.h>

#include "prejcl/host/host.h"

namespace {

// Counted per thread: a run is made on one thread, and runs on other threads neither count
// nor fail its allocations.
thread_local long failCountdown = 0;  // allocations still granted before the failing ones; 0: off
thread_local bool failing = false;    // set once the countdown ran out: every later allocation fails
thread_local long errorReports = 0;
thread_local long refusedAllocations = 0;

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

void SESSION_failAllocationsAfter(long n) {
  failCountdown = n > 0 ? n : 0;
  failing = false;
}

}  // extern "C"
