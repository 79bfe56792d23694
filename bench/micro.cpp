// Micro-benchmarks of the expander's hot paths: line assembly in the reader, the operand
// scanner, symbol substitution, the writer, the line map, and whole runs of a generated job.
// Each benchmark sets up the run-wide state as a run does before its driver starts.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobgen.h"
#include "prejcl/jcl.h"

namespace {

namespace fs = std::filesystem;

// A temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "prejcl-bench-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string operator/(const std::string &relative) const { return path_ + "/" + relative; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The run-wide state of one run with slot 0 made (not opened) and the expanded text going
// to a file of the temporary directory: what PREJCL_JCL sets up before its driver runs.
class Run {
 public:
  Run() {
    view = DBVIEW_new();
    textPath = dir / "out.jcl";
    if (PREJCL_beginRun(view, 1, "", textPath.c_str(), nullptr, runmap::held) != 1) throw std::runtime_error("cannot set up the run");
  }
  ~Run() {
    PREJCL_endRun(1);
    hostView = nullptr;
    DBVIEW_free(view);
  }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  jclfile *top() { return runState->slot[0]; }

  // Opens slot 0 on a member holding `content` and makes its opening line-map record.
  jclfile *openJob(const std::string &content) {
    std::string path = dir / "JOB.jcl";
    writeFile(path, content);
    jclfile *t = top();
    if (PREJCL_openFile(t, path.c_str(), kKindJob) != 1) throw std::runtime_error("cannot open the job");
    PREJCL_copyField(memberPath, sizeof memberPath, path.c_str());
    PREJCL_mapStart(t, kKindJob, t->fileName, 0);
    return t;
  }

  // Puts `text` into the reader's current line as the reader leaves an assembled line.
  static void setLine(jclfile *ctx, const char *text) {
    std::memset(ctx->line, 0, sizeof ctx->line);
    PREJCL_copyField(ctx->line, kLineMax + 1, text);
    ctx->include = nullptr;
    ctx->cur = ctx->line;
  }

  // Defines symbols in slot 0 through a SET statement.
  void set(const char *statement) {
    setLine(top(), statement);
    if (PREJCL_isSet(top()) != 1) throw std::runtime_error("not a SET statement");
  }

  // Empties the line map but for a fresh opening record, so that long runs stay in memory.
  void resetMap() {
    CONTNR_clear(lineMap);
    lastMapRec = nullptr;
    PREJCL_mapStart(top(), kKindJob, top()->fileName, 0);
  }

  // Starts the expanded text afresh, so that long runs do not fill the disk.
  void resetText() {
    PREJCL_closeText();
    PREJCL_openText(textPath.c_str());
  }

  // Replaces the string pool, which otherwise keeps every scanned value until the run ends.
  void resetStrings() {
    STRTAB_free(&runState->strings);
    STRTAB_new(&runState->strings, 8192, nullptr, nullptr, nullptr, nullptr);
  }

