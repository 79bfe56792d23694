// INCLUDE statements: the accepted and refused forms, nested members, a member that
// includes itself, a missing member, the member name copier, and the lines' positions.
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using Lines = std::vector<std::string>;

class Include : public testutil::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    DBVIEW_addSearchDir(view, (dir / "lib").c_str());
  }
  void member(const std::string &name, const std::string &content) { dir.write("lib/" + name, content); }
  Lines readAll(jclfile *ctx) {
    Lines out;
    for (int guard = 0; guard < 10000 && PREJCL_readLine(ctx, 1) == 1; ++guard) out.emplace_back(ctx->cur);
    return out;
  }
  std::string mapDump() {
    std::vector<linemaprec> records;
    for (long i = 0; i < CONTNR_count(lineMap); ++i) {
      void *r = nullptr;
      CONTNR_get(lineMap, i, &r);
      records.push_back(*static_cast<linemaprec *>(r));
    }
    return testutil::dumpMap(records, dir.path());
  }
};

TEST_F(Include, FormsOfTheStatement) {
  member("PAYLIB", "P1\n");
  member("COPYA", "C1\n");
  member("MEM", "M1\n");
  member("LIB", "L1\n");
  member("X", "X1\n");
  struct Case {
    const char *line;
    const char *want;  // the line that takes its place; null: the statement stays
  } cases[] = {
      {"//INC1 INCLUDE MEMBER=PAYLIB", "P1"},
      {"// INCLUDE MEMBER=PAYLIB", "P1"},
      {"//A.B  INCLUDE   MEMBER=PAYLIB  COMMENT", "P1"},
      {"-INC COPYA", "C1"},
      {"   -INC   COPYA", "C1"},
      {"++INCLUDE COPYA", "C1"},
      {"  ++INCLUDE COPYA", "C1"},
      {"// INCLUDE MEMBER=LIB(MEM)", "M1"},
      {"// INCLUDE MEMBER=LIB(M)", "L1"},
      {"// INCLUDE MEMBER=(MEM)", "M1"},
      {"// INCLUDE MEMBER=LIB(MEM", "L1"},  // no ")": the name before the "("
      {"// INCLUDE MEMBER=LIB()", "L1"},
      {"-INCCOPYA", nullptr},
      {"++INCLUDECOPYA", nullptr},
      {"//INCLUDE MEMBER=X", nullptr},
      {"// include member=x", nullptr},
      {"// INCLUDE NAME=X", nullptr},
      {"//INC1 INCLUDE", nullptr},
      {"//* -INC COPYA", nullptr},
      {"* -INC COPYA", nullptr},
  };
  int n = 0;
  for (const Case &c : cases) {
    jclfile *f = openMember("job" + std::to_string(n++), std::string(c.line) + "\nNEXT\n", kKindJob);
    Lines want = {c.want != nullptr ? c.want : c.line, "NEXT"};
    EXPECT_EQ(readAll(f), want) << c.line;
  }
}

TEST_F(Include, NestedMembersComeInPlace) {
  member("OUTER", "O1\n-INC MIDDLE\nO2\n");
  member("MIDDLE", "M1\n++INCLUDE INNER\nM2");
  member("INNER", "I1\nI2\n");
  jclfile *top = openJob("J1\n// INCLUDE MEMBER=OUTER\nJ2\n");
  EXPECT_EQ(readAll(top), (Lines{"J1", "O1", "M1", "I1", "I2", "M2", "O2", "J2"}));
  EXPECT_EQ(top->include, nullptr);
  EXPECT_EQ(mapDump(),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "open lib/OUTER src=1,1 text=1,1 member=OUTER kind=63525 block=0\n"
            "open lib/MIDDLE src=1,1 text=1,1 member=MIDDLE kind=63525 block=0\n"
            "open lib/INNER src=1,1 text=1,1 member=INNER kind=63525 block=0\n");
}

