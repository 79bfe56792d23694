// Malformed and hostile input and members that cannot be read: every run either ends with
// a whole expanded text and line map, or gives 0 and leaves no line map.  Also replays
// every fuzz finding kept in fixtures/fuzz.  Failures of the files a run writes are in
// envfail_test.cpp.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzzjob.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::Job;
using testutil::RunResult;
using testutil::TempDir;
using namespace std::string_literals;

const std::string kCard = "//J JOB (A),'BAD INPUT'\n";

std::string repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The members a run may name in its line map: the job member and the library's members.
std::map<std::string, std::string> members(const Job &job) {
  std::map<std::string, std::string> out;
  for (const auto &[rel, content] : job.files) {
    if (rel == job.job || rel.rfind("lib/", 0) == 0) out[rel] = content;
  }
  return out;
}

// A finished run: text closed by the final "//" line, a whole line map from the job's
// opening record to its closing record, naming only members of the tree.
void expectWhole(const TempDir &dir, const Job &job, const RunResult &r) {
  ASSERT_EQ(r.result, 1);
  ASSERT_TRUE(r.mapExists);
  std::string map = testutil::readFile(dir / "out.map");
  EXPECT_EQ(r.text.substr(std::max<size_t>(r.text.size(), 4) - 4), "//\r\n");
  bool nullEnds = job.settings.count(kSettingNullEndsMember) && job.settings.at(kSettingNullEndsMember) != 0;
  EXPECT_EQ(fuzzjob::check(dir.path(), job.job, members(job), nullEnds, r.text, map), "")
      << testutil::dumpMap(r.map, r.dir).substr(0, 4000);
}

Job plainJob(const std::string &content) {
  Job job;
  job.files["JOB.jcl"] = content;
  job.files["lib/.keep"] = "";
  job.libs = {"lib"};
  return job;
}

struct BadCase {
  const char *name;
  std::function<Job(const TempDir &)> make;
  // Further checks on a whole run; may be empty.
  std::function<void(const RunResult &)> more;
};

// A chain of `levels` catalogued procedures, P1 calling P2 and so on; the last runs LAST.
Job nestedProcs(int levels) {
  Job job = plainJob(kCard + "//S0 EXEC P1\n");
  for (int i = 1; i <= levels; ++i) {
    std::string name = "P" + std::to_string(i);
    std::string body = i < levels ? "//S" + std::to_string(i) + " EXEC P" + std::to_string(i + 1) + "\n"
                                  : "//S" + std::to_string(i) + " EXEC PGM=LAST\n";
    job.files["lib/" + name + ".jcl"] = "//" + name + " PROC\n" + body + "// PEND\n";
  }
  return job;
}

// 300 parentheses opened over several continued lines and closed again.
std::string deepParentheses(const std::string &head) {
  std::string s = head + "DCB=" + repeat("(", 50) + "A,\n";
  for (int i = 0; i < 5; ++i) s += "//             " + repeat("(", 50) + "A,\n";
  for (int i = 0; i < 5; ++i) s += "//             B" + repeat(")", 50) + ",\n";
  s += "//             B" + repeat(")", 50) + "\n";
  return s;
}

const std::string kSecret = "//SECRET DD DSN=NEVER.SEEN\n";

// Members that lie outside the searched directories, under names a statement could try.
Job withSecrets(const TempDir &dir, const std::string &statements) {
  Job job = plainJob(kCard + statements);
  job.files["SECRET.jcl"] = kSecret;
  job.files["SECRET"] = kSecret;
  job.files["outside/SECRET.jcl"] = kSecret;
  (void)dir;
  return job;
}

// Neither the text nor a path in the line map shows a member outside the libraries (the
// opening record of a member not found carries the name it was looked for by, no path).
void noSecret(const RunResult &r) {
  EXPECT_EQ(r.text.find("NEVER.SEEN"), std::string::npos) << r.plainText;
  for (const linemaprec &rec : r.map) {
    std::string name(rec.name, strnlen(rec.name, sizeof rec.name));
    EXPECT_EQ(name.find("SECRET"), std::string::npos) << name;
  }
}

