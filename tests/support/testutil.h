// Test support: temporary trees of member files, whole runs of PREJCL_JCL with their text
// and line map read back, a readable dump of the line map, and a fixture that sets up the
// run-wide state for tests of single operations.
#ifndef PREJCL_TESTS_TESTUTIL_H
#define PREJCL_TESTS_TESTUTIL_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "prejcl/jcl.h"

namespace testutil {

// A temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &relative) const { return path_ + "/" + relative; }
  // Writes a file below the directory, making the directories in between.
  std::string write(const std::string &relative, const std::string &content) const;

 private:
  std::string path_;
};

void writeFile(const std::string &path, const std::string &content);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// "\n" line ends to CR LF, as the expanded text stores them.
std::string crlf(const std::string &text);
// Lines joined with "\n" (and a final "\n").
std::string lines(const std::vector<std::string> &list);

// A run of the command line (PREJCL_CLI) or another program: exit status (128 + signal
// number when killed) and what it wrote.
struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};
struct ProgramCall {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;                // empty: the test's own
  std::string stdinPath;          // empty: /dev/null
};
ProgramResult runProgram(const ProgramCall &call);

// One whole run.
struct Job {
  std::map<std::string, std::string> files;  // relative path -> content
  std::string job = "JOB.jcl";               // relative path of the job member
  std::vector<std::string> libs;             // relative default search directories
  std::string base;                          // relative base directory; empty: none
  std::map<long, long> settings;             // setting id -> value (source index 1)
};
struct RunResult {
  int32_t result = -1;
  std::string dir;                           // the temporary directory of the run
  std::string text;                          // the expanded text as stored (CR LF)
  std::string plainText;                     // the same with "\n" line ends
  std::vector<linemaprec> map;
  bool mapExists = false;
  // The run's diagnostics, one line each: "KIND PATH:LINE:COLUMN NAME", then " found=PATH"
  // when one is given and " searched=DIR,..." and " unmapped=DSN,..." for the member kinds;
  // the run's directory is dropped from the front of every path.
  std::vector<std::string> diagnostics;
};
// Runs PREJCL_JCL on the job in `dir` (which is filled from job.files).
RunResult runJob(const TempDir &dir, const Job &job);

std::vector<linemaprec> readMap(const std::string &path);
// One line per record: "open|pos|close NAME src=COL,LINE text=COL,LINE [member=M kind=K
// block=B] [mark=M]", with `stripPrefix` removed from the front of every name.
std::string dumpMap(const std::vector<linemaprec> &map, const std::string &stripPrefix);

// Sets up the run-wide state as PREJCL_JCL does before the driver runs, with the
// expanded text going to a temporary file, so that single operations can be tested on
// reader contexts.  The context in slot 0 is opened on a job member written from `job`.
class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes `content` as the job member and opens it into slot 0 (not read yet).
  jclfile *openJob(const std::string &content, const std::string &name = "JOB.jcl");
  // Makes and opens a further reader context on a member of the given kind (not placed in
  // a slot; released by TearDown).
  jclfile *openMember(const std::string &relative, const std::string &content, int32_t kind);
  // Closes the text file and gives what was written so far ("\n" line ends).
  std::string writtenText();
  void setSetting(long id, long value);

  TempDir dir;
  dbview *view = nullptr;
  std::string textPath;
  std::vector<jclfile *> extra;
  bool textClosed = false;
};

}  // namespace testutil

#endif
