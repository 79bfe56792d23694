// The writer: output position, statement heads, texts longer than the format buffer, the
// buffered CR LF text and its sticky write failure; the line map: run-on rules, opening
// and closing records, and the map file field by field with its library marks.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// Files larger than `limit` bytes cannot be written while it lasts.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit goes down: its default action ends the process, while with
  // the signal ignored a write past the limit just fails, as the tests need.
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // one again.
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  // The limit is restored first, so that the old signal handling does not come back while the low
  // limit is still in force.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

class Writer : public testutil::RunFixture {
 protected:
  // Gives the entry in place, not a copy, so that its address can be compared with lastMapRec. The
  // newest record is at records() - 1.
  linemaprec &record(long i) {
    void *r = nullptr;
    EXPECT_EQ(CONTNR_get(lineMap, i, &r), 1);
    return *static_cast<linemaprec *>(r);
  }
  long records() { return CONTNR_count(lineMap); }
  // Asking for the entry at the index equal to the count appends a new one, which is then filled
  // in place.
  void addName(const std::string &name) {
    void *e = nullptr;
    ASSERT_EQ(CONTNR_getForUpdate(lineMapNames, CONTNR_count(lineMapNames), &e), 1);
    PREJCL_copyField(static_cast<char *>(e), 256, name.c_str());
  }
};

TEST_F(Writer, PositionCountsLinesAndColumns) {
  PREJCL_write("%s", "ABC");
  EXPECT_EQ(outLine, 1u);
  EXPECT_EQ(outColumn, 4u);
  PREJCL_write("X\n%s\nYY\n%d", "Z", 42);
  EXPECT_EQ(outLine, 4u);
  EXPECT_EQ(outColumn, 3u);
  PREJCL_write("%s", "\n");
  EXPECT_EQ(outLine, 5u);
  EXPECT_EQ(outColumn, 1u);
  PREJCL_write("%s", "");
  EXPECT_EQ(outColumn, 1u);
  EXPECT_EQ(writtenText(), "ABCX\nZ\nYY\n42\n");
}

// Formats of text and "%s" are written piece by piece, others formatted whole: both give the
// bytes and the position that printf gives.
TEST_F(Writer, PlainAndFormattedTextsAgree) {
  // Unused arguments are null. Only "<%s>" hands a null string to a conversion, and there too
  // snprintf settles what is expected.
  struct Case {
    const char *format, *a, *b;
  } cases[] = {
      {"%s=%s", "DSN", "A.B"},          {",\n//              %s=%s", "DISP", "SHR"},
      {"%s", "", nullptr},              {"PGM=%s\n", "IEFBR14", nullptr},
      {"100%% %s", "X", nullptr},       {"%s\n//  %s", "A\n", "\nB"},
      {"<%s>", nullptr, nullptr},       {"%s%s", "\n\n", ""},
      {"no conversion\n", nullptr, nullptr},
  };
  std::string want;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    uint32_t line = outLine;
    char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat"
    int n = snprintf(buf, sizeof buf, c.format, c.a, c.b);
    PREJCL_write(c.format, c.a, c.b);
#pragma GCC diagnostic pop
    std::string piece(buf, static_cast<size_t>(n));
    want += piece;
    size_t lines = static_cast<size_t>(std::count(piece.begin(), piece.end(), '\n'));
    EXPECT_EQ(outLine, line + lines);
    size_t last = want.rfind('\n');
    // The column counts from the last line feed in everything written so far, not just in this
    // piece. The first case, DSN=A.B, has 7 characters and no line feed, so the column is 8.
    EXPECT_EQ(outColumn, 1 + (last == std::string::npos ? want.size() : want.size() - last - 1));
  }
  EXPECT_EQ(writtenText(), want);
}

// Texts are written up to their zero byte, byte runs for their length alone; both count the
// position as they go, short pieces and long ones (copied in runs between line ends) alike.
TEST_F(Writer, TextsAndByteRunsAreWrittenAsTheyStand) {
  const std::string longRun = std::string(100, 'L') + "\n" + std::string(150, 'M');
  PREJCL_writeText("A", "\nB", nullptr);
  PREJCL_writeText(nullptr);
  PREJCL_writeText("C", nullptr, "D");
  PREJCL_writeBytes("XYZ", 2);
  PREJCL_writeBytes(nullptr, 5);
  PREJCL_writeBytes("", 0);
  PREJCL_writeBytes(",\n//  =", 6);
  EXPECT_EQ(outLine, 3u);
  EXPECT_EQ(outColumn, 5u);
  PREJCL_writeBytes(longRun.c_str(), longRun.size() - 50);
  EXPECT_EQ(outLine, 4u);
  EXPECT_EQ(outColumn, 101u);
  EXPECT_EQ(writtenText(), "A\nBCDXY,\n//  " + longRun.substr(0, longRun.size() - 50));
}

