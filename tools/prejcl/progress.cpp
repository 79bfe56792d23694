// The batch's messages and its progress bar.
#include "progress.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

namespace batchcmd {

namespace {

constexpr double kBarSeconds = 0.1;  // the progress bar is drawn at most this often
constexpr int kBarWidth = 24;

// Whether the progress bar is on the terminal line now (it is cleared before any message).
bool barShown = false;

}  // namespace

void clearBar() {
  if (barShown) fputs("\r\x1b[K", stderr);
  barShown = false;
}

thread_local std::string *captured = nullptr;

void tell(const std::string &text) {
  if (captured != nullptr) {
    *captured += text;
    return;
  }
  clearBar();
  fputs(text.c_str(), stderr);
}

void say(const std::string &message) { tell("prejcl: " + message + "\n"); }

int usage(const std::string &message) {
  say(message);
  fputs("Run with --help for more information.\n", stderr);
  return kExitUsage;
}

std::string timeoutText(double seconds) {
  char buf[64];
  snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
progressbar::progressbar() : tty_(isatty(STDERR_FILENO) == 1) {}

void progressbar::draw(size_t done, size_t total, size_t failed, double start) {
  if (!tty_) return;
  double t = now();
  if (t - last_ < kBarSeconds) return;
  last_ = t;
  int filled = total == 0 ? kBarWidth : static_cast<int>(done * kBarWidth / total);
  double elapsed = t - start;
  char line[256];
  snprintf(line, sizeof line, "\r[%s%s] %zu/%zu done, %zu failed, %.1f jobs/s\x1b[K",
           std::string(static_cast<size_t>(filled), '#').c_str(),
           std::string(static_cast<size_t>(kBarWidth - filled), '.').c_str(), done, total, failed,
           elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0);
  fputs(line, stderr);
  fflush(stderr);
  barShown = true;
}

}  // namespace batchcmd