const std::vector<BadCase> &badCases() {
  static const std::vector<BadCase> cases = {
      {"EmptyMember", [](const TempDir &) { return plainJob(""); },
       [](const RunResult &r) {
         EXPECT_EQ(r.text, "//\r\n");
         EXPECT_EQ(r.map.size(), 3u);
       }},
      {"BinaryBytes",
       [](const TempDir &) {
         std::string all;
         for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
         return plainJob(kCard + all + "\n" + all + all + all + "\n//S EXEC PGM=A\n" + all);
       },
       nullptr},
      {"NulBytesInStatements",
       [](const TempDir &) {
         return plainJob(kCard + "//S\0 EXEC PGM=A\n//D DD \0*\n\0\0\0\n// SET A=\0B\n"s +
                         "//X DD DSN=&A,DISP=\0\n// INCLUDE MEMBER=\0INC\n"s);
       },
       nullptr},
      {"MegabyteLineWithoutLineFeed",
       [](const TempDir &) { return plainJob(kCard + "//S EXEC PGM=A\n" + std::string(1 << 20, 'A')); }, nullptr},
      {"MegabyteStatementLine",
       [](const TempDir &) {
         return plainJob(kCard + "//S EXEC PGM=A,PARM=" + std::string(1 << 20, 'P') + "\n//D DD *\n");
       },
       nullptr},
      {"HundredThousandContinuationCommas",
       [](const TempDir &) {
         return plainJob(kCard + "//S EXEC PGM=A,\n" + repeat("//             P=1,\n", 100000) +
                         "//             Q=2\n" + "//D DD DSN=X,\n" + repeat("// ,\n", 100000) + "//  DISP=SHR\n");
       },
       nullptr},
      {"HundredThousandContinuedProcedureOperands",
       [](const TempDir &) {
         Job job = plainJob(kCard + "//S EXEC PA,\n" + repeat("//             A=1,\n", 100000) + "//  B=2\n");
         job.files["lib/PA.jcl"] = "//PA PROC A=0,\n" + repeat("//   B=2,\n", 100) +
                                   "//   C=3\n//S1 EXEC PGM=X,PARM='&A'\n//IN DD DSN=&B\n// PEND\n";
         return job;
       },
       nullptr},
      {"ThreeHundredNestedParentheses",
       [](const TempDir &) {
         Job job = plainJob(kCard + deepParentheses("//D DD ") + "//S EXEC PA,X=" + repeat("(", 200) + "\n" +
                            "// SET A=" + repeat("(", 240) + "\n" + deepParentheses("//S.IN DD "));
         job.files["lib/PA.jcl"] = "//PA PROC\n//S1 EXEC PGM=X\n//IN DD DSN=Y\n// PEND\n";
         return job;
       },
       nullptr},
      {"UnbalancedApostropheAtEndOfStatement",
       [](const TempDir &) { return plainJob(kCard + "//S EXEC PGM=A,PARM='ABC\n//D DD DSN='X,\n"); }, nullptr},
      {"UnbalancedApostropheAtEndOfInput",
       [](const TempDir &) { return plainJob(kCard + "//S EXEC PGM=A,PARM='ABC,\n//  'DEF"); }, nullptr},
      {"UnbalancedApostropheInProcedureAndSet",
       [](const TempDir &) {
         Job job = plainJob(kCard + "// SET A='B\n//S EXEC PA,P='X,\n");
         job.files["lib/PA.jcl"] = "//PA PROC P='Y,\n//S1 EXEC PGM='&P\n//IN DD DSN='";
         return job;
       },
       nullptr},
      {"DelimitedDataThatNeverEnds",
       [](const TempDir &) {
         return plainJob(kCard + "//S EXEC PGM=A\n//IN DD DATA,DLM=$$\n" + repeat("//X DD *\nDATA\n", 2000));
       },
       [](const RunResult &r) { EXPECT_EQ(occurrences(r.plainText, "//X DD *\n"), 2000u); }},
      {"DelimitedDataThatNeverEndsInProcedure",
       [](const TempDir &) {
         Job job = plainJob(kCard + "//S EXEC PA\n//S1.IN2 DD DATA,DLM=@@\nX\n");
         job.files["lib/PA.jcl"] = "//PA PROC\n//S1 EXEC PGM=X\n//IN DD DATA,DLM=##\n// PEND\n//S2 EXEC PGM=Y\n";
         return job;
       },
       nullptr},
      {"IncludeMemberIncludesItself",
       [](const TempDir &) {
         Job job = plainJob(kCard + "// INCLUDE MEMBER=INCA\n//AFTER DD DUMMY\n");
         job.files["lib/INCA.jcl"] = "//INSIDE DD DUMMY\n// INCLUDE MEMBER=INCA\n";
         return job;
       },
       [](const RunResult &r) {
         // Nested to the depth bound; there the statement stays as for a missing member.
         EXPECT_EQ(occurrences(r.plainText, "INSIDE"), static_cast<size_t>(kIncludeDepthMax)) << r.plainText;
         EXPECT_EQ(occurrences(r.plainText, "// INCLUDE MEMBER=INCA\n"), 1u) << r.plainText;
         EXPECT_NE(r.plainText.find("AFTER"), std::string::npos);
       }},
      {"IncludeMemberIncludesItselfTwice",
       [](const TempDir &) {
         // Unbounded, each level would double the text: 2 to the power of the depth bound.
         Job job = plainJob(kCard + "// INCLUDE MEMBER=INCA\n//AFTER DD DUMMY\n");
         job.files["lib/INCA.jcl"] = "// INCLUDE MEMBER=INCA\n//INSIDE DD DUMMY\n// INCLUDE MEMBER=INCA\n";
         return job;
       },
       [](const RunResult &r) {
         // The run's bound on reopening a member that is open stops it long before.
         EXPECT_EQ(occurrences(r.plainText, "INSIDE"), static_cast<size_t>(kReopeningsMax + 1));
         EXPECT_NE(r.plainText.find("AFTER"), std::string::npos);
       }},
      {"IncludeMembersIncludeEachOther",
       [](const TempDir &) {
         Job job = plainJob(kCard + "-INC INCA\n//AFTER DD DUMMY\n");
         job.files["lib/INCA.jcl"] = "//INA DD DUMMY\n++INCLUDE INCB\n";
         job.files["lib/INCB.jcl"] = "//INB DD DUMMY\n// INCLUDE MEMBER=INCA\n";
         return job;
       },
       [](const RunResult &r) {
         // In turn down to the depth bound.
         EXPECT_EQ(occurrences(r.plainText, "//INA"), static_cast<size_t>(kIncludeDepthMax / 2)) << r.plainText;
         EXPECT_EQ(occurrences(r.plainText, "//INB"), static_cast<size_t>(kIncludeDepthMax / 2)) << r.plainText;
         EXPECT_NE(r.plainText.find("AFTER"), std::string::npos);
       }},
      {"ProceduresCallEachOther",
       [](const TempDir &) {
         Job job = plainJob(kCard + "//S EXEC PA\n//S2 EXEC PGM=AFTER\n");
         job.files["lib/PA.jcl"] = "//PA PROC\n//SA EXEC PB\n//DA DD DUMMY\n// PEND\n";
         job.files["lib/PB.jcl"] = "//PB PROC\n//SB EXEC PA\n//DB DD DUMMY\n// PEND\n";
         return job;
       },
       [](const RunResult &r) {
         // PA and PB in turn over the fifteen procedure levels; the call one level deeper
         // stays as written.
         EXPECT_EQ(occurrences(r.plainText, "//DA "), 8u) << r.plainText;
         EXPECT_EQ(occurrences(r.plainText, "//DB "), 7u) << r.plainText;
         EXPECT_NE(r.plainText.find("//SA EXEC PB\n"), std::string::npos) << r.plainText;
         EXPECT_NE(r.plainText.find("PGM=AFTER"), std::string::npos) << r.plainText;
       }},
      {"ProcedureCallsItselfTwice",
       [](const TempDir &) {
         // Unbounded, each of the fifteen levels would double the text.
         Job job = plainJob(kCard + "//S EXEC PA\n//S2 EXEC PGM=AFTER\n");
         job.files["lib/PA.jcl"] = "//PA PROC\n//S1 EXEC PGM=A\n//D1 DD DUMMY\n//X EXEC PA\n//Y EXEC PA\n";
         return job;
       },
       [](const RunResult &r) {
         // Fifteen levels deep at first; then the run's bound on calling a procedure that
         // is being expanded.
         EXPECT_EQ(occurrences(r.plainText, "//D1 "), static_cast<size_t>(kReopeningsMax + 1))
             << r.plainText.substr(0, 2000);
         EXPECT_NE(r.plainText.find("//X EXEC PA\n"), std::string::npos) << r.plainText.substr(0, 2000);
         EXPECT_NE(r.plainText.find("PGM=AFTER"), std::string::npos) << r.plainText;
       }},
      {"UnlabelledInstreamProcedureCallsItselfByAnEmptyName",
       [](const TempDir &) {
         // A name of no name characters is empty, and an unlabelled in-stream procedure is
         // found by it: twice on each level, unbounded, the body would come 2^15 times.
         return plainJob(kCard + "//        PROC\n//S1 EXEC PGM=BODY\n//A EXEC \xE2X\n//B EXEC \xE2Y\n"
                                 "//        PEND\n//S EXEC \xE2Z\n//AFTER EXEC PGM=AFTER\n");
       },
       [](const RunResult &r) {
         EXPECT_EQ(occurrences(r.plainText, "PGM=BODY"), static_cast<size_t>(kReopeningsMax + 1))
             << r.plainText.substr(0, 2000);
         EXPECT_NE(r.plainText.find("//AFTER EXEC PGM=AFTER\n//\n"), std::string::npos);
       }},
      {"CataloguedProcedureEndsInACommentAfterANestedCall",
       [](const TempDir &) {
         // The end of PA's member, with no PEND, is the end of PA alone: the job goes on.
         Job job = plainJob(kCard + "//S EXEC PA\n//S2 EXEC PGM=AFTER\n");
         job.files["lib/PA.jcl"] = "//PA PROC\n//X EXEC PB\n//* LAST LINE OF PA\n";
         job.files["lib/PB.jcl"] = "//PB PROC\n//S1 EXEC PGM=B\n//D1 DD DUMMY\n";
         return job;
       },
       [](const RunResult &r) {
         EXPECT_NE(r.plainText.find("//D1 "), std::string::npos) << r.plainText;
         EXPECT_NE(r.plainText.find("//S2 EXEC PGM=AFTER\n//\n"), std::string::npos) << r.plainText;
       }},
      {"IncludeRightAfterTheProcStatement",
       [](const TempDir &) {
         // The procedure's records come before those of the member its next line includes.
         Job job = plainJob(kCard + "//S EXEC PA\n");
         job.files["lib/PA.jcl"] = "//PA PROC A=1,\n//  B=2\n// INCLUDE MEMBER=INCA\n//S1 EXEC PGM=A\n";
         job.files["lib/INCA.jcl"] = "//* INCLUDED\n//D1 DD DUMMY\n";
         return job;
       },
       [](const RunResult &r) {
         EXPECT_NE(r.plainText.find("//* INCLUDED"), std::string::npos) << r.plainText;
         size_t proc = 0, include = 0;
         for (size_t i = 0; i < r.map.size(); ++i) {
           if (r.map[i].sourceKind == kKindProc) proc = i;
           if (r.map[i].sourceKind == kKindInclude) include = i;
         }
         EXPECT_LT(proc, include);
       }},
      {"InstreamProcedureCallsItself",
       [](const TempDir &) { return plainJob(kCard + "//PI PROC\n//SI EXEC PI\n// PEND\n//S EXEC PI\n"); }, nullptr},
      {"SixteenLevelsOfProcedures", [](const TempDir &) { return nestedProcs(16); },
       [](const RunResult &r) {
         // Fifteen levels are expanded; the call of the sixteenth stays unexpanded.
         EXPECT_NE(r.plainText.find("//S15 EXEC P16\n"), std::string::npos) << r.plainText;
         EXPECT_EQ(r.plainText.find("LAST"), std::string::npos) << r.plainText;
       }},
      {"FifteenLevelsOfProcedures", [](const TempDir &) { return nestedProcs(15); },
       [](const RunResult &r) { EXPECT_NE(r.plainText.find("PGM=LAST"), std::string::npos) << r.plainText; }},
      {"SetValueRefersToItself",
       [](const TempDir &) {
         return plainJob(kCard + "// SET A=&A\n// SET B=&C,C=&B\n//S EXEC PGM=&A,PARM='&B&C'\n" +
                         repeat("// SET D=&D&D.&D\n", 40) + "//IN DD DSN=&D\n");
       },
       nullptr},
      {"SymbolValueOfSixThousandCharacters",
       [](const TempDir &) {
         Job job = plainJob(kCard + "// SET A=" + std::string(100, 'V') + "\n" + repeat("// SET A=&A&A\n", 6) +
                            "//S EXEC PGM=X,PARM='&A&A'\n//IN DD DSN=&LONG..&A,DISP=SHR\n//S2 EXEC PA,P=&LONG\n");
         job.files["base/SYMBOLIC.INI"] = "[Symbolics]\nLONG=" + std::string(6000, 'L') + "\n";
         job.files["lib/PA.jcl"] = "//PA PROC P=\n//S1 EXEC PGM=X,PARM='&P&P'\n//IN DD DSN=&P..&LONG\n// PEND\n";
         job.base = "base";
         return job;
       },
       nullptr},
      {"MemberNamesOutsideTheLibraries",
       [](const TempDir &dir) {
         return withSecrets(dir, "// INCLUDE MEMBER=X(../SECRET)\n// INCLUDE MEMBER=X(..\\SECRET)\n"
                                 "// INCLUDE MEMBER=X(../outside/SECRET)\n"
                                 "// INCLUDE MEMBER=X(" + (dir / "SECRET") + ")\n"
                                 "// INCLUDE MEMBER=X(/etc/passwd)\n"
                                 "-INC ../SECRET\n++INCLUDE ..\n// INCLUDE MEMBER=..\n"
                                 "// INCLUDE MEMBER=.\n//S EXEC ..\n//S EXEC PROC=..\n");
       },
       noSecret},
      {"MemberNamesFromSymbols",
       [](const TempDir &dir) {
         return withSecrets(dir, "// SET M=../SECRET,N=..,O=/etc/passwd,P=..\\SECRET\n"
                                 "// INCLUDE MEMBER=&M\n// INCLUDE MEMBER=&N\n// INCLUDE MEMBER=&O\n"
                                 "// INCLUDE MEMBER=&P\n-INC &M\n//S EXEC &N\n//S EXEC PROC=&N\n"
                                 "//S EXEC &M\n");
       },
       noSecret},
      {"MemberNamesWithNulBytes",
       [](const TempDir &dir) {
         return withSecrets(dir, "// INCLUDE MEMBER=X(SEC\0RET)\n// INCLUDE MEMBER=X(\0../SECRET)\n"
                                 "// INCLUDE MEMBER=SEC\0RET\n//S EXEC SEC\0RET\n"s);
       },
       noSecret},
      {"LibraryNamesOutsideTheBaseDirectory",
       [](const TempDir &dir) {
         Job job = withSecrets(dir, "//L JCLLIB ORDER=(..,'../outside','/tmp',..\\..)\n"
                                    "// INCLUDE MEMBER=SECRET\n//S EXEC SECRET\n");
         job.libs.clear();
         job.files["base/DSNDIR.MAP"] = "[DSNMAP]\nUSEBASE=1\n[DSNBASE]\nBASEDIR=" + (dir / "base") + "/\n";
         job.base = "base";
         return job;
       },
       noSecret},
  };
  return cases;
}