TEST_F(Writer, TextIsStoredWithCrLf) {
  PREJCL_write("%s", "A\nB\n\n");
  // The text is buffered, so it has to be closed before the file is read back.
  PREJCL_closeText();
  textClosed = true;
  EXPECT_EQ(testutil::readFile(textPath), "A\r\nB\r\n\r\n");
}

TEST_F(Writer, LongTextsAreWrittenWhole) {
  std::string big(10000, 'L');
  PREJCL_write("<%s>\n%s", big.c_str(), "T");
  EXPECT_EQ(outLine, 2u);
  EXPECT_EQ(outColumn, 2u);
  // Many pieces, more than the buffer holds, with line ends across its boundary.
  std::string want = "<" + big + ">\nT";
  for (int i = 0; i < 30000; ++i) {
    PREJCL_write("%d\n", i);
    want += std::to_string(i) + "\n";
  }
  EXPECT_EQ(outLine, 30002u);
  PREJCL_closeText();
  textClosed = true;
  std::string stored = testutil::readFile(textPath);
  EXPECT_EQ(stored, testutil::crlf(want));
}

TEST_F(Writer, WriteFailureIsSticky) {
  writtenText();
  ASSERT_EQ(PREJCL_openText("/dev/full"), 1);
  PREJCL_write("%s\n", "LOST");
  EXPECT_EQ(outLine, 2u);  // counted as written
  EXPECT_EQ(PREJCL_closeText(), 0);

  // A write cut short by the file size: nothing more is written after it.
  std::string path = dir / "cut.jcl";
  ASSERT_EQ(PREJCL_openText(path.c_str()), 1);
  std::string line(99, 'X');
  {
    FileSizeLimit limit(100000);
    for (int i = 0; i < 2000; ++i) PREJCL_write("%s\n", line.c_str());
  }
  for (int i = 0; i < 2000; ++i) PREJCL_write("%s\n", line.c_str());
  EXPECT_EQ(PREJCL_closeText(), 0);
  EXPECT_LE(testutil::readFile(path).size(), 100000u);
  EXPECT_EQ(PREJCL_closeText(), 0);  // nothing open

  // The same once the text is long enough to be written behind the run: the failure comes
  // from the thread that writes it, and the text is not whole.
  ASSERT_EQ(PREJCL_openText(path.c_str()), 1);
  {
    FileSizeLimit limit(3000000);
    for (int i = 0; i < 40000; ++i) PREJCL_write("%s\n", line.c_str());
    EXPECT_EQ(PREJCL_closeText(), 0);
  }
  EXPECT_FALSE(testutil::fileExists(path));

  // The next file starts without the failure.
  ASSERT_EQ(PREJCL_openText(path.c_str()), 1);
  PREJCL_write("%s\n", "OK");
  EXPECT_EQ(PREJCL_closeText(), 1);
  EXPECT_EQ(testutil::readFile(path), "OK\r\n");
}

// The label is padded to 9 columns and the operation to 4 with one blank behind it, so operands
// usually start in column 17, after 2 + 9 + 5. A 9-character label leaves no blank before DD;
// OUTPUT is longer than its field but keeps its blank.
TEST_F(Writer, HeadsPadLabelAndOperation) {
  struct Case {
    const char *label, *operation, *want;
  } cases[] = {
      {"STEP1", "EXEC", "//STEP1    EXEC "},
      {"ABCDEFGH", "DD", "//ABCDEFGH DD   "},
      {"ABCDEFGHI", "DD", "//ABCDEFGHIDD   "},
      {"", "DD", "//         DD   "},
      {"OUT1", "OUTPUT", "//OUT1     OUTPUT "},
  };
  jclfile *f = openJob("A\n");
  std::string want;
  for (const Case &c : cases) {
    outColumn = 1;
    PREJCL_writeHead(c.label, c.operation, f, -1, -1);
    want += std::string(c.want) + "\n";
    EXPECT_EQ(outColumn, strlen(c.want) + 1) << c.label;
    PREJCL_write("%s", "\n");
  }
  EXPECT_EQ(writtenText(), want);
}

