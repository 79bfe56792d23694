// The member reader: tabs, carriage returns, long lines, the last line with and without a
// line feed for each kind of member, zero bytes, null statements and block boundaries.
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// Every line a reader delivers, and the result and state of the read after the last.
struct Reading {
  std::vector<std::string> lines;
  uint32_t lineNo = 0;  // after the read that gave 0
  uint16_t eof = 0;
  bool eofClearWhileDelivering = true;
};

Reading readAll(jclfile *ctx, int32_t withMarkers = 1) {
  Reading r;
  for (int guard = 0; guard < 100000; ++guard) {
    if (PREJCL_readLine(ctx, withMarkers) == 0) break;
    if (ctx->eof != 0) r.eofClearWhileDelivering = false;
    r.lines.emplace_back(ctx->cur);
  }
  r.lineNo = ctx->lineNo;
  r.eof = ctx->eof;
  return r;
}

using Reader = testutil::RunFixture;
using Lines = std::vector<std::string>;

TEST_F(Reader, TabsFillToMultiplesOfEight) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"\tX", "        X"},
      {"ABC\tX", "ABC     X"},
      {"ABCDEFG\tX", "ABCDEFG X"},
      {"ABCDEFGH\tX", "ABCDEFGH        X"},
      {"A\t\tB", "A               B"},
  };
  int n = 0;
  for (const Case &c : cases) {
    jclfile *f = openMember("tab" + std::to_string(n++), std::string(c.in) + "\n", kKindJob);
    ASSERT_EQ(PREJCL_readLine(f, 1), 1);
    EXPECT_STREQ(f->cur, c.want) << c.in;
  }
}

TEST_F(Reader, TabNearTheEndOfALongLineStopsAt254) {
  jclfile *f = openMember("tabs", std::string(250, 'A') + "\tB\n", kKindJob);
  EXPECT_EQ(readAll(f).lines, (Lines{std::string(250, 'A') + "    ", "B"}));
}

// A carriage return alone ends a line as a line feed does; CR LF is one line end, also when
// the CR is the last byte of a block and the LF the first of the next.
TEST_F(Reader, CarriageReturnsEndLines) {
  std::string blockEnd;  // 16 lines of 253 bytes and their LFs, then 15 bytes: 4095 bytes
  Lines blockEndLines;
  for (int i = 0; i < 16; ++i) {
    blockEnd += std::string(253, 'L') + "\n";
    blockEndLines.push_back(std::string(253, 'L'));
  }
  blockEnd += std::string(15, 'E');
  blockEndLines.insert(blockEndLines.end(), {std::string(15, 'E'), "NEXT"});
  struct Case {
    std::string content;
    Lines want;
  } cases[] = {
      {"A\rB\r\nC\r\n\r\nD\n", {"A", "B", "C", "", "D"}},
      {"//J JOB 1\r//S EXEC PGM=X\r", {"//J JOB 1", "//S EXEC PGM=X"}},
      {"A\r\rB", {"A", "", "B"}},
      {"A\n\rB\n", {"A", "", "B"}},
      {blockEnd + "\r\nNEXT\n", blockEndLines},
      {blockEnd + "\rNEXT", blockEndLines},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    jclfile *f = openMember("cr" + std::to_string(n++), c.content, kKindJob);
    Reading r = readAll(f);
    EXPECT_EQ(r.lines, c.want);
    EXPECT_EQ(r.lineNo, c.want.size() + 1);
  }
}

TEST_F(Reader, LongLinesAreSplitAt254Characters) {
  jclfile *f = openMember("long", std::string(300, 'X') + "\nNEXT\n", kKindJob);
  Reading r = readAll(f);
  EXPECT_EQ(r.lines, (Lines{std::string(254, 'X'), std::string(46, 'X'), "NEXT"}));
  EXPECT_EQ(r.lineNo, 4u);

  // Exactly 254 characters and the line feed: the line, then an empty line.
  jclfile *g = openMember("exact", std::string(254, 'Y') + "\nNEXT\n", kKindJob);
  EXPECT_EQ(readAll(g).lines, (Lines{std::string(254, 'Y'), "", "NEXT"}));
}