TEST_F(Include, ColumnAndLineNumbersComeFromTheInnermostMember) {
  member("A", "-INC B\n");
  member("B", "-INC C\n");
  member("C", "FIRST\n  SECOND\n");
  jclfile *top = openJob("-INC A\n");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  EXPECT_STREQ(top->cur, "  SECOND");
  EXPECT_EQ(PREJCL_column(top, top->cur), 0);
  EXPECT_EQ(PREJCL_column(top, top->cur + 2), 2);
  jclfile *c = top->include->include->include;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lineNo, 2u);
  EXPECT_EQ(c->includeDepth, 3);
  EXPECT_EQ(top->line[0], '\0');
  top->cur += 3;
  PREJCL_rewind(top);
  EXPECT_EQ(top->cur, c->line);
}

// A member that includes itself, directly or through another, nests down to the depth
// bound, where the statement stays as for a missing member; one that includes itself twice
// (2 to the power of the depth, unbounded) stops at the run's bound on reopenings.  Every
// reader ends normally.
TEST_F(Include, MemberThatIncludesItselfEndsAtTheBounds) {
  auto repeat = [](const std::string &line, int n) { return Lines(static_cast<size_t>(n), line); };
  auto join = [](std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char *name;
    Lines members;  // name, content, name, content, ...
    std::string job;
    Lines want;     // empty: not compared
    long opened, missing;  // missing -1: not compared
  } cases[] = {
      {"itself", {"SELF", "S1\n-INC SELF\nS2\n"}, "-INC SELF\nEND\n",
       join({repeat("S1", kIncludeDepthMax), {"-INC SELF"}, repeat("S2", kIncludeDepthMax), {"END"}}),
       kIncludeDepthMax, 1},
      {"through another", {"A", "A1\n-INC B\n", "B", "B1\n-INC A\nB2\n"}, "-INC A\n-INC B\n", {},
       2 * kIncludeDepthMax, 2},
      {"twice on a level", {"SELF", "-INC SELF\nS1\n-INC SELF\n"}, "-INC SELF\nEND\n", {},
       static_cast<long>(kReopeningsMax + 1), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (size_t i = 0; i + 1 < c.members.size(); i += 2) member(c.members[i], c.members[i + 1]);
    jclfile *top = openJob(c.job);
    Lines got = readAll(top);
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
    }
    long opened = 0, missing = 0;
    for (long i = 0; i < CONTNR_count(lineMap); ++i) {
      void *r = nullptr;
      CONTNR_get(lineMap, i, &r);
      auto *rec = static_cast<linemaprec *>(r);
      if (rec->sourceKind != kKindInclude) continue;
      (rec->name[0] != '\0' ? opened : missing) += 1;
    }
    EXPECT_EQ(opened, c.opened);
    if (c.missing >= 0) {
      EXPECT_EQ(missing, c.missing);
    }
  }
}

// Members nested one past the bound: the last INCLUDE statement stays as for a missing member.
TEST_F(Include, NestingEndsAtTheBound) {
  for (int i = 1; i <= kIncludeDepthMax + 1; ++i)
    member("I" + std::to_string(i), "A" + std::to_string(i) + "\n-INC I" + std::to_string(i + 1) + "\nB" +
                                        std::to_string(i) + "\n");
  jclfile *top = openJob("-INC I1\nEND\n");
  Lines want;
  for (int i = 1; i <= kIncludeDepthMax; ++i) want.push_back("A" + std::to_string(i));
  want.push_back("-INC I" + std::to_string(kIncludeDepthMax + 1));
  for (int i = kIncludeDepthMax; i >= 1; --i) want.push_back("B" + std::to_string(i));
  want.push_back("END");
  EXPECT_EQ(readAll(top), want);
  long opened = 0, missing = 0;
  for (long i = 0; i < CONTNR_count(lineMap); ++i) {
    void *r = nullptr;
    CONTNR_get(lineMap, i, &r);
    auto *rec = static_cast<linemaprec *>(r);
    if (rec->sourceKind != kKindInclude) continue;
    (rec->name[0] != '\0' ? opened : missing) += 1;
  }
  EXPECT_EQ(opened, kIncludeDepthMax);
  EXPECT_EQ(missing, 1);
}

TEST_F(Include, MissingMemberKeepsItsStatement) {
  jclfile *top = openJob("//I INCLUDE MEMBER=NOSUCH\nNEXT\n");
  EXPECT_EQ(readAll(top), (Lines{"//I INCLUDE MEMBER=NOSUCH", "NEXT"}));
  EXPECT_STREQ(top->includeName, "");
  EXPECT_EQ(mapDump(),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "open - src=1,1 text=1,1 member=NOSUCH kind=63525 block=0\n");
}

