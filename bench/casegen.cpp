// The growth-case generators (see casegen.h).
#include "casegen.h"

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace casegen {

namespace {

namespace fs = std::filesystem;

constexpr long kCatalogCalls = 2000;  // instream-procs: catalogued calls behind the definitions

bool put(const fs::path &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

struct Text {
  std::string s;
  void line(const char *format, long a = 0, long b = 0) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, format, a, b);
    if (n > 0) s.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    s += '\n';
  }
};

// A deterministic shuffle of 0..n-1.
std::vector<long> shuffled(long n) {
  std::vector<long> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  unsigned long state = 2463534242ul;
  for (long i = n - 1; i > 0; --i) {
    state = state * 6364136223846793005ul + 1442695040888963407ul;
    long j = static_cast<long>((state >> 33) % static_cast<unsigned long>(i + 1));
    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
  }
  return order;
}

void header(Text &t) { t.line("//GROWTH   JOB (ACCT),'GROWTH CASE',CLASS=A,MSGCLASS=X"); }

void sets(Text &t, long n, int order) {
  header(t);
  std::vector<long> seq = shuffled(n);
  for (long i = 0; i < n; ++i) {
    long k = order == 0 ? i : order < 0 ? n - 1 - i : seq[static_cast<size_t>(i)];
    t.line("// SET S%07ld=V%ld", k, k);
  }
  t.line("//STEP1    EXEC PGM=IEFBR14,PARM='&S0000000,&S%07ld'", n - 1);
}

// An in-stream procedure of a few statements.
void instreamProc(Text &t, const char *name) {
  std::string open = std::string("//") + name;
  open.resize(11, ' ');
  t.s += open + "PROC P=IEFBR14\n";
  t.line("//RUN      EXEC PGM=&P");
  t.line("//OUT      DD SYSOUT=*");
  t.line("//         PEND");
}

void procPlace(Text &t, long n, bool late) {
  header(t);
  long calls = n / 10 > 0 ? n / 10 : 1;
  long others = n - calls;
  if (!late) instreamProc(t, "MYPROC");
  for (long i = 0; i < others / 2; ++i) {
    t.line("//F%07ld EXEC PGM=IEFBR14", i);
    t.line("//DD1      DD DSN=DATA.F%07ld,DISP=SHR", i);
  }
  if (late) instreamProc(t, "MYPROC");
  for (long i = 0; i < calls; ++i) t.line("//C%07ld EXEC MYPROC,P=PGM%ld", i, i % 100);
}

// A PROC of n symbolic defaults, one a line, called with n operands, one a line.
void execOperands(Text &t, long n) {
  header(t);
  t.line("//BIGPROC  PROC A0000000=X,");
  for (long i = 1; i < n; ++i) t.line(i + 1 < n ? "//            A%07ld=X," : "//            A%07ld=X", i);
  t.line("//RUN      EXEC PGM=IEFBR14,PARM='&A0000000'");
  t.line("//         PEND");
  t.line("//CALL     EXEC BIGPROC,A0000000=Y,");
  std::vector<long> seq = shuffled(n);
  for (long i = 1; i < n; ++i) {
    long k = seq[static_cast<size_t>(i)] == 0 ? seq[0] : seq[static_cast<size_t>(i)];
    t.line(i + 1 < n ? "//            A%07ld=Y," : "//            A%07ld=Y", k);
  }
}

// A procedure DD of n operands, overridden by a DD of n operands in another order.
void ddOperands(Text &t, long n) {
  header(t);
  t.line("//BIGDD    PROC");
  t.line("//RUN      EXEC PGM=IEFBR14");
  t.line("//DD1      DD K0000000=X,");
  for (long i = 1; i < n; ++i) t.line(i + 1 < n ? "//            K%07ld=X," : "//            K%07ld=X", i);
  t.line("//         PEND");
  t.line("//CALL     EXEC BIGDD");
  t.line("//RUN.DD1  DD K0000000=Y,");
  std::vector<long> seq = shuffled(n);
  for (long i = 1; i < n; ++i) {
    long k = seq[static_cast<size_t>(i)] == 0 ? seq[0] : seq[static_cast<size_t>(i)];
    t.line(i + 1 < n ? "//            K%07ld=Y," : "//            K%07ld=Y", k);
  }
}

bool instreamProcs(Text &t, const fs::path &dir, long n) {
  header(t);
  t.line("//LIBS     JCLLIB ORDER=(GROWTH.PROCLIB)");
  for (long i = 0; i < n; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "I%07ld", i);
    instreamProc(t, name);
  }
  for (long i = 0; i < kCatalogCalls; ++i) t.line("//C%07ld EXEC CATPROC", i);
  std::error_code ec;
  fs::create_directories(dir / "proclib", ec);
  return put(dir / "proclib" / "CATPROC.jcl",
             "//CATPROC  PROC\n//RUN      EXEC PGM=IEFBR14\n//OUT      DD SYSOUT=*\n//         PEND\n");
}

// A catalogued procedure whose one step has n DD statements, called with an override of
// every other one, in the procedure's order.
bool ddStatements(Text &t, const fs::path &dir, long n) {
  header(t);
  Text proc;
  proc.line("//MANYDD   PROC");
  proc.line("//RUN      EXEC PGM=IEFBR14");
  for (long i = 0; i < n; ++i) proc.line("//D%07ld DD DSN=DATA.D%07ld,DISP=SHR", i, i);
  proc.line("//         PEND");
  t.line("//CALL     EXEC MANYDD");
  for (long i = 0; i < n; i += 2) t.line("//RUN.D%07ld DD DSN=OVER.D%07ld,DISP=OLD", i, i);
  return put(dir / "proclib" / "MANYDD.jcl", proc.s);
}

