// The records every part of the expander shares, its fixed widths, and the record of the
// run-wide variables of one run (one per thread, set afresh at the start of every run).
#ifndef PREJCL_RUN_RECORDS_H
#define PREJCL_RUN_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "prejcl/host/host.h"

// ---- Fixed widths ---------------------------------------------------------------------
constexpr int kNameMax = 8;          // labels, DD names, procedure names: 8 in 9 bytes
constexpr int kNameSize = kNameMax + 1;
constexpr int kKeywordMax = 64;      // keywords: 64 in 65 bytes
constexpr int kKeywordSize = kKeywordMax + 1;
constexpr int kPathMax = 255;        // paths and member names: 255 in 256 bytes
constexpr int kPathSize = kPathMax + 1;
constexpr int kLineMax = 254;        // an assembled line: 254 characters in 256 bytes
constexpr int kLineSize = 256;
constexpr int kBlockSize = 4096;     // the reader's block
constexpr int kTextSize = 6144;      // substitution and scan work areas
constexpr int kSlotCount = 16;       // reader slots: job member and 15 procedure levels
constexpr int kProgramNameSize = 128;
constexpr int kDelimMax = 16;        // in-stream data delimiter
constexpr int kIncludeDepthMax = 32; // INCLUDE members nested at most this deep
// Members opened in one run, INCLUDE members and procedure calls each: at most this many,
// and this many more for every line read from the job member.  Nesting alone can multiply
// the work at every level (a member that includes itself twice is 2 to the power 32
// openings); real jobs stay far below the bound.
constexpr uint32_t kOpeningsBase = 1000;
constexpr uint32_t kOpeningsPerLine = 10;
// A member opened again while it is open already (a member that includes itself, a
// procedure that calls itself, directly or through others): at most this many times in a
// run.  A chain of such openings reaches its depth bound first; this stops the fan-out,
// where every level opens the member more than once.
constexpr uint32_t kReopeningsMax = 64;
constexpr int kMapNameSize = PREJCL_MAP_NAME_SIZE;      // line-map record: member path field
constexpr int kMapMemberSize = PREJCL_MAP_MEMBER_SIZE;  // line-map record: member name field

// Host source kinds.
constexpr int32_t kKindJob = PREJCL_KIND_JOB;
constexpr int32_t kKindInclude = PREJCL_KIND_INCLUDE;
constexpr int32_t kKindProc = PREJCL_KIND_PROC;
constexpr uint16_t kBlockCatalogued = PREJCL_BLOCK_CATALOGUED;  // opening record of a catalogued procedure
constexpr uint32_t kLibraryMark = PREJCL_LIBRARY_MARK;          // member found in a JCLLIB ORDER library

// Host setting ids.
constexpr long kSettingSelectId = PREJCL_SETTING_SELECT_ID;
constexpr long kSettingProcWithoutProc = PREJCL_SETTING_PROC_WITHOUT_PROC;
constexpr long kSettingNullEndsMember = PREJCL_SETTING_NULL_ENDS_MEMBER;
constexpr long kSettingNationalChars = PREJCL_SETTING_NATIONAL_CHARS;
// Nonzero: procedure calls are expanded by the system's rules, as valid JCL (sysrules.cpp).
constexpr long kSettingSystemRules = PREJCL_SETTING_SYSTEM_RULES;

// charclass bits.
constexpr unsigned char kClassName = 1;       // A-Z 0-9 @ # $ (and 128-255 when enabled)
constexpr unsigned char kClassQualified = 2;  // name characters and "."

struct jclfile;

// One operand, symbol definition or parameter.
struct jclparm {
  jclfile *owner;         // reader the operand was read from; null in the empty-DD placeholder
  int32_t column;         // 1-based column of the operand's first character; -1 placeholder
  uint32_t lineNo;        // reader's line counter when the operand starts; all bits placeholder
  char qualifier[kNameSize];
  char name[kKeywordSize];
  int16_t code;           // keyword code, -1 when none
  uint32_t textRef;       // string pool reference of value
  char *value;            // text in the run's string pool; null in the placeholder
  int32_t group;          // DD concatenation index; -1 in the placeholder
  uint32_t dataNo;        // in-stream data block captured behind this operand; 0 none
  // Where the operand stands for the line map: the path of the member it was read from (the
  // innermost chained reader's, a text that lasts as long as the owner or, for an INCLUDE
  // member, the run) and its line there.  Null in records not read by a collector.
  const char *srcPath;
  uint32_t srcLine;
};

