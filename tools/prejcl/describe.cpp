// The describe command.  The job is expanded as the expand command expands it, while the
// procedure calls are watched (where each begins and ends in the text, and which statement
// made it); the expanded text is then read again with the expander's own reader, statement
// recognisers and operand collectors, and every EXEC and DD statement found is placed in
// its member through the line map.
//
// Steps are the EXEC statements of the text, in order: a program's (PGM=), or a call of a
// procedure that was not expanded (not found, or past a bound), which has no program.  The
// DD statements behind a step are its; those before the first step are the job's.  A DD
// statement without a name adds a member to the concatenation before it.
//
// The forms it is printed in are in describeout.cpp.
#include "describe.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "batchjobs.h"
#include "describeout.h"
#include "mapfile.h"
#include "prejcl/input/input.h"
#include "prejcl/procs/procs.h"
#include "prejcl/run/run.h"
#include "prejcl/statements/statements.h"

namespace {

constexpr int32_t kExecProgram = 1;      // PREJCL_isExecProc: EXEC of a program
constexpr int32_t kExecNotFound = 3;     // PREJCL_isExecProc: procedure not found
constexpr uint32_t kSourceIndex = 1;

// ---- The calls, watched while the job is expanded -------------------------------------

struct callwatch {
  std::vector<callinfo> calls;  // in the order they began
  std::vector<size_t> open;     // indexes of the calls being expanded
};

extern "C" void callBegins(void *context, const jclcall *c) {
  auto *w = static_cast<callwatch *>(context);
  try {
    callinfo call;
    call.step = c->stepName;
    call.procedure = c->procName;
    call.procMember = c->procPath;
    call.member = c->callPath;
    call.line = c->callLine;
    call.textBegin = c->textLine;
    w->open.push_back(w->calls.size());
    w->calls.push_back(std::move(call));
  } catch (...) {
    // Without memory the call is not kept; its steps show without it.
  }
}

extern "C" void callEnds(void *context, const jclcall *c) {
  auto *w = static_cast<callwatch *>(context);
  if (w->open.empty()) return;
  w->calls[w->open.back()].textEnd = c->textLine;
  w->open.pop_back();
}

// The calls whose expansion holds text line `line`, outermost first.
std::vector<callinfo> callsAt(const callwatch &w, uint32_t line) {
  std::vector<callinfo> out;
  for (const callinfo &c : w.calls)
    if (c.textBegin <= line && line < c.textEnd) out.push_back(c);
  return out;
}

// ---- Places by the line map -----------------------------------------------------------

// The member position of column 1 of text line `line`: the last record at or before it
// gives it, run on by the lines between (a statement the expander makes itself, such as the
// DD statement it adds for data, has no record of its own and takes the place of what
// follows it).  The closing record stands past the text and places nothing.
place placeOf(const std::vector<maprecord> &map, uint32_t line) {
  place p;
  p.textLine = line;
  size_t end = map.empty() ? 0 : map.size() - 1;
  auto after = std::upper_bound(map.begin(), map.begin() + static_cast<long>(end), line,
                                [](uint32_t l, const maprecord &r) { return l < r.textLine || (l == r.textLine && r.textColumn > 1); });
  if (after == map.begin()) return p;
  const maprecord &r = *(after - 1);
  if (r.name.empty() || r.sourceLine < 1 || r.sourceColumn < 1) return p;
  p.known = true;
  p.member = r.name;
  p.line = r.sourceLine + static_cast<int32_t>(line - r.textLine);
  p.column = r.textLine == line ? r.sourceColumn : 1;
  return p;
}

// ---- The statements of the text -------------------------------------------------------

int16_t code(const char *keyword) { return PREJCL_keywordLookup(keyword); }

std::vector<const jclparm *> parmsOf(contnr *list) {
  std::vector<const jclparm *> out;
  for (long i = 0; i < CONTNR_count(list); ++i) {
    void *rec = nullptr;
    if (CONTNR_get(list, i, &rec) == 1 && rec != nullptr) out.push_back(static_cast<const jclparm *>(rec));
  }
  return out;
}

std::string valueOf(const jclparm *p) { return p->value != nullptr ? p->value : ""; }

// The in-stream data block `block`: its first line in the text, its data lines (the last
// record of a block is its end), and whether it ended at a statement, which is then the
// reader's current line.
struct datablock {
  uint32_t first = 0;
  long lines = 0;
  bool endedAtStatement = false;
};

datablock dataOf(uint32_t block) {
  datablock d;
  long records = 0;
  for (long i = 0; i < CONTNR_count(runState->instreamData); ++i) {
    void *rec = nullptr;
    if (CONTNR_get(runState->instreamData, i, &rec) != 1 || rec == nullptr) continue;
    const instreamrec *r = static_cast<const instreamrec *>(rec);
    if (r->blockNo != static_cast<int32_t>(block)) continue;
    if (records++ == 0) d.first = r->lineNo;
    d.endedAtStatement = r->consumed == 0;
  }
  d.lines = records > 0 ? records - 1 : 0;
  return d;
}

ddmember memberOf(jclfile *top) {
  ddmember m;
  for (const jclparm *p : parmsOf(top->stmtParms)) {
    if (PREJCL_isPlaceholder(p)) continue;
    std::string v = valueOf(p);
    if (p->name[0] == '\0') {
      if (v == "*" || v == "DATA") {
        m.instream = true;
        datablock d = p->dataNo != 0 ? dataOf(p->dataNo) : datablock{};
        m.dataLine = d.first;
        m.dataLines = d.lines;
      } else if (p->code == kCodeDummy) {
        m.dummy = true;
      }
      continue;
    }
    if (p->code == kCodeDsn) {
      m.dsn = v;
      if (v == "NULLFILE") m.dummy = true;
    } else if (p->code == code("DISP")) {
      m.disp = v;
    } else if (p->code == code("SYSOUT")) {
      m.sysout = v;
    }
  }
  return m;
}

void addDd(jobinfo *job, jclfile *top, const std::vector<maprecord> &map) {
  std::vector<ddinfo> &dds = job->steps.empty() ? job->dds : job->steps.back().dds;
  ddmember m = memberOf(top);
  m.at = placeOf(map, top->ddLineNo);
  std::string name = top->ddName;
  if (top->ddQualified != 0) name = std::string(top->qualName) + "." + name;
  if (name.empty() && !dds.empty()) {
    dds.back().members.push_back(std::move(m));
    return;
  }
  dds.push_back({name, {std::move(m)}});
}

// `mapBefore`: the records of the run's own line map before the statement was recognised.
void addStep(jobinfo *job, jclfile *top, int32_t exec, long mapBefore, const std::vector<maprecord> &map,
             const callwatch &w) {
  stepinfo s;
  s.name = top->execStepName;
  s.at = placeOf(map, top->execLineNo);
  s.calls = callsAt(w, top->execLineNo);
  if (exec == kExecProgram) {
    s.program = runState->programName;
    for (const jclparm *p : parmsOf(top->execParms)) {
      if (p->code == code("PARM")) s.parm = valueOf(p);
      if (p->code == code("COND")) s.cond = valueOf(p);
      if (p->code == code("REGION")) s.region = valueOf(p);
    }
  } else if (CONTNR_count(lineMap) > mapBefore && lastMapRec != nullptr && lastMapRec->sourceKind == kKindProc) {
    // The recogniser has recorded the procedure it did not find as a member opened there.
    s.procedure = std::string(lastMapRec->memberName, strnlen(lastMapRec->memberName, sizeof lastMapRec->memberName));
  } else {
    s.procedure = "";
  }
  job->steps.push_back(std::move(s));
}

// Reads the expanded text at `textPath` statement by statement.  The reader runs in a run of
// its own, without libraries, profile files or marker lines, so that nothing but the text is
// read; false when that run cannot be made.
bool readText(const std::string &textPath, const std::string &scratch, bool nationalChars,
              const std::vector<maprecord> &map, const callwatch &w, jobinfo *job) {
  dbview *view = DBVIEW_new();
  if (view == nullptr) return false;
  if (nationalChars && DBVIEW_setSetting(view, kSourceIndex, PREJCL_SETTING_NATIONAL_CHARS, 1) != 1) {
    DBVIEW_free(view);
    return false;
  }
  if (PREJCL_beginRun(view, kSourceIndex, textPath.c_str(), scratch.c_str(), nullptr, runmap::held) != 1) {
    DBVIEW_free(view);
    return false;
  }
  jclfile *top = runState->slot[0];
  bool ok = PREJCL_openFile(top, memberPath, kKindJob) == 1;
  bool more = ok && PREJCL_readLine(top, 0) == 1;
  while (more) {
    PREJCL_rewind(top);
    if (PREJCL_isComment(top)) {
      more = PREJCL_readLine(top, 0) == 1;
      continue;
    }
    long mapBefore = CONTNR_count(lineMap);
    int32_t exec = PREJCL_isExecProc(top);
    if (exec == kExecProgram && PREJCL_isExecPgm(top) == 1) {
      addStep(job, top, exec, mapBefore, map, w);
    } else if (exec == kExecNotFound) {
      PREJCL_isExecPgm(top);  // the step's name and line
      addStep(job, top, exec, mapBefore, map, w);
    } else if (PREJCL_isDdStatement(top) == 1) {
      addDd(job, top, map);
      const std::vector<ddinfo> &dds = job->steps.empty() ? job->dds : job->steps.back().dds;
      const ddmember &m = dds.back().members.back();
      // In-stream data that ended at a statement leaves the reader on it.
      if (m.instream && m.dataLine != 0) {
        const jclparm *first = nullptr;
        for (const jclparm *p : parmsOf(top->stmtParms))
          if (p->dataNo != 0) first = p;
        if (first != nullptr && dataOf(first->dataNo).endedAtStatement) {
          more = top->eof == 0;
          continue;
        }
      }
    }
    more = PREJCL_readLine(top, 0) == 1;
  }
  PREJCL_endRun(0);
  DBVIEW_free(view);
  return ok;
}

bool print(const std::string &text) {
  if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
    fprintf(stderr, "prejcl: cannot write standard output: %s\n", strerror(errno));
    return false;
  }
  return true;
}