class BadInput : public ::testing::TestWithParam<size_t> {};

TEST_P(BadInput, RunsWhole) {
  const BadCase &c = badCases()[GetParam()];
  TempDir dir;
  Job job = c.make(dir);
  RunResult r = testutil::runJob(dir, job);
  expectWhole(dir, job, r);
  if (c.more) c.more(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::Range<size_t>(0, badCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) { return badCases()[info.param].name; });

// ---- Members that cannot be read --------------------------------------------------------

// A run with the text and map paths given, on the member at `member`.
int32_t runAt(const std::string &member, const std::string &text, const std::string &map,
              const std::vector<std::string> &libs = {}) {
  dbview *view = DBVIEW_new();
  for (const auto &lib : libs) DBVIEW_addSearchDir(view, lib.c_str());
  int32_t result = PREJCL_JCL(view, 1, member.c_str(), text.c_str(), map.c_str());
  DBVIEW_free(view);
  return result;
}

TEST(UnreadableMember, JobMemberThatIsADirectoryGivesZeroAndNoFiles) {
  TempDir dir;
  fs::create_directories(dir / "JOB.jcl");
  EXPECT_EQ(runAt(dir / "JOB.jcl", dir / "out.jcl", dir / "out.map"), 0);
  EXPECT_FALSE(testutil::fileExists(dir / "out.jcl"));
  EXPECT_FALSE(testutil::fileExists(dir / "out.map"));
}

TEST(UnreadableMember, MissingJobMemberGivesZero) {
  TempDir dir;
  EXPECT_EQ(runAt(dir / "NONE.jcl", dir / "out.jcl", dir / "out.map"), 0);
  EXPECT_FALSE(testutil::fileExists(dir / "out.map"));
}

// Permissions do not bind the superuser: run as root, `run` goes in a child process that
// has become the unprivileged user nobody, with the tree below `dir` handed to that user.
// Gives what `run` gave, or nullopt when no such child can work in `dir`.
constexpr uid_t kNobody = 65534;
std::optional<int32_t> unprivileged(const TempDir &dir, const std::function<int32_t()> &run) {
  if (geteuid() != 0) return run();
  std::error_code ec;
  if (chown(dir.path().c_str(), kNobody, kNobody) != 0) return std::nullopt;
  for (const auto &e : fs::recursive_directory_iterator(dir.path(), ec))
    if (lchown(e.path().c_str(), kNobody, kNobody) != 0) return std::nullopt;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(98);
    if (access(dir.path().c_str(), R_OK | W_OK | X_OK) != 0) _exit(98);
    _exit(run() & 0x3F);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 98) return std::nullopt;
  return WEXITSTATUS(status);
}