TEST_F(Include, EmptyMemberAndMemberAsLastLine) {
  member("EMPTY", "");
  member("LAST", "L1\nL2");
  // The INCLUDE statement on the job's last line, without a line feed, is read too.
  jclfile *top = openJob("-INC EMPTY\nA\n-INC LAST");
  EXPECT_EQ(readAll(top), (Lines{"A", "L1", "L2"}));
  EXPECT_EQ(top->eof, 1);
}

TEST_F(Include, LongNameIsCutInTheMapRecord) {
  std::string longName(200, 'N');
  jclfile *top = openJob("-INC " + longName + "\n");
  EXPECT_EQ(readAll(top), (Lines{"-INC " + longName}));
  void *r = nullptr;
  ASSERT_EQ(CONTNR_get(lineMap, 1, &r), 1);
  EXPECT_EQ(std::string(static_cast<linemaprec *>(r)->memberName), std::string(kMapMemberSize - 1, 'N'));
}

TEST(CopyName, StopsAtTheFirstOtherCharacter) {
  PREJCL_initCharClass(0);
  struct Case {
    const char *text;
    int size;
    const char *extra;
    const char *want;
    int rest;  // offset of the cursor afterwards
  } cases[] = {
      {"STEP1 EXEC", 9, nullptr, "STEP1", 5},
      {"LONGNAME12 X", 9, nullptr, "LONGNAME", 8},
      {"LONGNAME12 X", 9, "&.", "LONGNAME", 10},
      {"&LIB..X(Y)", 256, "&.", "&LIB..X", 7},
      {"&LIB..X(Y)", 256, nullptr, "", 0},
      {"lower", 9, nullptr, "", 0},
      {"AB", 1, nullptr, "", 0},
      {"ATEND", 9, nullptr, "ATEND", 5},
      {"ATEND", 9, "&.", "ATEND", 5},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    char *cursor = text.data();
    char dst[256];
    memset(dst, 'x', sizeof dst);
    PREJCL_copyName(&cursor, dst, c.size, c.extra);
    EXPECT_STREQ(dst, c.want) << c.text;
    EXPECT_EQ(cursor - text.data(), c.rest) << c.text;
  }
  char untouched = 'x';
  char text[] = "ABC";
  char *cursor = text;
  PREJCL_copyName(&cursor, &untouched, 0, nullptr);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(cursor, text);
}

// The member name takes the value of a symbol defined before the statement.
TEST(IncludeRun, SymbolInTheMemberName) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = testutil::lines({"//J JOB", "// SET LIB=COMMON", "// INCLUDE  MEMBER=&LIB", "//S EXEC PGM=X"});
  job.files["lib/COMMON"] = "//C DD DUMMY\n";
  job.libs = {"lib"};
  auto r = testutil::runJob(dir, job);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText.find("INCLUDE"), std::string::npos) << r.plainText;
  EXPECT_NE(r.plainText.find("//C"), std::string::npos) << r.plainText;
}

// A DD statement of an INCLUDE member is written again by the DD writer: its head record
// names the member's own line, not the line of the INCLUDE statement in the job.
TEST(IncludeRun, StatementHeadsOfAMemberNameItsOwnLines) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = testutil::lines({"//J JOB", "//*", "//*", "//S EXEC PGM=X", "// INCLUDE MEMBER=DDS"});
  job.files["lib/DDS"] = testutil::lines({"//* PRINT", "//A DD SYSOUT=*", "//B DD DUMMY"});
  job.libs = {"lib"};
  auto r = testutil::runJob(dir, job);
  ASSERT_EQ(r.result, 1);
  std::vector<int32_t> heads;
  for (const linemaprec &rec : r.map) {
    if (rec.textColumn == 1 && strstr(rec.name, "DDS") != nullptr) heads.push_back(rec.sourceLine);
  }
  // The opening record, the comment line, then the two statements.
  EXPECT_EQ(heads, (std::vector<int32_t>{1, 1, 2, 3})) << testutil::dumpMap(r.map, r.dir);
}

}  // namespace
