// prejcl-casegen DIR CASE N: writes one growth case of size N into DIR (JOB.jcl, proclib/).
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "casegen.h"

// Exits with 2 for bad arguments, before touching the disk, and with 1 when the case is unknown or
// cannot be written.
int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: prejcl-casegen DIR CASE N\n  cases: %s\n", casegen::caseNames());
    return 2;
  }
  char *end = nullptr;
  long n = std::strtol(argv[3], &end, 10);
  // No digits leaves end at the start, and trailing text as in "10x" leaves it on the 'x'; both
  // are refused.
  if (end == argv[3] || *end != '\0' || n < 1) {
    std::fprintf(stderr, "prejcl-casegen: N must be a positive number, not '%s'\n", argv[3]);
    return 2;
  }
  std::error_code ec;
  // The error code is not checked here: a directory that could not be made shows up when writeCase
  // fails to write into it.
  std::filesystem::create_directories(argv[1], ec);
  if (!casegen::writeCase(argv[1], argv[2], n)) {
    std::fprintf(stderr, "prejcl-casegen: unknown case '%s' or %s cannot be written\n  cases: %s\n", argv[2],
                 argv[1], casegen::caseNames());
    return 1;
  }
  return 0;
}