// A private directory for the text and the map, removed with them.
struct scratchdir {
  std::string path;
  ~scratchdir() {
    if (path.empty()) return;
    for (const char *f : {"/.text", "/.map", "/.reread"}) unlink((path + f).c_str());
    rmdir(path.c_str());
  }
};

}  // namespace

CLI::App *DESCRIBE_addCommand(CLI::App &app, describeopts *o) {
  CLI::App *d = app.add_subcommand(
      "describe",
      "Expand the job member JOB and describe the expanded job: its steps in order, each\n"
      "with the procedure calls that made it, its program, PARM, COND and REGION, and its\n"
      "DD statements (concatenation members, data set, DISP, SYSOUT, DUMMY, in-stream\n"
      "data), each with the member, line and column it was written from.");
  d->add_option("JOB", o->expand.job, "The job member to describe (- for standard input)")->required()->type_name("");
  batchcmd::addJobOptions(d, &o->expand);
  CLI::Option *json = d->add_flag("--json", o->json, "Print the description as one JSON object");
  CLI::Option *dot = d->add_flag("--dot", o->dot,
                                 "Print a Graphviz graph of the steps and the data sets they read\n"
                                 "(DISP=SHR) and write (NEW, MOD, OLD; no DISP is NEW)");
  json->excludes(dot);
  d->add_flag("-q,--quiet", o->expand.quiet, "Print no warnings");
  d->add_flag("--werror", o->expand.werror, "Exit with status 1 when there is any warning");
  d->footer("Example:\n"
            "  prejcl describe examples/jobs/PAYROLL.jcl -L examples/inclib -B examples --json\n"
            "  prejcl describe examples/jobs/PAYROLL.jcl -L examples/inclib -B examples --dot | dot -Tsvg\n"
            "Warnings of the expansion go to standard error, as for expand.");
  return d;
}

