// The benchmark job generator: a job of groups of steps that call catalogued procedures
// (one of them nested) with symbolic parameters, override and add DD statements of their
// steps, pull in INCLUDE members, carry in-stream data and comments, and set symbols.
#include "jobgen.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace jobgen {

namespace {

namespace fs = std::filesystem;

bool put(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The catalogued procedures: COMPILE (one step), LINKGO (calls COMPILE, then two steps of
// its own) and RUNPGM (one step whose DD statements use the job's SET symbols).
const char *const kCompile =
    "//COMPILE  PROC MEM=DUMMY,LIB=SYS1,OPT='LIST,MAP'\n"
    "//* Compile one member of the source library.\n"
    "//CMP      EXEC PGM=IGYCRCTL,REGION=0M,\n"
    "//             PARM='&OPT'\n"
    "//STEPLIB  DD DSN=&LIB..COMPILER.LOAD,DISP=SHR\n"
    "//SYSIN    DD DSN=&LIB..SOURCE(&MEM),DISP=SHR\n"
    "//SYSLIB   DD DSN=&LIB..COPYLIB,DISP=SHR\n"
    "//         DD DSN=SYS1.MACLIB,DISP=SHR\n"
    "//SYSLIN   DD DSN=&&OBJ,DISP=(NEW,PASS),UNIT=SYSDA,\n"
    "//            SPACE=(TRK,(10,10))\n"
    "//SYSPRINT DD SYSOUT=*\n"
    "//SYSUT1   DD UNIT=SYSDA,SPACE=(CYL,(1,1))\n"
    "//         PEND\n";

const char *const kLinkGo =
    "//LINKGO   PROC MEM=DUMMY,LIB=SYS1\n"
    "//CL       EXEC COMPILE,MEM=&MEM,LIB=&LIB\n"
    "//LKED     EXEC PGM=IEWL,PARM='LIST,XREF',COND=(4,LT)\n"
    "//SYSLIN   DD DSN=&&OBJ,DISP=(OLD,DELETE)\n"
    "//SYSLMOD  DD DSN=&LIB..LOADLIB(&MEM),DISP=SHR\n"
    "//SYSPRINT DD SYSOUT=*\n"
    "//* Run the program just linked.\n"
    "//GO       EXEC PGM=&MEM,COND=(4,LT)\n"
    "//STEPLIB  DD DSN=&LIB..LOADLIB,DISP=SHR\n"
    "//SYSIN    DD DUMMY\n"
    "//SYSOUT   DD SYSOUT=*\n"
    "//         PEND\n";

const char *const kRunPgm =
    "//RUNPGM   PROC PROG=IEFBR14,ENV=TEST,RGN=4M\n"
    "//RUN      EXEC PGM=&PROG,REGION=&RGN,PARM='ENV=&ENV'\n"
    "//STEPLIB  DD DSN=&HLQ..&ENV..LOADLIB,DISP=SHR\n"
    "//IN       DD DSN=&HLQ..&ENV..INPUT,DISP=SHR\n"
    "//OUT      DD SYSOUT=*\n"
    "//SYSIN    DD DUMMY\n"
    "//         PEND\n";

const char *const kStdDd =
    "//SYSPRINT DD SYSOUT=*\n"
    "//SYSOUT   DD SYSOUT=*\n"
    "//SYSUDUMP DD SYSOUT=*\n";

const char *const kSetVars =
    "//* Symbols shared by the steps of the job.\n"
    "// SET ENV=PROD\n"
    "// SET LOADLIB=&HLQ..LOAD\n";

const char *const kHeader =
    "//BENCHJOB JOB (ACCT01),'PREJCL BENCH',CLASS=A,MSGCLASS=X,\n"
    "//             REGION=0M\n"
    "//*\n"
    "//* A generated job: groups of steps calling catalogued procedures.\n"
    "//*\n"
    "//LIBS     JCLLIB ORDER=(BENCH.PROCLIB)\n"
    "// SET HLQ=PROD.BENCH\n"
    "// INCLUDE MEMBER=SETVARS\n"
    "//CLEANUP  PROC DSN=NULLFILE\n"
    "//DEL      EXEC PGM=IEFBR14\n"
    "//DD1      DD DSN=&DSN,DISP=(MOD,DELETE),SPACE=(TRK,0)\n"
    "//         PEND\n";

// A small deterministic generator for the lengths of the data blocks.
struct Lcg {
  unsigned long state;
  unsigned next(unsigned bound) {
    state = state * 6364136223846793005ul + 1442695040888963407ul;
    return static_cast<unsigned>((state >> 33) % bound);
  }
};

struct Job {
  std::string text;
  Counts counts;
  void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void data(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

void Job::line(const char *format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  text.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
  text += '\n';
  ++counts.lines;
}

void Job::data(const char *format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  text.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
  text += '\n';
  ++counts.lines;
  ++counts.dataLines;
}

// One group of steps: a procedure call (three kinds in turn) with its overrides and data,
// a program step with an INCLUDE member, DD statements and sort control data, and now and
// then an in-stream procedure call or a SET statement.
void group(Job &job, long i, Lcg &rng) {
  job.line("//*");
  job.line("//* Group %ld: member M%06ld.", i, i);
  job.line("//*");
  switch (i % 3) {
    case 0:
      job.line("//C%06ld  EXEC LINKGO,MEM=M%06ld,LIB=&HLQ", i % 1000000, i % 1000000);
      job.line("//LKED.SYSLMOD DD DSN=&HLQ..LOADLIB(M%06ld),DISP=SHR", i % 1000000);
      job.line("//GO.SYSIN DD *");
      for (unsigned k = 0, n = 2 + rng.next(6); k < n; ++k)
        job.data("RUN OPTION=%u,KEY=%08ld,VALUE=%u", k, i, rng.next(100000));
      job.line("/*");
      job.counts.procCalls += 1;
      job.counts.overrides += 2;
      break;
    case 1:
      job.line("//K%06ld  EXEC COMPILE,MEM=M%06ld,LIB=&HLQ,", i % 1000000, i % 1000000);
      job.line("//             OPT='LIST,MAP,XREF'");
      job.line("//CMP.SYSIN DD *");
      job.data("       IDENTIFICATION DIVISION.");
      job.data("       PROGRAM-ID. M%06ld.", i % 1000000);
      job.data("       PROCEDURE DIVISION.");
      for (unsigned k = 0, n = 1 + rng.next(8); k < n; ++k)
        job.data("           DISPLAY 'STEP %u OF GROUP %ld'.", k, i);
      job.data("           GOBACK.");
      job.line("/*");
      job.counts.procCalls += 1;
      job.counts.overrides += 1;
      break;
    default:
      job.line("//R%06ld  EXEC RUNPGM,PROG=P%06ld,ENV=&ENV", i % 1000000, i % 1000000);
      job.line("//RUN.IN   DD DSN=&HLQ..DATA.D%06ld,DISP=SHR", i % 1000000);
      job.line("//RUN.REPORT DD SYSOUT=A,DEST=LOCAL");
      job.counts.procCalls += 1;
      job.counts.overrides += 2;
      break;
  }
  job.line("//S%06ld  EXEC PGM=SORT,REGION=8M,PARM='&ENV'", i % 1000000);
  job.line("// INCLUDE MEMBER=STDDD");
  job.counts.includes += 1;
  job.line("//SORTIN   DD DSN=&HLQ..DATA.D%06ld,DISP=SHR", i % 1000000);
  job.line("//SORTOUT  DD DSN=&HLQ..SORTED.D%06ld,DISP=(NEW,CATLG,DELETE),", i % 1000000);
  job.line("//            UNIT=SYSDA,SPACE=(CYL,(5,5),RLSE),");
  job.line("//            DCB=(RECFM=FB,LRECL=80,BLKSIZE=27920)");
  job.line("//SYSIN    DD *");
  job.data("  SORT FIELDS=(1,8,CH,A,9,4,PD,D)");
  if (rng.next(2) == 0) job.data("  INCLUDE COND=(20,2,CH,EQ,C'%02u')", rng.next(100));
  job.line("/*");
  if (i % 5 == 4) {
    job.line("//X%06ld  EXEC CLEANUP,DSN=&HLQ..SORTED.D%06ld", i % 1000000, i % 1000000);
    job.counts.procCalls += 1;
  }
  if (i % 10 == 9) job.line("// SET DAY=D%06ld", i % 1000000);
}

}  // namespace

bool writeJob(const std::string &dir, long lines, Counts *counts) {
  std::error_code ec;
  fs::path root = fs::absolute(dir, ec);
  if (ec) return false;
  fs::create_directories(root / "proclib", ec);
  fs::create_directories(root / "incl", ec);
  fs::create_directories(root / "base", ec);
  std::string proclib = (root / "proclib").string();
  if (!put(proclib + "/COMPILE.jcl", kCompile) || !put(proclib + "/LINKGO.jcl", kLinkGo) ||
      !put(proclib + "/RUNPGM.jcl", kRunPgm) ||
      !put((root / "incl" / "STDDD.jcl").string(), kStdDd) ||
      !put((root / "incl" / "SETVARS.jcl").string(), kSetVars) ||
      !put((root / "base" / "DSNDIR.MAP").string(), "[DSNMAP]\nBENCH.PROCLIB=" + proclib + "\n"))
    return false;

  Job job;
  job.text.reserve(static_cast<size_t>(lines) * 48 + 4096);
  job.text += kHeader;
  for (const char *p = kHeader; *p; ++p) job.counts.lines += *p == '\n';
  Lcg rng{12345};
  for (long i = 1; job.counts.lines < lines; ++i) group(job, i, rng);
  job.counts.bytes = static_cast<long>(job.text.size());
  if (!put((root / "JOB.jcl").string(), job.text)) return false;
  // The libraries of a real job are old; a member search may keep listings only of
  // directories that have not changed for a while, so their times are set back an hour.
  for (const char *sub : {"proclib", "incl", "base"}) {
    fs::path d = root / sub;
    fs::last_write_time(d, fs::last_write_time(d, ec) - std::chrono::hours(1), ec);
  }
  if (counts != nullptr) *counts = job.counts;
  return true;
}

}  // namespace jobgen