TEST_F(Writer, HeadsMapTheirLine) {
  DBVIEW_addSearchDir(view, (dir / "lib").c_str());
  dir.write("lib/INC", "I1\nI2\n");
  jclfile *top = openJob("A\nB\n-INC INC\n");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  PREJCL_writeHead("S", "EXEC", top, 5, 9);  // the given line, the reader's own kept
  EXPECT_EQ(top->lineNo, 1u);
  linemaprec &given = record(records() - 1);
  EXPECT_STREQ(given.name, top->path);
  EXPECT_EQ(given.sourceLine, 9);
  EXPECT_EQ(given.sourceColumn, 1);
  PREJCL_write("%s", "\n");

  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);  // I1 of the included member
  // The context passed is the job's, but while an INCLUDE member is being read the record names
  // that member.
  PREJCL_writeHeadAt("S", "EXEC", top, 7);
  linemaprec &at = record(records() - 1);
  EXPECT_STREQ(at.name, top->include->path);
  EXPECT_EQ(at.sourceLine, 7);
  PREJCL_write("%s", "\n");
  PREJCL_writeHead("S", "DD", top, -1, -1);
  EXPECT_EQ(record(records() - 1).sourceLine, 1);
  EXPECT_STREQ(record(records() - 1).name, top->include->path);
}

TEST_F(Writer, OpeningAndClosingRecords) {
  jclfile *f = openJob("A\n");
  outLine = 4;
  outColumn = 7;
  EXPECT_EQ(PREJCL_mapStart(f, static_cast<uint16_t>(kKindProc), "PROCNAME", kBlockCatalogued), 1);
  linemaprec &open = record(records() - 1);
  EXPECT_EQ(&open, lastMapRec);
  EXPECT_STREQ(open.name, f->path);
  EXPECT_EQ(open.sourceColumn, 1);
  EXPECT_EQ(open.sourceLine, 1);
  EXPECT_EQ(open.textColumn, 7u);
  EXPECT_EQ(open.textLine, 4u);
  EXPECT_STREQ(open.memberName, "PROCNAME");
  EXPECT_EQ(open.sourceKind, kKindProc);
  EXPECT_EQ(open.blockKind, kBlockCatalogued);
  EXPECT_EQ(open.libraryMark, 0u);

  std::string longName(100, 'M');
  // Without a reader the record has an empty name; a long member name is cut to leave room for the
  // closing zero.
  PREJCL_mapStart(nullptr, static_cast<uint16_t>(kKindInclude), longName.c_str(), 0);
  linemaprec &missing = record(records() - 1);
  EXPECT_STREQ(missing.name, "");
  EXPECT_EQ(std::string(missing.memberName), std::string(kMapMemberSize - 1, 'M'));

  f->lineNo = 12;
  // The closing record points behind the last line read, 12 + 1, and at column 1 of the next text
  // line, 4 + 1. It does not become lastMapRec, which later positions are compared with.
  PREJCL_mapEnd(f);
  linemaprec &close = record(records() - 1);
  EXPECT_NE(&close, lastMapRec);
  EXPECT_STREQ(close.name, f->path);
  EXPECT_EQ(close.sourceColumn, 1);
  EXPECT_EQ(close.sourceLine, 13);
  EXPECT_EQ(close.textColumn, 1u);
  EXPECT_EQ(close.textLine, 5u);
  EXPECT_EQ(close.sourceKind, 0);
}

