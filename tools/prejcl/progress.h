// What the batch tells on standard error: its messages, never in the middle of the progress
// bar, and the bar itself on a terminal.
#ifndef PREJCL_TOOLS_PROGRESS_H
#define PREJCL_TOOLS_PROGRESS_H

#include <stddef.h>

#include <string>

namespace batchcmd {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Where what the calling thread tells goes instead of standard error when set: a worker
// process, or a thread of the pool, keeps what it tells of a job and hands it to the batch
// with the job's result, so that it is shown whole.
extern thread_local std::string *captured;

void clearBar();                               // the bar taken off the terminal line
void tell(const std::string &text);            // text for standard error, as it is
void say(const std::string &message);          // "prejcl: MESSAGE"
int usage(const std::string &message);         // a usage error told; its exit status
std::string timeoutText(double seconds);       // a time limit as the user wrote it: "60", "0.5"
double now();                                  // seconds of the monotonic clock

// The progress bar on a terminal (none elsewhere): jobs done of all, failed, jobs a second;
// drawn at most every tenth of a second.
class progressbar {
 public:
  progressbar();
  void draw(size_t done, size_t total, size_t failed, double start);

 private:
  bool tty_;
  double last_ = 0;
};

}  // namespace batchcmd

#endif