// n INCLUDE statements, each of its own member, in a library of n members.
bool includes(Text &t, const fs::path &dir, long n) {
  header(t);
  t.line("//RUN      EXEC PGM=IEFBR14");
  for (long i = 0; i < n; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "M%07ld", i);
    t.line("// INCLUDE MEMBER=M%07ld", i);
    Text member;
    member.line("//I%07ld DD DSN=DATA.I%07ld,DISP=SHR", i, i);
    if (!put(dir / "proclib" / (std::string(name) + ".jcl"), member.s)) return false;
  }
  return true;
}

// A procedure DD concatenating n data sets, overridden by a concatenation of n.
void concatenation(Text &t, long n) {
  header(t);
  t.line("//CONCAT   PROC");
  t.line("//RUN      EXEC PGM=IEFBR14");
  t.line("//DD1      DD DSN=DATA.A0000000,DISP=SHR");
  for (long i = 1; i < n; ++i) t.line("//         DD DSN=DATA.A%07ld,DISP=SHR", i);
  t.line("//         PEND");
  t.line("//CALL     EXEC CONCAT");
  t.line("//RUN.DD1  DD DSN=DATA.B0000000,DISP=OLD");
  for (long i = 1; i < n; ++i) t.line("//         DD DSN=DATA.B%07ld,DISP=OLD", i);
}

// A JCLLIB statement of n libraries (each its own directory through DSNDIR.MAP), the
// catalogued procedure in the last of them, called kCatalogCalls times.
bool libraries(Text &t, const fs::path &dir, long n) {
  header(t);
  std::string map = "[DSNMAP]\n";
  std::error_code ec;
  for (long i = 0; i < n; ++i) {
    char lib[32];
    std::snprintf(lib, sizeof lib, "L%07ld", i);
    fs::path d = dir / "libs" / lib;
    fs::create_directories(d, ec);
    if (ec) return false;
    map += std::string("GROWTH.") + lib + "=" + d.string() + "\n";
    t.s += std::string(i == 0 ? "//LIBS     JCLLIB ORDER=(" : "//             ") + "GROWTH." + lib +
           (i + 1 < n ? ",\n" : ")\n");
  }
  fs::create_directories(dir / "base", ec);
  if (!put(dir / "base" / "DSNDIR.MAP", map)) return false;
  for (long i = 0; i < kCatalogCalls; ++i) t.line("//C%07ld EXEC LASTPROC", i);
  char last[32];
  std::snprintf(last, sizeof last, "L%07ld", n - 1);
  return put(dir / "libs" / last / "LASTPROC.jcl",
             "//LASTPROC PROC\n//RUN      EXEC PGM=IEFBR14\n//OUT      DD SYSOUT=*\n//         PEND\n");
}

// A SYMBOLIC.INI of n keys, each referred to once by a step of the job.
bool profileSymbols(Text &t, const fs::path &dir, long n) {
  header(t);
  std::string ini = "[Symbolics]\n";
  for (long i = 0; i < n; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "K%07ld=PGM%ld\n", i, i % 1000);
    ini += key;
    t.line("//S%07ld EXEC PGM=&K%07ld", i, i);
  }
  std::error_code ec;
  fs::create_directories(dir / "base", ec);
  return put(dir / "base" / "SYMBOLIC.INI", ini);
}

// A call followed by n added DD statements of the step, each with two lines of in-stream
// data: all of them held until the step is written.
void addedData(Text &t, long n) {
  header(t);
  t.line("//PDATA    PROC");
  t.line("//RUN      EXEC PGM=IEFBR14");
  t.line("//OUT      DD SYSOUT=*");
  t.line("//         PEND");
  t.line("//CALL     EXEC PDATA");
  for (long i = 0; i < n; ++i) {
    t.line("//RUN.D%07ld DD *", i);
    t.line(" RECORD %07ld A", i);
    t.line(" RECORD %07ld B", i);
  }
}

}  // namespace

const char *caseNames() {
  return "sets-ascending sets-random sets-descending proc-early proc-late exec-operands dd-operands "
         "instream-procs dd-statements includes concatenation libraries profile-symbols added-data";
}

bool writeCase(const std::string &dir, const std::string &name, long n) {
  std::error_code ec;
  fs::path root = fs::absolute(dir, ec);
  if (ec || n < 1) return false;
  fs::create_directories(root / "proclib", ec);
  Text t;
  if (name == "sets-ascending") sets(t, n, 0);
  else if (name == "sets-random") sets(t, n, 1);
  else if (name == "sets-descending") sets(t, n, -1);
  else if (name == "proc-early") procPlace(t, n, false);
  else if (name == "proc-late") procPlace(t, n, true);
  else if (name == "exec-operands") execOperands(t, n);
  else if (name == "dd-operands") ddOperands(t, n);
  else if (name == "instream-procs") {
    if (!instreamProcs(t, root, n)) return false;
  } else if (name == "dd-statements") {
    if (!ddStatements(t, root, n)) return false;
  } else if (name == "includes") {
    if (!includes(t, root, n)) return false;
  } else if (name == "concatenation") {
    concatenation(t, n);
  } else if (name == "libraries") {
    if (!libraries(t, root, n)) return false;
  } else if (name == "added-data") {
    addedData(t, n);
  } else if (name == "profile-symbols") {
    if (!profileSymbols(t, root, n)) return false;
  } else {
    return false;
  }
  return put(root / "JOB.jcl", t.s);
}

}  // namespace casegen