int DESCRIBE_run(const describeopts &o) {
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/prejcl-describe-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  scratchdir dir;
  if (mkdtemp(buf.data()) == nullptr) {
    fprintf(stderr, "prejcl: cannot make a temporary directory %s: %s\n", pattern.c_str(), strerror(errno));
    return 1;
  }
  dir.path = buf.data();

  expandopts ex = o.expand;
  ex.jobOnStdin = ex.job == "-";
  ex.text = dir.path + "/.text";  // no member name begins with a period
  ex.map = dir.path + "/.map";
  ex.html.clear();
  callwatch watch;
  callobserver observer{callBegins, callEnds, &watch};
  PREJCL_observeCalls(&observer);
  int status = EXPAND_run(ex);
  PREJCL_observeCalls(nullptr);
  if (access(ex.text.c_str(), F_OK) != 0 || access(ex.map.c_str(), F_OK) != 0) return status != 0 ? status : 1;

  std::vector<maprecord> map;
  std::string error;
  if (!MAPFILE_read(ex.map, [&](const maprecord &r, bool) {
        map.push_back(r);
        return true;
      }, &error)) {
    fprintf(stderr, "prejcl: %s\n", error.c_str());
    return 1;
  }
  // A job read from standard input was read from a copy, which is gone: its places are "-".
  if (ex.jobOnStdin && !map.empty() && map[0].sourceKind == kMapKindJob) {
    const std::string copy = map[0].name;
    for (maprecord &r : map)
      if (r.name == copy) r.name = "-";
    for (callinfo &c : watch.calls) {
      if (c.member == copy) c.member = "-";
      if (c.procMember == copy) c.procMember = "-";
    }
  }
  jobinfo job;
  job.job = o.expand.job;
  if (!readText(ex.text, dir.path + "/.reread", o.expand.nationalChars, map, watch, &job)) {
    fprintf(stderr, "prejcl: %s: the expanded text cannot be read again (out of memory)\n", o.expand.job.c_str());
    return 1;
  }
  std::string out = o.json ? DESCRIBE_json(job) : o.dot ? DESCRIBE_dot(job) : DESCRIBE_text(job);
  if (!print(out)) return 1;
  return status;
}