// One override entry of a calling member.
struct stepovr {
  char ddName[kNameSize];
  int32_t group;
  contnr *parms;          // jclparm records, or null once discarded / applied
  int32_t srcColumn;      // always 2
  uint32_t srcLine;
  const char *headPath;   // for the line map: the member the statement began in (a lasting
  uint32_t headLine;      // text, as in jclparm) and its line there
  uint8_t isOutput;       // an OUTPUT statement (taken by the system's rules only)
  uint8_t named;          // the statement named its DD: not a further member of a concatenation
};

// One captured line of in-stream data.
struct instreamrec {
  int32_t blockNo;
  uint32_t lineNo;
  uint32_t consumed;
  char text[kLineSize];
  const char *srcPath;    // for the line map: the member the line was read from (a lasting
  uint32_t srcLine;       // text, as in jclparm) and its line there
};

// One record of the line map and of the line-map file: the public header's record.
using linemaprec = prejcl_maprecord;
static_assert(sizeof(linemaprec) == 256, "line-map record is 256 bytes");
static_assert(offsetof(linemaprec, sourceColumn) == 160 && offsetof(linemaprec, libraryMark) == 176 &&
                  offsetof(linemaprec, memberName) == 180 && offsetof(linemaprec, sourceKind) == 244 &&
                  offsetof(linemaprec, blockKind) == 246 && offsetof(linemaprec, reserved) == 248,
              "line-map record layout");

// One open member: the job member, a procedure member or an INCLUDE member.
struct jclfile {
  char path[kPathSize];
  char fileName[kPathSize];
  char includeName[kPathSize];
  int32_t sourceKind;
  int32_t handle;                 // -1 when closed
  int16_t bufLen;
  unsigned char buf[kBlockSize];
  unsigned char *bufPos;
  char line[kLineSize];
  char *cur;                      // scan position in the innermost reader's line
  uint32_t lineNo;
  uint32_t fileOffset;
  uint16_t eof;
  char qualName[kNameSize];
  char ddName[kNameSize];
  char procName[kNameSize];
  char execStepName[kNameSize];
  char callStepName[kNameSize];   // label of the EXEC statement that called a procedure
  const char *callPath;           // where that statement began: its member (a lasting text, as
  uint32_t callLineNo;            // in jclparm) and its line there
  char stmtLabel[kNameSize];
  contnr *symbols;                // jclparm, sorted
  contnr *execParms;              // jclparm
  contnr *overrides;              // stepovr; entry 0 made at creation
  contnr *stmtParms;              // jclparm
  uint32_t stmtLineNo;            // line of the statement's first line in its own member
  uint32_t execLineNo;
  const char *stmtPath;           // that member's path (lasting text, as in jclparm)
  const char *execPath;
  uint32_t ddConcat;
  uint8_t isOutput;
  jclfile *include;               // chained reader of the INCLUDE member being read
  int32_t emptyDd;
  int32_t instreamPending;
  int32_t includeDepth;           // 0 for a slot reader; k for the k-th chained reader below it
  const char *runPath;            // a chained reader's path in the run's string pool; null until needed
  char callLine[kLineSize];       // first line, as read, of the caller statement a call read last
  // The DD statement read last by PREJCL_isDdStatement: whether it named a step
  // (step.ddname), and where it began (a lasting path, as in jclparm).
  uint8_t ddQualified;
  uint32_t ddLineNo;
  const char *ddPath;
  // Carriage returns alone [0] and zero bytes [1] read from the member: the first line that
  // held one, how many more lines did, and the last (for the diagnostics).
  uint32_t oddFirst[2];
  uint32_t oddMore[2];
  uint32_t oddLast[2];
};