// Every member delivers exactly its own lines, the last with or without a line feed, with
// eof clear until the read after the last line; that read still counts one line.
TEST_F(Reader, LastLineWithAndWithoutLineFeedForEveryKind) {
  struct Case {
    const char *content;
    Lines want;
  } cases[] = {
      {"", {}},
      {"A", {"A"}},
      {"A\n", {"A"}},
      {"A\nB", {"A", "B"}},
      {"A\nB\n", {"A", "B"}},
      {"A\n\n", {"A", ""}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\nB\r", {"A", "B"}},
  };
  int n = 0;
  for (int32_t kind : {kKindJob, kKindProc, kKindInclude}) {
    for (const Case &c : cases) {
      jclfile *f = openMember("m" + std::to_string(n++), c.content, kind);
      Reading r = readAll(f);
      SCOPED_TRACE(testing::Message() << "kind " << kind << " content \"" << c.content << "\"");
      EXPECT_EQ(r.lines, c.want);
      EXPECT_TRUE(r.eofClearWhileDelivering);
      EXPECT_EQ(r.eof, 1);
      EXPECT_EQ(r.lineNo, c.want.size() + 1);
      // Further reads find the end again and count nothing.
      EXPECT_EQ(PREJCL_readLine(f, 1), 0);
      EXPECT_EQ(f->lineNo, c.want.size() + 1);
    }
  }
}

TEST_F(Reader, LinesAcrossBlockBoundaries) {
  std::string content;
  Lines want;
  for (int i = 0; i < 3000; ++i) {
    std::string line = "//LINE" + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'Z');
    want.push_back(line);
    content += line + (i % 3 == 0 ? "\r\n" : "\n");
  }
  content.pop_back();  // the last line without its line feed
  if (content.back() == '\r') content.pop_back();
  jclfile *f = openMember("big", content, kKindJob);
  Reading r = readAll(f);
  EXPECT_EQ(r.lines, want);
  EXPECT_EQ(f->fileOffset, content.size());
}

// The bytes of a line are taken several at a time up to the first that ends a run: each
// such byte at every place in a line of plain bytes, and the bytes next to them in value
// (vertical tab, form feed, 14, 127 and the upper half) taken as plain.
TEST_F(Reader, EveryPlaceOfALineEndTabOrZeroByte) {
  const std::string plain = "ABCDEFGHIJKLMNOPQRSTU";
  int n = 0;
  for (char stop : {'\n', '\r', '\t', '\0'}) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      std::string head = plain.substr(0, at), tail = plain.substr(at);
      Lines want;
      if (stop == '\n' || stop == '\r') {
        want = {head, tail};
      } else if (stop == '\0') {
        want = {head + " " + tail};
      } else {
        want = {head + std::string(8 - at % 8, ' ') + tail};
      }
      if (stop == '\r' && tail.empty()) want.pop_back();  // CR LF: one line end
      jclfile *f = openMember("stop" + std::to_string(n++), head + stop + tail + "\n", kKindJob);
      EXPECT_EQ(readAll(f).lines, want) << "byte " << static_cast<int>(stop) << " at " << at;
    }
  }
  const std::string odd = std::string("AB\x0b\x0c\x0e\x7f") + "\x80\xff" + "CDEFGHIJ\x0bK";
  jclfile *f = openMember("odd", odd + "\n", kKindJob);
  EXPECT_EQ(readAll(f).lines, (Lines{odd}));
  // A plain byte below 14 does not hide a line end or tab behind it among the same bytes.
  jclfile *g = openMember("odd2", "A\x0b\x0c\nBCDEFGHIJ\x0b\tK\n", kKindJob);
  EXPECT_EQ(readAll(g).lines, (Lines{"A\x0b\x0c", "BCDEFGHIJ\x0b      K"}));
}

// A zero byte would end the line's text: it is read as a blank, and the rest of the line
// stays.
TEST_F(Reader, ZeroByteIsReadAsABlank) {
  jclfile *f = openMember("zero", std::string("AB\0CD\nE\0\0\n\0\n", 11), kKindJob);
  EXPECT_EQ(readAll(f).lines, (Lines{"AB CD", "E  ", " "}));
}

