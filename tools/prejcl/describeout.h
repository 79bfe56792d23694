// The description of an expanded job as the describe command makes it, and its three
// forms: readable text, JSON and a Graphviz graph of the data flow.
#ifndef PREJCL_TOOLS_DESCRIBEOUT_H
#define PREJCL_TOOLS_DESCRIBEOUT_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

// Where a statement stands: its first line in the expanded text and, by the line map, the
// member, line and column it was written from (known false when the map gives none).
struct place {
  uint32_t textLine = 0;
  bool known = false;
  std::string member;
  int32_t line = 0;
  int32_t column = 0;
};

struct ddmember {
  place at;
  std::optional<std::string> dsn, disp, sysout;
  bool dummy = false;
  bool instream = false;
  uint32_t dataLine = 0;  // first line of the in-stream data in the text
  long dataLines = 0;
};

struct ddinfo {
  std::string name;
  std::vector<ddmember> members;
};

struct callinfo {
  std::string step;       // label of the calling EXEC statement
  std::string procedure;
  std::string procMember;
  std::string member;     // where the calling statement began
  uint32_t line = 0;
  uint32_t textBegin = 0, textEnd = 0;  // [begin, end) of the expansion in the text
};

struct stepinfo {
  std::string name;
  std::optional<std::string> program;
  std::optional<std::string> procedure;  // a call that was not expanded
  std::optional<std::string> parm, cond, region;
  std::vector<callinfo> calls;           // outermost first
  place at;
  std::vector<ddinfo> dds;
};

struct jobinfo {
  std::string job;
  std::vector<ddinfo> dds;  // before the first step
  std::vector<stepinfo> steps;
};

std::string DESCRIBE_text(const jobinfo &job);
std::string DESCRIBE_json(const jobinfo &job);
// In the graph a program reads a data set it has with DISP=SHR and writes one it has NEW,
// MOD or OLD (OLD gives the step the data set for itself, which is how a step that replaces
// a data set holds it); no DISP is NEW.  SYSOUT, DUMMY, in-stream data and backward
// references (DSN=*.STEP.DD) are no data sets of the graph.
std::string DESCRIBE_dot(const jobinfo &job);

#endif