TEST(UnreadableMember, JobMemberWithoutReadPermissionGivesZero) {
  TempDir dir;
  std::string job = dir.write("JOB.jcl", kCard);
  chmod(job.c_str(), 0);
  auto result = unprivileged(dir, [&] { return runAt(job, dir / "out.jcl", dir / "out.map"); });
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user in " << dir.path();
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(testutil::readFile(dir / "out.jcl"), "");
  EXPECT_FALSE(testutil::fileExists(dir / "out.map"));
}

TEST(UnreadableMember, LibraryMembersWithoutReadPermissionAreNotIncluded) {
  TempDir dir;
  Job job = plainJob(kCard + "// INCLUDE MEMBER=INCA\n//S EXEC PA\n");
  job.files["lib/INCA.jcl"] = "//INSIDE DD DUMMY\n";
  job.files["lib/PA.jcl"] = "//PA PROC\n//S1 EXEC PGM=INSIDE\n// PEND\n";
  for (const auto &[rel, content] : job.files) dir.write(rel, content);
  chmod((dir / "lib/INCA.jcl").c_str(), 0);
  chmod((dir / "lib/PA.jcl").c_str(), 0);
  job.files.erase("lib/INCA.jcl");
  job.files.erase("lib/PA.jcl");
  auto result = unprivileged(dir, [&] { return testutil::runJob(dir, job).result; });
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user in " << dir.path();
  RunResult r;
  r.result = *result;
  r.dir = dir.path();
  r.text = testutil::readFile(dir / "out.jcl");
  r.plainText = r.text;
  for (size_t at; (at = r.plainText.find("\r\n")) != std::string::npos;) r.plainText.erase(at, 1);
  r.mapExists = testutil::fileExists(dir / "out.map");
  if (r.mapExists) r.map = testutil::readMap(dir / "out.map");
  expectWhole(dir, job, r);
  EXPECT_EQ(r.plainText.find("INSIDE"), std::string::npos) << r.plainText;
}

