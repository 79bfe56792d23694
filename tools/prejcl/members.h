// What the command line tells of the members of a run beyond their text: bytes the reader
// takes otherwise than they stand, and why a member the line map records as not found was
// not read.
#ifndef PREJCL_TOOLS_MEMBERS_H
#define PREJCL_TOOLS_MEMBERS_H

#include <stdint.h>

#include <string>
#include <vector>

// The warnings for the member at path, as "PATH:LINE: warning: ..." without line end: lines
// ended by a carriage return alone (read as line ends) and zero bytes (read as blanks), each
// told once a member at its first line with the number of further lines.  Lines are counted
// as the reader counts them.  Nothing for a file that is not a plain file of at most the
// member bound.
void MEMBERS_oddBytes(const std::string &path, std::vector<std::string> *warnings);

// Why a name can never be a member's.
constexpr const char *kNoMemberName =
    "a member name is one file name, without \"/\", \"\\\", a leading \".\" or control bytes";

// A member that the line map records as not found, with what the map tells of the run up
// to that record.
struct missingmember {
  std::string name;
  bool procedure = false;
  std::vector<std::string> dirs;  // the directories searched, in order, as the search takes them
  uint32_t openedOfKind = 0;      // members of its kind opened before it
  uint32_t reopenedOfKind = 0;    // of those, openings of a member opened before
  uint32_t jobLines = 0;          // lines of the job member read by then
  bool openedBefore = false;      // a member of its name and kind was opened before it
  std::string job;                // the job member, which may define it in-stream
  uint32_t callLine = 0;          // the line of the statement naming it, when that is in the job
};

// Why the member was not read, as the rest of a warning after "INCLUDE member NAME " or
// "procedure NAME "; empty when no file of its name stands in the directories searched
// (it is not found).
std::string MEMBERS_whyNotRead(const missingmember &m);

#endif
