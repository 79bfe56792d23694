// prejcl-jobgen DIR LINES: writes a generated benchmark job of about LINES lines into DIR
// (JOB.jcl, proclib/, incl/, base/DSNDIR.MAP) and prints what it wrote.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "jobgen.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: prejcl-jobgen DIR LINES\n");
    return 2;
  }
  char *end = nullptr;
  long lines = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || lines < 1) {
    std::fprintf(stderr, "prejcl-jobgen: LINES must be a positive number, not '%s'\n", argv[2]);
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  jobgen::Counts c;
  if (!jobgen::writeJob(argv[1], lines, &c)) {
    std::fprintf(stderr, "prejcl-jobgen: cannot write the job into %s\n", argv[1]);
    return 1;
  }
  std::printf("lines=%ld bytes=%ld proc_calls=%ld includes=%ld data_lines=%ld overrides=%ld\n",
              c.lines, c.bytes, c.procCalls, c.includes, c.dataLines, c.overrides);
  return 0;
}