// Whether a position runs on from the last record (last: "M" at column 17 line 3 of its
// member, written at text column 17 line 10).
TEST_F(Writer, PositionRunOnRules) {
  std::string longA = std::string(200, 'P') + "A", longB = std::string(200, 'P') + "B";
  struct Case {
    const char *why;
    std::string lastName;
    int32_t lastColumn, lastLine;
    std::string name;
    int32_t column, line;
    uint32_t textColumn, textLine;
    bool appends;
  } cases[] = {
      {"runs on", "M", 17, 3, "M", 17, 4, 17, 11, false},
      {"same distance", "M", 17, 3, "M", 20, 5, 20, 12, false},
      {"no position", "M", 17, 3, "M", -1, -1, 17, 11, true},
      {"last without position", "M", -1, -1, "M", 17, 4, 17, 11, true},
      {"other line distance", "M", 17, 3, "M", 17, 5, 17, 11, true},
      {"other column distance", "M", 17, 3, "M", 18, 4, 17, 11, true},
      {"source column 1", "M", 1, 3, "M", 1, 4, 1 + 16, 11, true},
      {"text column 1", "M", 20, 3, "M", 4, 4, 1, 11, true},
      {"other member", "M", 17, 3, "N", 17, 4, 17, 11, true},
      {"names alike as records hold them", longA, 17, 3, longB, 17, 4, 17, 11, false},
  };
  for (const Case &c : cases) {
    outLine = 10;
    outColumn = 17;
    // A position of -1 appends a record each time, so every case starts with a last record of its
    // own, whose source position is then set by hand.
    PREJCL_mapPosition(c.lastName.c_str(), -1, -1);
    linemaprec *last = lastMapRec;
    last->sourceColumn = c.lastColumn;
    last->sourceLine = c.lastLine;
    outLine = c.textLine;
    outColumn = c.textColumn;
    long before = records();
    PREJCL_mapPosition(c.name.c_str(), c.column, c.line);
    EXPECT_EQ(records() - before, c.appends ? 1 : 0) << c.why;
    if (c.appends) {
      linemaprec &r = record(records() - 1);
      EXPECT_EQ(&r, lastMapRec);
      EXPECT_EQ(r.sourceColumn, c.column);
      EXPECT_EQ(r.sourceLine, c.line);
      EXPECT_EQ(r.textColumn, c.textColumn);
      EXPECT_EQ(r.textLine, c.textLine);
      EXPECT_EQ(std::string(r.name), c.name.substr(0, kMapNameSize - 1));
    } else {
      // A run keeps its first record as the last one, and further positions are measured against
      // that.
      EXPECT_EQ(lastMapRec, last) << c.why;
    }
  }
}

TEST_F(Writer, MapFileRecordsFieldByField) {
  jclfile *f = openJob("A\n");  // the opening record of the job member
  outLine = 2;
  outColumn = 17;
  PREJCL_mapPosition(f->path, 20, 3);
  PREJCL_mapStart(nullptr, static_cast<uint16_t>(kKindInclude), "GONE", 0);
  f->lineNo = 5;
  PREJCL_mapEnd(f);
  std::string mapPath = dir / "out.map";
  ASSERT_EQ(PREJCL_writeMapFile(mapPath.c_str()), 1);

  std::string bytes = testutil::readFile(mapPath);
  ASSERT_EQ(bytes.size(), 4u * 256u);
  // The bytes are put together lowest first, so the byte order of the file is tested whatever that
  // of the machine.
  auto u32 = [&](size_t record, size_t offset) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + record * 256 + offset);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  };
  auto u16 = [&](size_t record, size_t offset) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + record * 256 + offset);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  };
  auto text = [&](size_t record, size_t offset) { return std::string(bytes.data() + record * 256 + offset); };
  struct Want {
    std::string name;
    uint32_t srcCol, srcLine, textCol, textLine;
    std::string member;
    uint16_t kind;
  } want[] = {
      {f->path, 1, 1, 1, 1, "JOB.jcl", static_cast<uint16_t>(kKindJob)},
      {f->path, 20, 3, 17, 2, "", 0},
      {"", 1, 1, 17, 2, "GONE", static_cast<uint16_t>(kKindInclude)},
      {f->path, 1, 6, 1, 3, "", 0},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(i, 0), want[i].name);
    EXPECT_EQ(u32(i, 160), want[i].srcCol);
    EXPECT_EQ(u32(i, 164), want[i].srcLine);
    EXPECT_EQ(u32(i, 168), want[i].textCol);
    EXPECT_EQ(u32(i, 172), want[i].textLine);
    EXPECT_EQ(u32(i, 176), 0u);
    EXPECT_EQ(text(i, 180), want[i].member);
    EXPECT_EQ(u16(i, 244), want[i].kind);
    EXPECT_EQ(u16(i, 246), 0);
    EXPECT_EQ(std::string(bytes.data() + i * 256 + 248, 8), std::string(8, '\0'));
  }
}