// The run state.
struct jclrun {
  jclfile *slot[kSlotCount];
  strtab *strings;
  set *instreamProcs;             // texts "name path kind"
  char programName[kProgramNameSize];
  set *libraries;                 // texts: directories of the search order
  contnr *instreamData;           // instreamrec
  uint32_t includesOpened;        // INCLUDE members opened so far
  uint32_t procsOpened;           // procedure calls opened in a slot so far
  uint32_t includesReopened;      // INCLUDE members opened while open already
  uint32_t procsReopened;         // procedures called while being expanded already
  struct procindex *procIndex;    // the registry's index (prejcl/procs/registry.cpp)
  struct settail *setTail;        // the SET symbols filed out of order (prejcl/symbols/set.cpp)
};

// Whether a run that has opened `opened` members of a kind may open one more.
inline bool PREJCL_mayOpen(const jclrun *run, uint32_t opened) {
  uint64_t lines = run->slot[0] != nullptr ? run->slot[0]->lineNo : 0;
  return opened < kOpeningsBase + kOpeningsPerLine * lines;
}

// ---- The run record -----------------------------------------------------------------
// Every run-wide variable of a run and the writer's state.  Each thread has a record of its
// own, so runs on different threads are independent; PREJCL_beginRun sets it up afresh and
// PREJCL_endRun releases what it holds (its settings stay readable until the next run).
// The code names the fields through the macros below, as plain run-wide names.
constexpr size_t kRunPathSize = 4096;               // memberPath
constexpr size_t kProfilePathSize = 4096 + 16;      // base directory plus a profile file name
constexpr size_t kRunTextBufferSize = 65536;        // the expanded text is written in pieces of this
constexpr size_t kRunOutputPathSize = 4096 + 64;    // an output's target and temporary path

// One output file of a run while it is written: its temporary path (empty when it is written
// to a device, or nothing is pending) and its target.
struct runoutput {
  char temp[kRunOutputPathSize] = {};
  char target[kRunOutputPathSize] = {};
  bool pending = false;
};

// The streamed line map of a run (prejcl/output/writer.cpp): its file, how many records it
// holds, the member paths told apart so far (made by the writer, released when the stream
// ends), the record lastMapRec names kept over a flush, and the records kept at the last one.
struct mapnames;
struct runmapstream {
  bool on = false;
  long fd = -1;
  bool failed = false;         // the file could not be made or written
  long written = 0;            // records in the file
  long namesSeen = 0;          // entries of lineMapNames taken into the names
  mapnames *names = nullptr;
  linemaprec last{};           // the record lastMapRec names, kept over a flush
  bool holdAll = false;        // records held to the end (a device is written once)
  long kept = 0;               // records kept in the buffer at the last flush
  long flushes = 0;            // buffers written
  contnr *spare = nullptr;     // the records being written behind, or the next buffer
};

// The line assembler of the system rules (prejcl/output/wrap.cpp; the line it assembles is
// the thread's, emptied when a run opens its text).
struct runwrap {
  uint32_t lineNo = 1;
  bool rawLine = false;
  bool pendingNull = false;
};

// Where the last line that PREJCL_mapLine recorded starts in the text, and the length of
// its source line (prejcl/output/writer.cpp).
struct runcopied {
  uint32_t textLine = 0;
  uint32_t textColumn = 0;
  size_t length = 0;
};

// Per procedure slot, under the system rules: how many steps were met so far and which
// qualified operands of the call found their step (prejcl/procs/sysrules.cpp, which also
// keeps the steps' names).  Operands past kTrackedMax count as found.
constexpr int kSysTrackedMax = 256;
struct runcall {
  long steps = 0;
  bool found[kSysTrackedMax] = {};
};

// Where the caller's statement being read began, under the system rules
// (prejcl/procs/sysrules.cpp).
struct runmarked {
  char path[kPathSize] = {};
  uint32_t lineNo = 0;
};

struct diagstate;  // what the run's diagnostics keep (prejcl/run/diag.cpp)