TEST_F(Reader, NullStatementEndsTheReadWhenTheSettingIsOn) {
  const std::string content = "A\n//   \nB\n//*\nC\n";
  jclfile *off = openMember("off", content, kKindJob);
  EXPECT_EQ(readAll(off).lines, (Lines{"A", "//   ", "B", "//*", "C"}));

  setSetting(kSettingNullEndsMember, 1);
  jclfile *on = openMember("on", content, kKindJob);
  ASSERT_EQ(PREJCL_readLine(on, 1), 1);
  EXPECT_STREQ(on->cur, "A");
  EXPECT_EQ(PREJCL_readLine(on, 1), 0);
  EXPECT_EQ(on->eof, 0);
  EXPECT_EQ(on->cur, on->line);
  // A further read goes on behind the null statement.
  EXPECT_EQ(readAll(on).lines, (Lines{"B", "//*", "C"}));
}

TEST_F(Reader, OpenRefusedAndCloseTwice) {
  jclfile *f = nullptr;
  ASSERT_EQ(PREJCL_newFile(&f), 1);
  extra.push_back(f);
  EXPECT_EQ(PREJCL_openFile(f, (dir / "absent").c_str(), kKindJob), 0);
  EXPECT_EQ(f->handle, -1);
  EXPECT_EQ(PREJCL_readLine(f, 1), 0);  // a closed reader reads as an empty member

  jclfile *g = openMember("sub/name.jcl", "A\n", kKindProc);
  EXPECT_STREQ(g->fileName, "name.jcl");
  EXPECT_EQ(g->path, dir / "sub/name.jcl");
  EXPECT_EQ(PREJCL_closeFile(g), 1);
  EXPECT_EQ(g->handle, -1);
  EXPECT_EQ(PREJCL_closeFile(g), 1);
}

TEST_F(Reader, NewContextHoldsItsListsAndOverrideEntryZero) {
  jclfile *f = nullptr;
  ASSERT_EQ(PREJCL_newFile(&f), 1);
  extra.push_back(f);
  EXPECT_EQ(f->handle, -1);
  ASSERT_EQ(CONTNR_count(f->overrides), 1);
  void *entry = nullptr;
  ASSERT_EQ(CONTNR_get(f->overrides, 0, &entry), 1);
  EXPECT_EQ(static_cast<stepovr *>(entry)->parms, f->stmtParms);
  EXPECT_STREQ(static_cast<stepovr *>(entry)->ddName, "");
  EXPECT_NE(f->execParms, nullptr);
  EXPECT_NE(f->symbols, nullptr);
  EXPECT_EQ(f->includeDepth, 0);
}

TEST_F(Reader, NoMemoryGivesNoContext) {
  for (long n = 1; n <= 6; ++n) {
    SESSION_failAllocationsAfter(n);
    jclfile *f = reinterpret_cast<jclfile *>(1);
    int32_t r = PREJCL_newFile(&f);
    SESSION_failAllocationsAfter(0);
    if (r == 1) {
      extra.push_back(f);
      break;
    }
    EXPECT_EQ(f, nullptr);
  }
}

}  // namespace

namespace {

// A whole run: the job's last line without a line feed is written, and an INCLUDE member
// ending with one adds no empty line.
TEST(ReaderRun, LastLinesReachTheText) {
  testutil::TempDir dir;
  testutil::Job job;
  job.files["JOB.jcl"] = "//J JOB\n-INC MEM\n//S2 EXEC PGM=Y";
  job.files["lib/MEM"] = "//S1 EXEC PGM=X\n";
  job.libs = {"lib"};
  auto r = testutil::runJob(dir, job);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.plainText, "//J JOB\n//S1 EXEC PGM=X\n//S2 EXEC PGM=Y\n//\n");
  EXPECT_EQ(testutil::dumpMap(r.map, dir.path()),
            "open JOB.jcl src=1,1 text=1,1 member=JOB.jcl kind=63539 block=0\n"
            "pos JOB.jcl src=1,1 text=1,1\n"
            "open lib/MEM src=1,1 text=1,2 member=MEM kind=63525 block=0\n"
            "pos lib/MEM src=1,1 text=1,2\n"
            "pos JOB.jcl src=1,3 text=1,3\n"
            "pos JOB.jcl src=1,4 text=1,5\n"
            "close JOB.jcl src=1,5 text=1,6\n");
}

}  // namespace