// A member path longer than the record's name field keeps its library mark.
TEST_F(Writer, LibraryMarksAlsoForLongPaths) {
  // longPath has 219 characters, more than the name field holds. The names are added out of order,
  // and all three must be found.
  std::string longPath = "/" + std::string(150, 'd') + "/" + std::string(60, 'f') + "/MEMBER";
  std::string other = "/" + std::string(150, 'd') + "/" + std::string(60, 'f') + "/OTHER";
  for (const std::string &name : {std::string("/z/LAST"), longPath, std::string("/a/FIRST")}) addName(name);
  // The piece of 150 characters is a beginning of longPath but shorter than the name field, so it
  // must get no mark; comparing beginnings alone would give it one.
  const std::string names[] = {"/a/FIRST", longPath, "/b/NOT", other.substr(0, 150), "/z/LAST"};
  for (const std::string &name : names) PREJCL_mapPosition(name.c_str(), -1, -1);
  std::string mapPath = dir / "marks.map";
  ASSERT_EQ(PREJCL_writeMapFile(mapPath.c_str()), 1);
  std::vector<linemaprec> map = testutil::readMap(mapPath);
  ASSERT_EQ(map.size(), 5u);
  const uint32_t want[] = {kLibraryMark, kLibraryMark, 0, 0, kLibraryMark};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(map[i].libraryMark, want[i]) << names[i];
}

TEST_F(Writer, ManyRecordsAreWrittenWhole) {
  for (int i = 0; i < 5000; ++i) PREJCL_mapPosition(("M" + std::to_string(i)).c_str(), 1, i);
  std::string mapPath = dir / "many.map";
  ASSERT_EQ(PREJCL_writeMapFile(mapPath.c_str()), 1);
  std::vector<linemaprec> map = testutil::readMap(mapPath);
  ASSERT_EQ(map.size(), 5000u);
  EXPECT_STREQ(map[4999].name, "M4999");
  EXPECT_EQ(map[4999].sourceLine, 4999);
}

TEST_F(Writer, MapFileFailures) {
  PREJCL_mapPosition("M", 1, 1);
  EXPECT_EQ(PREJCL_writeMapFile((dir / "no/such/dir/out.map").c_str()), 0);
  EXPECT_FALSE(testutil::fileExists(dir / "no/such/dir/out.map"));

  // A map cut short is removed, not left to pass for a whole one.
  for (int i = 0; i < 2000; ++i) PREJCL_mapPosition("M", 1, i);
  std::string mapPath = dir / "cut.map";
  {
    // The repeated calls have source column 1 and so do not run on: 2001 records of 256 bytes are
    // far more than the 10000 bytes allowed.
    FileSizeLimit limit(10000);
    EXPECT_EQ(PREJCL_writeMapFile(mapPath.c_str()), 0);
  }
  EXPECT_FALSE(testutil::fileExists(mapPath));

  // Not a plain file: reported, left alone.
  EXPECT_EQ(PREJCL_writeMapFile("/dev/full"), 0);
  EXPECT_TRUE(testutil::fileExists("/dev/full"));
}

// The streamed map has the bytes of the map written at once, over several buffers: a member
// found in a library before its records and one found only after records of it were written
// are marked alike; records still run on from the last one over a flush.
TEST_F(Writer, StreamedMapEqualsTheMapWrittenAtOnce) {
  auto records = [&](bool streamed, const std::string &path) {
    CONTNR_clear(lineMap);
    CONTNR_clear(lineMapNames);
    lastMapRec = nullptr;
    outLine = 1;
    outColumn = 1;
    if (streamed) {
      EXPECT_EQ(PREJCL_openMap(path.c_str()), 1);
    }
    addName("/lib/EARLY");
    for (int i = 0; i < 9000; ++i) {
      const char *name = i % 3 == 0 ? "/job/JOB" : i % 3 == 1 ? "/lib/EARLY" : "/lib/LATE";
      PREJCL_mapPosition(name, 1, i);
      PREJCL_write("%s", "X\n");
      if (i == 8000) addName("/lib/LATE");
    }
    // A position that runs on from the last record over the flush adds no record.
    PREJCL_mapPosition("/lib/LATE", 1, 8999);
    PREJCL_write("%s", "ABC");
    PREJCL_mapPosition("/lib/LATE", 4, 8999);
    if (streamed) return PREJCL_closeMap(1);
    return PREJCL_writeMapFile(path.c_str());
  };
  std::string once = dir / "once.map", streamed = dir / "streamed.map";
  ASSERT_EQ(records(false, once), 1);
  ASSERT_EQ(records(true, streamed), 1);
  EXPECT_EQ(testutil::readFile(streamed), testutil::readFile(once));
  std::vector<linemaprec> map = testutil::readMap(streamed);
  ASSERT_EQ(map.size(), 9001u);  // the position at column 1 is a record of its own
  EXPECT_EQ(map[2].libraryMark, kLibraryMark);  // "/lib/LATE", written before it was found
  EXPECT_EQ(map[0].libraryMark, 0u);
}