struct runrecord {
  dbview *hostView = nullptr;
  uint32_t sourceIndex = 0;
  char memberPath[kRunPathSize] = {};
  uint16_t optSelectId = 0;
  uint16_t optProcWithoutProc = 0;
  uint16_t optNullEndsMember = 0;
  uint16_t optSystemRules = 0;
  contnr *lineMapNames = nullptr;   // 256-byte texts
  int32_t hasSymbolicIni = 0;
  char symbolicIniPath[kProfilePathSize] = {};
  char *substBuffer = nullptr;      // kTextSize bytes
  jclrun *runState = nullptr;
  int32_t hasDsnDirMap = 0;
  char dsnDirMapPath[kProfilePathSize] = {};
  contnr *lineMap = nullptr;        // linemaprec
  linemaprec *lastMapRec = nullptr;
  long outFile = -1;
  uint32_t outLine = 1;
  uint32_t outColumn = 1;
  contnr *savedStmtParms = nullptr;
  unsigned char charclass[256] = {};
  uint32_t dataBlockNo = 0;         // not reset between the runs of a thread
  char instreamDelim[kDelimMax + 1] = {};
  // The writer: the expanded text's buffer (made by the begin of a run), its fill, and
  // whether a write of the text or an addition to the line map failed (sticky).
  char *textBuffer = nullptr;
  char *textSpare = nullptr;        // the text being written behind, or the next buffer
  size_t textFill = 0;
  size_t textWritten = 0;           // bytes of the text written out so far
  bool textFailed = false;
  bool mapFailed = false;
  // The two files of the run, held until both are whole (see the writer).
  runoutput textOut;
  runoutput mapOut;
  bool heldTogether = false;        // the text waits for PREJCL_commitFiles with the map
  bool mapWanted = false;           // the map opened last has a path
  runmapstream stream;
  runwrap wrap;
  runcopied copied;
  runcall calls[kSlotCount];
  runmarked marked;
  bool stopped = false;              // the run stopped before its end (SESSION_stopped)
  long refusedBefore = 0;           // the thread's refused allocations when the run began
  // The diagnostics: made at the first one of a run whose view has a handler, else null.
  diagstate *diagnostics = nullptr;
  // The operand whose value is being substituted, for the place of an undefined symbol in
  // it; null when the text substituted is a line being read.
  const jclparm *symbolPlace = nullptr;
  // The column of the member name in the procedure call or INCLUDE statement being handled.
  uint32_t nameColumn = 0;
};

// Nothing in the record needs a destructor: the record of another translation unit's thread
// is then reached without a call of its thread-local wrapper.
static_assert(std::is_trivially_destructible_v<runrecord>, "the run record is reached as plain thread-local data");
extern thread_local constinit runrecord thisRun;

#define hostView (thisRun.hostView)
#define sourceIndex (thisRun.sourceIndex)
#define memberPath (thisRun.memberPath)
#define optSelectId (thisRun.optSelectId)
#define optProcWithoutProc (thisRun.optProcWithoutProc)
#define optNullEndsMember (thisRun.optNullEndsMember)
#define optSystemRules (thisRun.optSystemRules)
#define lineMapNames (thisRun.lineMapNames)
#define hasSymbolicIni (thisRun.hasSymbolicIni)
#define symbolicIniPath (thisRun.symbolicIniPath)
#define substBuffer (thisRun.substBuffer)
#define runState (thisRun.runState)
#define hasDsnDirMap (thisRun.hasDsnDirMap)
#define dsnDirMapPath (thisRun.dsnDirMapPath)
#define lineMap (thisRun.lineMap)
#define lastMapRec (thisRun.lastMapRec)
#define outFile (thisRun.outFile)
#define outLine (thisRun.outLine)
#define outColumn (thisRun.outColumn)
#define savedStmtParms (thisRun.savedStmtParms)
#define charclass (thisRun.charclass)
#define dataBlockNo (thisRun.dataBlockNo)
#define instreamDelim (thisRun.instreamDelim)

// Bounded copy of a text (or of its first `length` bytes, stopping at a zero byte) into a
// fixed field of `size` bytes: what does not fit is cut, the field is always terminated.
void PREJCL_copyField(char *dst, size_t size, const char *src);
void PREJCL_copyField(char *dst, size_t size, const char *src, size_t length);

// True when text begins with prefix; compared byte by byte up to the first that differs,
// so that a test of a short constant prefix costs a few comparisons, never a call.
inline bool PREJCL_startsWith(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix)
    if (*text != *prefix) return false;
  return true;
}

// True when c carries the name bit of charclass.
inline bool PREJCL_isNameChar(unsigned char c) { return (charclass[c] & kClassName) != 0; }

#endif