  TempDir dir;
  dbview *view = nullptr;
  std::string textPath;
};

// Lines of a generated job without its INCLUDE statements (which would open members): the
// member that the line-assembly benchmarks read.
std::string readerMember(long lines) {
  TempDir gen;
  jobgen::Counts c;
  if (!jobgen::writeJob(gen.path(), lines, &c)) throw std::runtime_error("cannot generate the job");
  std::istringstream in(readFile(gen / "JOB.jcl"));
  std::string out, line;
  while (std::getline(in, line))
    if (line.find("INCLUDE") == std::string::npos) out += line + "\n";
  return out;
}

// ---- Line assembly -----------------------------------------------------------------------
// Reads a whole member of about 20,000 lines through PREJCL_readLine, with the marker
// handling off (as in-stream data is read) and on (as statements are read).
void BM_ReadLine(benchmark::State &state) {
  static const std::string member = readerMember(20000);
  Run run;
  jclfile *ctx = run.openJob(member);
  std::string path = ctx->path;
  long lines = 0;
  int withMarkers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    PREJCL_closeFile(ctx);
    PREJCL_openFile(ctx, path.c_str(), kKindJob);
    while (PREJCL_readLine(ctx, withMarkers) != 0) ++lines;
    // Null statements do not stop the read (the setting is off); eof does.
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(member.size()));
  state.SetItemsProcessed(lines);
  state.counters["lines/member"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A member of lines with tabs and CR LF ends, which take the slower branches of assembly.
void BM_ReadLineTabsCrlf(benchmark::State &state) {
  std::string member;
  for (int i = 0; i < 20000; ++i) member += "//STEP\tDD\tDSN=A.B.C,DISP=SHR\t\tCOMMENT\r\n";
  Run run;
  jclfile *ctx = run.openJob(member);
  std::string path = ctx->path;
  for (auto _ : state) {
    PREJCL_closeFile(ctx);
    PREJCL_openFile(ctx, path.c_str(), kKindJob);
    while (PREJCL_readLine(ctx, 0) != 0) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(member.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 20000);
}
BENCHMARK(BM_ReadLineTabsCrlf)->Unit(benchmark::kMicrosecond);

// ---- Operand scanner ---------------------------------------------------------------------
// Splits and scans every operand of one statement line, as the collectors do.
const char *const kScanLines[] = {
    // 0: a plain DD statement.
    "//SORTIN   DD DSN=PROD.BENCH.DATA.D000001,DISP=SHR",
    // 1: nested parentheses and a DCB list.
    "//SORTOUT  DD DSN=PROD.BENCH.SORTED,DISP=(NEW,CATLG,DELETE),UNIT=SYSDA,"
    "SPACE=(CYL,(5,5),RLSE),DCB=(RECFM=FB,LRECL=80,BLKSIZE=27920)",
    // 2: symbol references resolved during the scan.
    "//SORTOUT  DD DSN=&HLQ..SORTED.&DAY,DISP=(NEW,CATLG,DELETE),UNIT=&UNIT",
    // 3: a quoted parameter.
    "//RUN      EXEC PGM=IKJEFT01,PARM='ENV=PROD,TRACE=NO,LIST=YES',REGION=0M",
};
const int kScanStart[] = {14, 14, 14, 16};  // the first operand of each line

void BM_ScanOperands(benchmark::State &state) {
  Run run;
  run.openJob("");
  run.set("// SET HLQ=PROD.BENCH,DAY=D000001,UNIT=SYSDA");
  jclfile *ctx = run.top();
  const char *text = kScanLines[state.range(0)];
  const int start = kScanStart[state.range(0)];
  char qualifier[kNameSize];
  char name[kKeywordSize];
  uint32_t textRef = 0;
  char *value = nullptr;
  long operands = 0;
  for (auto _ : state) {
    Run::setLine(ctx, text);
    ctx->cur = ctx->line + start;
    int skipComma = 0;
    while (PREJCL_nextOperand(ctx, skipComma) == 1) {
      PREJCL_splitKeyword(ctx, qualifier, name);
      PREJCL_scanOperand(ctx, 0, &textRef, &value);
      benchmark::DoNotOptimize(PREJCL_keywordLookup(name));
      ++operands;
      if (*ctx->cur != ',') break;
      skipComma = 1;
    }
    if ((operands & 0xFFFF) == 0) {
      state.PauseTiming();
      run.resetStrings();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(operands);
  state.SetLabel(std::to_string(operands / static_cast<long>(state.iterations())) + " operands");
}
BENCHMARK(BM_ScanOperands)->DenseRange(0, 3)->Unit(benchmark::kNanosecond);

// ---- Symbol substitution -----------------------------------------------------------------
// Substitutes one statement line in a 6144-byte buffer, as the driver does for every
// statement of the job member (0: no reference, 1: two references, 2: one undefined), and
// in a 256-byte line of a procedure, as the expansion does (3).
const char *const kSubstLines[] = {
    "//S000001  EXEC PGM=SORT,REGION=8M,PARM='LIST'",
    "//SORTOUT  DD DSN=&HLQ..SORTED.&DAY,DISP=(NEW,CATLG,DELETE),UNIT=SYSDA",
    "//SORTOUT  DD DSN=&UNDEF..SORTED,DISP=(NEW,CATLG,DELETE),UNIT=SYSDA",
    "//STEPLIB  DD DSN=&LIB..COMPILER.LOAD,DISP=SHR",
};

void BM_SubstituteSymbols(benchmark::State &state) {
  Run run;
  run.openJob("");
  run.set("// SET HLQ=PROD.BENCH,DAY=D000001,LIB=PROD.LIB");
  const char *text = kSubstLines[state.range(0)];
  const int capacity = state.range(0) == 3 ? kLineSize : kTextSize;
  std::vector<char> buffer(static_cast<size_t>(kTextSize));
  for (auto _ : state) {
    PREJCL_copyField(buffer.data(), static_cast<size_t>(capacity), text);
    PREJCL_substituteSymbols("", buffer.data(), capacity);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(buffer.data());
}
BENCHMARK(BM_SubstituteSymbols)->DenseRange(0, 3)->Unit(benchmark::kNanosecond);

// Substitution of one parameter value in the string pool (PREJCL_substituteValue), as the DD
// writers do for every operand they write.
void BM_SubstituteValue(benchmark::State &state) {
  Run run;
  run.openJob("");
  run.set("// SET HLQ=PROD.BENCH,DAY=D000001");
  const char *source = state.range(0) == 0 ? "(NEW,CATLG,DELETE)" : "&HLQ..SORTED.&DAY";
  long n = 0;
  for (auto _ : state) {
    char *value = nullptr;
    uint32_t ref = 0;
    STRTAB_putStringForPerm(runState->strings, source, &value, &ref);
    PREJCL_substituteValue("", &ref, &value);
    benchmark::DoNotOptimize(value);
    if ((++n & 0xFFFF) == 0) {
      state.PauseTiming();
      run.resetStrings();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SubstituteValue)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// ---- Writer ------------------------------------------------------------------------------
// One whole line per call ("%s\n"), an operand line as the DD writers write it, and the
// statement head with its filling blanks (one call per blank).
void BM_WriteLine(benchmark::State &state) {
  Run run;
  run.openJob("");
  const char *line = "//SORTIN   DD DSN=PROD.BENCH.DATA.D000001,DISP=SHR                   ";
  const size_t length = std::strlen(line) + 2;  // CR LF in the file
  long n = 0;
  for (auto _ : state) {
    PREJCL_write("%s\n", line);
    if ((++n & 0xFFFFF) == 0) {
      state.PauseTiming();
      run.resetText();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WriteLine)->Unit(benchmark::kNanosecond);

void BM_WriteOperand(benchmark::State &state) {
  Run run;
  run.openJob("");
  long n = 0;
  for (auto _ : state) {
    PREJCL_write(",\n//              %s=%s", "DISP", "(NEW,CATLG,DELETE)");
    if ((++n & 0xFFFFF) == 0) {
      state.PauseTiming();
      run.resetText();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WriteOperand)->Unit(benchmark::kNanosecond);

void BM_WriteHead(benchmark::State &state) {
  Run run;
  jclfile *ctx = run.openJob("//SORTIN   DD DSN=A,DISP=SHR\n");
  PREJCL_readLine(ctx, 0);
  long n = 0;
  for (auto _ : state) {
    PREJCL_writeHeadAt("SORTIN", "DD", ctx, static_cast<int32_t>(n));
    PREJCL_write("%s\n", "DSN=A");
    if ((++n & 0xFFFFF) == 0) {
      state.PauseTiming();
      run.resetText();
      run.resetMap();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WriteHead)->Unit(benchmark::kNanosecond);

// ---- Line map ----------------------------------------------------------------------------
// A line that gets a record of its own (every mapped line), and operand positions that run
// on from the last record (no record made).
void BM_MapLine(benchmark::State &state) {
  Run run;
  jclfile *ctx = run.openJob("//A EXEC PGM=X\n");
  PREJCL_readLine(ctx, 0);
  long n = 0;
  for (auto _ : state) {
    ++ctx->lineNo;
    ++outLine;
    PREJCL_mapLine(ctx);
    if ((++n & 0xFFFFF) == 0) {
      state.PauseTiming();
      run.resetMap();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MapLine)->Unit(benchmark::kNanosecond);

void BM_MapPositionRunsOn(benchmark::State &state) {
  Run run;
  jclfile *ctx = run.openJob("//A EXEC PGM=X\n");
  outColumn = 17;
  int32_t line = 1;
  PREJCL_mapPosition(ctx->path, 17, line);
  for (auto _ : state) {
    ++line;
    ++outLine;
    PREJCL_mapPosition(ctx->path, 17, line);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["records"] = static_cast<double>(CONTNR_count(lineMap));
}
BENCHMARK(BM_MapPositionRunsOn)->Unit(benchmark::kNanosecond);

// ---- Whole runs --------------------------------------------------------------------------
// PREJCL_JCL on a generated job (procedures, INCLUDE members, overrides, in-stream data).
void BM_ExpandJob(benchmark::State &state) {
  TempDir dir;
  jobgen::Counts c;
  if (!jobgen::writeJob(dir.path(), state.range(0), &c)) {
    state.SkipWithError("cannot generate the job");
    return;
  }
  std::string job = dir / "JOB.jcl", text = dir / "out.jcl", map = dir / "out.map";
  dbview *view = DBVIEW_new();
  DBVIEW_addSearchDir(view, (dir / "incl").c_str());
  DBVIEW_setBaseDir(view, (dir / "base").c_str());
  // The second argument: 1 expands by the system's rules.
  if (state.range(1) && DBVIEW_setSetting(view, 1, kSettingSystemRules, 1) != 1) {
    DBVIEW_free(view);
    state.SkipWithError("cannot set the system rules");
    return;
  }
  int64_t textBytes = 0;
  for (auto _ : state) {
    if (PREJCL_JCL(view, 1, job.c_str(), text.c_str(), map.c_str()) != 1) {
      state.SkipWithError("the run failed");
      break;
    }
    struct stat st;
    if (stat(text.c_str(), &st) == 0) textBytes += st.st_size;
  }
  DBVIEW_free(view);
  state.SetBytesProcessed(textBytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * c.lines);
}
BENCHMARK(BM_ExpandJob)->ArgNames({"lines", "system"})->Args({1000, 0})->Args({20000, 0})->Args({20000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