// By the system's rules a statement too long for one line is continued and its records move
// with its text: the records of the line being made stay in the buffer until it is stored.
TEST_F(Writer, StreamedMapKeepsTheRecordsOfALineBeingContinued) {
  optSystemRules = 1;
  auto run = [&](long buffer, const std::string &path) {
    CONTNR_clear(lineMap);
    CONTNR_clear(lineMapNames);
    lastMapRec = nullptr;
    outLine = 1;
    outColumn = 1;
    PREJCL_wrapReset();
    PREJCL_setMapBuffer(buffer);
    EXPECT_EQ(PREJCL_openMap(path.c_str()), 1);
    for (int s = 0; s < 3; ++s) {
      PREJCL_mapPosition("/job/JOB", 1, s + 1);
      PREJCL_write("%s", "//S EXEC PGM=P");
      for (int k = 0; k < 12; ++k) {
        PREJCL_mapPosition("/job/JOB", 10 * k + 20, s + 1);
        PREJCL_write(",K%02d=VALUEVALUE", k);
      }
      PREJCL_write("%s", "\n");
    }
    int32_t whole = PREJCL_closeMap(1);
    PREJCL_setMapBuffer(0);
    return whole;
  };
  std::string once = dir / "once.map";
  ASSERT_EQ(run(LONG_MAX, once), 1);
  std::vector<linemaprec> map = testutil::readMap(once);
  ASSERT_EQ(map.size(), 39u);
  EXPECT_GT(map[12].textLine, map[1].textLine);  // moved to a continuation line
  for (long buffer : {1L, 2L, 5L, 13L}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer));
    std::string streamed = dir / ("streamed" + std::to_string(buffer) + ".map");
    ASSERT_EQ(run(buffer, streamed), 1);
    EXPECT_EQ(testutil::dumpMap(testutil::readMap(streamed), ""), testutil::dumpMap(map, ""));
  }
  optSystemRules = 0;
}

TEST_F(Writer, StreamedMapFailures) {
  // Closed without keeping it (a failed run), or cut short: no file is left.
  std::string dropped = dir / "dropped.map";
  ASSERT_EQ(PREJCL_openMap(dropped.c_str()), 1);
  for (int i = 0; i < 5000; ++i) PREJCL_mapPosition("M", 1, i * 2);
  EXPECT_EQ(PREJCL_closeMap(0), 0);
  EXPECT_FALSE(testutil::fileExists(dropped));

  std::string cut = dir / "cut.map";
  {
    FileSizeLimit limit(10000);
    ASSERT_EQ(PREJCL_openMap(cut.c_str()), 1);
    for (int i = 0; i < 5000; ++i) PREJCL_mapPosition("M", 1, i * 2);
    EXPECT_EQ(PREJCL_closeMap(1), 0);
  }
  EXPECT_FALSE(testutil::fileExists(cut));
  // Cut short after its first buffer, while later ones are written behind the run.
  {
    FileSizeLimit limit(3000000);
    ASSERT_EQ(PREJCL_openMap(cut.c_str()), 1);
    for (int i = 0; i < 20000; ++i) PREJCL_mapPosition("M", 1, i * 2);
    EXPECT_EQ(PREJCL_closeMap(1), 0);
  }
  EXPECT_FALSE(testutil::fileExists(cut));

  // A map that cannot be created: the records are dropped and closing tells.
  std::string nowhere = dir / "no/such/dir/out.map";
  EXPECT_EQ(PREJCL_openMap(nowhere.c_str()), 0);
  for (int i = 0; i < 5000; ++i) PREJCL_mapPosition("M", 1, i * 2);
  EXPECT_LE(records(), 4096);
  EXPECT_EQ(PREJCL_closeMap(1), 0);
}

}  // namespace