// A member whose every read fails after it was opened ends at once: an empty job.
TEST(UnreadableMember, ReadErrorEndsTheMember) {
  TempDir dir;
  // Reading a process's own memory at offset 0 fails, though the file opens.
  int fd = open("/proc/self/mem", O_RDONLY);
  if (fd < 0) GTEST_SKIP() << "no /proc/self/mem";
  char c;
  bool fails = pread(fd, &c, 1, 0) < 0;
  close(fd);
  if (!fails) GTEST_SKIP() << "reading /proc/self/mem at 0 does not fail here";
  EXPECT_EQ(runAt("/proc/self/mem", dir / "out.jcl", dir / "out.map"), 1);
  EXPECT_EQ(testutil::readFile(dir / "out.jcl"), "//\r\n");
  EXPECT_EQ(testutil::readMap(dir / "out.map").size(), 3u);
}

// ---- Fuzz findings ----------------------------------------------------------------------

// Each file of fixtures/fuzz is an input that once made the fuzz target fail;
// decoded and run the way the fuzz target does, its runs must be whole.
TEST(FuzzRegressions, EveryFindingRunsWhole) {
  std::string folder = std::string(PREJCL_FIXTURES) + "/fuzz";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no fuzz regressions";
  std::vector<fs::path> inputs;
  for (const auto &e : fs::directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path &input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::string bytes = testutil::readFile(input.string());
    TempDir dir;
    fuzzjob::Tree t = fuzzjob::decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), dir.path());
    // As the fuzz target runs it: as decoded, then with the system rules on.
    for (int system = 0; system < 2; ++system) {
      SCOPED_TRACE(system ? "system rules" : "as decoded");
      if (system) t.settings[fuzzjob::kSettingSystemRules] = 1;
      Job job;
      job.files = t.files;
      job.job = t.job;
      job.libs = t.libs;
      job.base = t.base;
      job.settings = t.settings;
      RunResult r = testutil::runJob(dir, job);
      ASSERT_EQ(r.result, 1);
      EXPECT_EQ(fuzzjob::check(dir.path(), t, r.text, testutil::readFile(dir / "out.map")), "");
    }
  }
}

}  // namespace
