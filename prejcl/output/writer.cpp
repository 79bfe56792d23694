// The writer of the expanded text with its output position, the statement heads, the line
// map records, and the two output files of a run (the text buffered; the map streamed from a
// buffer of records while the run goes, or written from the records where they stand).
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/run/records.h"

// The member paths a streamed line map has told apart (runrecord::stream names them).
struct mapnames {
  std::unordered_set<std::string> marked;    // member paths as records hold them
  std::unordered_set<std::string> unmarked;  // names of records written without the mark
};

namespace {

constexpr size_t kFormatSize = 4096;        // most formatted texts fit here
constexpr size_t kTextBufferSize = 65536;   // the expanded text is written in pieces of this
constexpr size_t kMapRunBytes = 1 << 20;    // line-map records written at most per write
constexpr long kMapBufferRecords = 4096;     // a streamed map holds this many records (1 MB)
constexpr long kMapPatchRecords = 256;       // records read back at a time to patch late marks
constexpr size_t kShortPiece = 16;         // a piece of text shorter than this is copied byte by byte
constexpr int kLabelColumns = 9;
constexpr int kOperationColumns = 4;

// The records are written as they stand in memory: that is the file's byte order only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "line-map records are little-endian");

// The writer's state is the run's: the text buffer of kTextBufferSize bytes, its fill, a
// sticky failure of the text (once a write fails, nothing more is written), and whether a
// record could not be added (the line map of the run is then not whole).
static_assert(kTextBufferSize == kRunTextBufferSize, "the run record holds the text buffer");
#define textBuffer (thisRun.textBuffer)
#define textFill (thisRun.textFill)
#define textFailed (thisRun.textFailed)
#define mapFailed (thisRun.mapFailed)

// Where the last line that PREJCL_mapLine recorded starts in the text, and the length of
// its source line (the run's: runrecord::copied).
#define copied (thisRun.copied)

// The streamed line map of a run (runrecord::stream): the records go to the file whenever
// the buffer (lineMap) holds mapBufferRecords, each marked with kLibraryMark when its member
// was found in a library by then; a member found in a library only after records of it were
// written has those records patched in place when the map is closed.  Without a file the
// records are dropped as the buffer fills.  The member paths the stream has told apart are
// made at its first flush and released when it ends.
#define stream (thisRun.stream)

mapnames &streamNames() {
  if (stream.names == nullptr) stream.names = new mapnames;
  return *stream.names;
}

// The records a streamed map of this thread's runs buffers (a test's setting, kept over runs).
thread_local long mapBufferRecords = kMapBufferRecords;

jclfile *innermost(jclfile *ctx) {
  while (ctx->include != nullptr) ctx = ctx->include;
  return ctx;
}

// Once this much of a text is written, the rest is written behind the run from two buffers
// turn about, so that the run makes the next piece while the system takes the last.
constexpr size_t kTextBehindAfter = 1 << 20;

// The buffer written behind while the other fills; null (the text written in place) until
// the text is long enough, or when no second buffer could be had.
char *textSpareBuffer() {
  if (thisRun.textSpare == nullptr && thisRun.textWritten >= kTextBehindAfter)
    thisRun.textSpare = static_cast<char *>(SESSION_mallocUncleared(kTextBufferSize));
  return thisRun.textSpare;
}

void flush() {
  if (textFill == 0) return;
  if (!textFailed) {
    if (outFile < 0) {
      textFailed = true;
    } else if (textSpareBuffer() != nullptr) {
      ospiece piece{textBuffer, textFill};
      if (OSFILE_writeBehind(outFile, &piece, 1) != 1) textFailed = true;
      // The buffer handed over stays as it is until the next hand-over has waited for it.
      std::swap(textBuffer, thisRun.textSpare);
    } else if (OSFILE_write(outFile, textBuffer, textFill) != static_cast<long>(textFill)) {
      textFailed = true;
    }
    thisRun.textWritten += textFill;
  }
  textFill = 0;
}

// Appends text to the buffer, each "\n" stored as CR LF as in a text-mode file.
void store(const char *text, size_t length) {
  if (textBuffer == nullptr) textFailed = true;  // written outside a run
  while (length > 0 && !textFailed) {
    if (kTextBufferSize - textFill < 2) flush();
    if (textFailed) return;
    size_t room = kTextBufferSize - textFill - 1;  // room for a line end's two bytes
    const char *nl = static_cast<const char *>(memchr(text, '\n', length < room ? length : room));
    size_t run = nl != nullptr ? static_cast<size_t>(nl - text) : (length < room ? length : room);
    memcpy(textBuffer + textFill, text, run);
    textFill += run;
    text += run;
    length -= run;
    if (nl != nullptr) {
      textBuffer[textFill++] = '\r';
      textBuffer[textFill++] = '\n';
      ++text;
      --length;
    }
  }
}

// Appends bytes to the buffer as they are, writing it out whenever it is full.
void storeRaw(const char *text, size_t length) {
  if (textBuffer == nullptr) textFailed = true;  // written outside a run
  while (length > 0 && !textFailed) {
    if (textFill == kTextBufferSize) flush();
    if (textFailed) return;
    size_t room = kTextBufferSize - textFill;
    size_t run = length < room ? length : room;
    memcpy(textBuffer + textFill, text, run);
    textFill += run;
    text += run;
    length -= run;
  }
}

// The output position after text: each "\n" starts a new line at column 1.
void count(const char *text, size_t length) {
  const char *end = text + length;
  while (const char *nl = static_cast<const char *>(memchr(text, '\n', static_cast<size_t>(end - text)))) {
    ++outLine;
    outColumn = 1;
    text = nl + 1;
  }
  outColumn += static_cast<uint32_t>(end - text);
}

// Copies text up to its first `stop` byte or zero byte into the buffer, counted as put
// counts it, each "\n" stored as CR LF; gives where the copy stopped.  The buffer is written
// out whenever it cannot take a line end's two bytes.  After a failed write the rest is only
// counted.
const char *copyUntil(const char *text, char stop) {
  char *buffer = textBuffer;
  size_t fill = textFill;
  uint32_t line = outLine;
  uint32_t column = outColumn;
  for (;; ++text) {
    char c = *text;
    if (c == stop || c == '\0') break;
    if (kTextBufferSize - fill < 2) {
      textFill = fill;
      flush();
      buffer = textBuffer;  // the buffers take turns
      fill = textFill;
      if (textFailed) break;
    }
    if (c == '\n') {
      buffer[fill++] = '\r';
      buffer[fill++] = '\n';
      ++line;
      column = 1;
    } else {
      buffer[fill++] = c;
      ++column;
    }
  }
  textFill = fill;
  outLine = line;
  outColumn = column;
  if (!textFailed) return text;
  const char *end = text;
  while (*end != stop && *end != '\0') ++end;
  count(text, static_cast<size_t>(end - text));
  return end;
}

// A piece of the expanded text by the system's rules, or one that the buffer may not hold
// whole: counted and stored a run between line ends at a time, the buffer written out
// whenever it is full.
[[gnu::noinline]] void putAcross(const char *text, size_t length) {
  if (optSystemRules != 0) {
    count(text, length);
    PREJCL_wrapPut(text, length, store);  // the system's rules: every line valid JCL
    return;
  }
  while (length > 0) {
    const char *nl = static_cast<const char *>(memchr(text, '\n', length));
    size_t run = nl != nullptr ? static_cast<size_t>(nl - text) : length;
    outColumn += static_cast<uint32_t>(run);
    storeRaw(text, run);
    if (nl == nullptr) return;
    ++outLine;
    outColumn = 1;
    storeRaw("\r\n", 2);
    text += run + 1;
    length -= run + 1;
  }
}

// One piece of the expanded text, counted and stored in one pass: each "\n" starts a new
// line at column 1 and is stored as CR LF, as in a text-mode file.  A piece the buffer holds
// even if every byte were a line end is copied straight into it: a short one (most are a few
// bytes) byte by byte, a longer one in runs between line ends.
inline void put(const char *text, size_t length) {
  if (optSystemRules != 0 || textBuffer == nullptr || textFailed || length > (kTextBufferSize - textFill) / 2) {
    putAcross(text, length);
    return;
  }
  char *out = textBuffer + textFill;
  uint32_t column = outColumn;
  if (length < kShortPiece) {
    for (const char *end = text + length; text < end; ++text) {
      if (*text != '\n') {
        *out++ = *text;
        ++column;
        continue;
      }
      *out++ = '\r';
      *out++ = '\n';
      ++outLine;
      column = 1;
    }
  } else {
    for (;;) {
      const char *nl = static_cast<const char *>(memchr(text, '\n', length));
      size_t run = nl != nullptr ? static_cast<size_t>(nl - text) : length;
      memcpy(out, text, run);
      out += run;
      column += static_cast<uint32_t>(run);
      if (nl == nullptr) break;
      *out++ = '\r';
      *out++ = '\n';
      ++outLine;
      column = 1;
      text += run + 1;
      length -= run + 1;
    }
  }
  textFill = static_cast<size_t>(out - textBuffer);
  outColumn = column;
}

// A zero-terminated piece up to its first `stop` byte, written as put writes it; gives
// where it stopped.
const char *putUntil(const char *text, char stop) {
  if (optSystemRules != 0 || textBuffer == nullptr || textFailed) {
    const char *end = text;
    while (*end != stop && *end != '\0') ++end;
    put(text, static_cast<size_t>(end - text));
    return end;
  }
  return copyUntil(text, stop);
}

// A format of plain text and "%s" conversions (every format the expander uses) is written
// piece by piece as it stands, without formatting it into a buffer first: the same bytes and
// the same position as the formatted text.  False, with nothing written, for any other
// conversion and for a null argument; those go through vsnprintf.
bool writePlain(const char *format, va_list args) {
  va_list probe;
  va_copy(probe, args);
  bool plain = true;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] != 's' || va_arg(probe, const char *) == nullptr) {
      plain = false;
      break;
    }
    ++p;
  }
  va_end(probe);
  if (!plain) return false;
  for (const char *p = format;;) {
    if (*p != '%' && *p != '\0') p = putUntil(p, '%');
    if (*p == '\0') return true;
    const char *text = va_arg(args, const char *);
    put(text, strlen(text));
    p += 2;
  }
}

// A member path as a line-map record holds it: cut to the record's field.
std::string recordName(const char *name) { return std::string(name, strnlen(name, kMapNameSize - 1)); }

// The members found in a library since the last look, from lineMapNames.
void absorbNames() {
  long names = CONTNR_count(lineMapNames);
  for (; stream.namesSeen < names; ++stream.namesSeen) {
    void *text = nullptr;
    if (CONTNR_get(lineMapNames, stream.namesSeen, &text) == 1)
      streamNames().marked.insert(recordName(static_cast<const char *>(text)));
  }
}

// The records of lineMap from `from` to `to` as the pieces of memory they stand in, runs of
// records that lie one after the other; false when a record could not be had.
// Each record is given to `prepare` before it is taken.
template <typename Prepare>
bool recordPieces(long from, long to, Prepare prepare, std::vector<ospiece> *pieces) {
  const char *run = nullptr;
  size_t runBytes = 0;
  auto endRun = [&] {
    if (runBytes > 0) pieces->push_back(ospiece{run, runBytes});
    run = nullptr;
    runBytes = 0;
  };
  for (long i = from; i < to; ++i) {
    void *item = nullptr;
    if (CONTNR_get(lineMap, i, &item) != 1) return false;
    prepare(static_cast<linemaprec *>(item));
    const char *at = static_cast<const char *>(item);
    if (run == nullptr || at != run + runBytes || runBytes >= kMapRunBytes) {
      endRun();
      run = at;
    }
    runBytes += sizeof(linemaprec);
  }
  endRun();
  return true;
}

// Writes the records of lineMap where they stand; false when a write failed.
template <typename Prepare>
bool writeRecords(long fd, long from, long to, Prepare prepare) {
  std::vector<ospiece> pieces;
  return recordPieces(from, to, prepare, &pieces) && OSFILE_writePieces(fd, pieces.data(), pieces.size()) == 1;
}

// The container that takes the records while those of lineMap are written behind the run:
// from the second buffer of a map on (a map of one buffer is written in place); null when
// none could be had.
contnr *spareRecords() {
  if (stream.spare == nullptr && stream.flushes >= 1 &&
      CONTNR_new(&stream.spare, CONTNR_count(lineMap), sizeof(linemaprec)) != 1)
    stream.spare = nullptr;
  return stream.spare;
}

// The records of the line being made at the end of the buffer: by the system's rules the
// line assembler moves them when it continues the line, so they stay in the buffer until
// the line is stored.
long unfinishedRecords(long records) {
  if (optSystemRules == 0) return 0;
  long keep = 0;
  while (keep < records) {
    void *item = nullptr;
    if (CONTNR_get(lineMap, records - 1 - keep, &item) != 1 ||
        static_cast<linemaprec *>(item)->textLine != outLine)
      break;
    ++keep;
  }
  return keep;
}

// The buffered records marked and written (or dropped without a file), the buffer emptied
// but for the records of a line not stored yet; the record lastMapRec names is kept for the
// positions that follow.
void flushMap() {
  long records = CONTNR_count(lineMap);
  long keep = unfinishedRecords(records);
  long done = records - keep;
  bool behind = false;  // the records of lineMap were handed over to be written behind
  if (stream.fd >= 0 && !stream.failed && !mapFailed) {
    try {
      absorbNames();
      // Records come in runs of one member, mostly turn about with the member before (a
      // procedure's records between those of its caller): the mark of the last two is kept.
      const char *lastName = nullptr, *otherName = nullptr;
      bool lastMarked = false, otherMarked = false;
      auto mark = [&](linemaprec *rec) {
        if (lastName == nullptr || strcmp(lastName, rec->name) != 0) {
          if (otherName != nullptr && strcmp(otherName, rec->name) == 0) {
            std::swap(lastName, otherName);
            std::swap(lastMarked, otherMarked);
            lastName = rec->name;
          } else {
            otherName = lastName;
            otherMarked = lastMarked;
            lastName = rec->name;
            std::string name = recordName(rec->name);
            lastMarked = streamNames().marked.count(name) != 0;
            if (!lastMarked) streamNames().unmarked.insert(name);
          }
        }
        if (lastMarked) rec->libraryMark = kLibraryMark;
      };
      std::vector<ospiece> pieces;
      if (!recordPieces(0, done, mark, &pieces)) {
        stream.failed = true;
      } else if (spareRecords() != nullptr) {
        // Written behind the run; the records go on in the other container meanwhile (the
        // hand-over waits until that container's own write is made).
        if (OSFILE_writeBehind(stream.fd, pieces.data(), pieces.size()) != 1) stream.failed = true;
        behind = true;
      } else if (OSFILE_writePieces(stream.fd, pieces.data(), pieces.size()) != 1) {
        stream.failed = true;
      }
      stream.written += done;
      ++stream.flushes;
    } catch (const std::bad_alloc &) {
      stream.failed = true;
    }
  }
  // The records being written behind stay where they are: the buffer becomes the other
  // container, emptied.
  auto turnAbout = [&] {
    if (!behind) {
      CONTNR_clear(lineMap);
      return;
    }
    CONTNR_clear(stream.spare);
    std::swap(lineMap, stream.spare);
  };
  if (keep > 0) {
    // The kept records move to the front; the buffer's chunks stay, so no memory is asked.
    try {
      std::vector<linemaprec> tail(static_cast<size_t>(keep));
      for (long i = 0; i < keep; ++i) {
        void *item = nullptr;
        if (CONTNR_get(lineMap, done + i, &item) == 1) tail[static_cast<size_t>(i)] = *static_cast<linemaprec *>(item);
      }
      turnAbout();
      for (const linemaprec &r : tail)
        if (CONTNR_add(lineMap, &r) != 1) mapFailed = true;
    } catch (const std::bad_alloc &) {
      turnAbout();
      CONTNR_clear(lineMap);
      mapFailed = true;
    }
    stream.kept = keep;
    void *last = nullptr;
    long now = CONTNR_count(lineMap);
    lastMapRec = now > 0 && CONTNR_get(lineMap, now - 1, &last) == 1 ? static_cast<linemaprec *>(last) : nullptr;
    return;
  }
  stream.kept = 0;
  if (lastMapRec != nullptr && lastMapRec != &stream.last) {
    stream.last = *lastMapRec;
    lastMapRec = &stream.last;
  }
  turnAbout();
}

// Sets the mark in the records already written of members found in a library only later.
bool patchLateMarks() {
  std::unordered_set<std::string> late;
  for (const std::string &name : streamNames().unmarked)
    if (streamNames().marked.count(name) != 0) late.insert(name);
  if (late.empty()) return true;
  std::vector<linemaprec> block(static_cast<size_t>(kMapPatchRecords));
  for (long at = 0; at < stream.written; at += kMapPatchRecords) {
    long offset = at * static_cast<long>(sizeof(linemaprec));
    long count = stream.written - at < kMapPatchRecords ? stream.written - at : kMapPatchRecords;
    long bytes = count * static_cast<long>(sizeof(linemaprec));
    if (OSFILE_readAt(stream.fd, block.data(), static_cast<size_t>(bytes), offset) != bytes) return false;
    bool changed = false;
    for (long i = 0; i < count; ++i) {
      linemaprec &rec = block[static_cast<size_t>(i)];
      if (rec.libraryMark != kLibraryMark && late.count(recordName(rec.name)) != 0) {
        rec.libraryMark = kLibraryMark;
        changed = true;
      }
    }
    if (changed && OSFILE_writeAt(stream.fd, block.data(), static_cast<size_t>(bytes), offset) != bytes)
      return false;
  }
  return true;
}

linemaprec *append() {
  // A buffer that kept the records of a long line waits for as many new records again.
  if (stream.on && !stream.holdAll && CONTNR_count(lineMap) >= mapBufferRecords + stream.kept) flushMap();
  void *rec = nullptr;
  if (lineMap == nullptr || CONTNR_getForUpdate(lineMap, CONTNR_count(lineMap), &rec) != 1) {
    mapFailed = true;
    return nullptr;
  }
  return static_cast<linemaprec *>(rec);
}

// Names as a line-map record holds them: cut to the record's field.
int sameName(const char *name, const char *recordName) {
  return strncmp(name, recordName, kMapNameSize - 1) == 0;
}

// "//", the label filled with blanks to 9 columns, the operation and a blank, filled to 5
// columns, put as one piece (the label and operation come from fixed fields; longer ones
// go out piece by piece).
void writeHeadText(const char *label, const char *operation) {
  static const char blanks[] = "         ";
  static_assert(sizeof blanks - 1 >= static_cast<size_t>(kLabelColumns) && kLabelColumns >= kOperationColumns);
  if (label == nullptr) label = "";
  if (operation == nullptr) operation = "";
  size_t labelLength = strlen(label);
  size_t operationLength = strlen(operation);
  size_t labelFill = labelLength < static_cast<size_t>(kLabelColumns) ? kLabelColumns - labelLength : 0;
  size_t operationFill =
      operationLength < static_cast<size_t>(kOperationColumns) ? kOperationColumns - operationLength : 0;
  char head[2 * kLineSize];
  if (labelLength + operationLength > sizeof head - 2 - kLabelColumns - 1 - kOperationColumns) {
    put("//", 2);
    put(label, labelLength);
    put(blanks, labelFill);
    put(operation, operationLength);
    put(" ", 1);
    put(blanks, operationFill);
    return;
  }
  char *at = head;
  auto add = [&at](const char *text, size_t length) {
    memcpy(at, text, length);
    at += length;
  };
  add("//", 2);
  add(label, labelLength);
  add(blanks, labelFill);
  add(operation, operationLength);
  add(" ", 1);
  add(blanks, operationFill);
  put(head, static_cast<size_t>(at - head));
}

int nameCompare(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

}  // namespace

void PREJCL_write(const char *format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  bool written = writePlain(format, args);
  va_end(args);
  if (written) return;
  char local[kFormatSize];
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(local, sizeof local, format, args);
  va_end(args);
  const char *text = local;
  std::vector<char> large;
  if (n >= static_cast<int>(sizeof local)) {
    // Too long for the format buffer: formatted again, whole, on the heap.
    try {
      large.resize(static_cast<size_t>(n) + 1);
      n = vsnprintf(large.data(), large.size(), format, again);
      text = large.data();
    } catch (const std::bad_alloc &) {
      n = -1;  // without memory nothing of it is written, and the failure is kept
      textFailed = true;
    }
  }
  va_end(again);
  if (n <= 0) return;
  put(text, static_cast<size_t>(n));
}

void PREJCL_writeText(const char *text, const char *then, const char *last) {
  for (const char *piece : {text, then, last})
    if (piece != nullptr) put(piece, strlen(piece));
}

void PREJCL_writeBytes(const char *text, size_t length) {
  if (text != nullptr) put(text, length);
}

void PREJCL_writeData(const char *line) {
  if (optSystemRules != 0) PREJCL_wrapRaw();
  PREJCL_writeText(line);
  put("\n", 1);
}

int32_t PREJCL_mapStart(jclfile *reader, uint16_t sourceKind, const char *memberName, uint16_t blockKind) {
  linemaprec *rec = append();
  if (rec == nullptr) return 0;
  if (reader != nullptr) PREJCL_copyField(rec->name, sizeof rec->name, reader->path);
  rec->sourceKind = sourceKind;
  rec->sourceColumn = 1;
  rec->sourceLine = 1;
  rec->textLine = outLine;
  rec->textColumn = outColumn;
  if (memberName != nullptr) PREJCL_copyField(rec->memberName, sizeof rec->memberName, memberName);
  rec->blockKind = blockKind;
  lastMapRec = rec;
  return 1;
}

// A position runs on from the last record when it keeps the same distance in lines and in
// columns in its member as in the text, in the same member, and neither is in column 1.
void PREJCL_mapPosition(const char *name, int32_t sourceColumn, int32_t sourceLine) {
  if (name == nullptr) name = "";
  const linemaprec *last = lastMapRec;
  bool add = last == nullptr || (sourceColumn == -1 && sourceLine == -1) ||
             (last->sourceColumn == -1 && last->sourceLine == -1) ||
             int64_t{sourceLine} - last->sourceLine != int64_t{outLine} - last->textLine ||
             int64_t{sourceColumn} - last->sourceColumn != int64_t{outColumn} - last->textColumn ||
             sourceColumn == 1 || outColumn == 1 || !sameName(name, last->name);
  if (!add) return;
  linemaprec *rec = append();
  if (rec == nullptr) return;
  PREJCL_copyField(rec->name, sizeof rec->name, name);
  rec->sourceColumn = sourceColumn;
  rec->sourceLine = sourceLine;
  rec->textLine = outLine;
  rec->textColumn = outColumn;
  lastMapRec = rec;
}

void PREJCL_mapLine(jclfile *reader) {
  if (reader == nullptr) return;
  jclfile *inner = innermost(reader);
  PREJCL_mapPosition(inner->path, 1, static_cast<int32_t>(inner->lineNo));
  // A line copied as it was read: the line assembler may record where its continuation
  // lines came from, within the source line's length.
  copied = runcopied{outLine, outColumn, strlen(inner->line)};
}

int64_t PREJCL_copiedLineLength(uint32_t textLine, uint32_t textColumn) {
  return copied.textLine == textLine && copied.textColumn == textColumn ? static_cast<int64_t>(copied.length) : -1;
}

void PREJCL_mapEnd(jclfile *reader) {
  if (reader == nullptr) return;
  linemaprec *rec = append();
  if (rec == nullptr) return;
  PREJCL_copyField(rec->name, sizeof rec->name, reader->path);
  rec->sourceColumn = 1;
  rec->sourceLine = static_cast<int32_t>(reader->lineNo + 1);
  rec->textColumn = 1;
  rec->textLine = outLine + 1;
}

void PREJCL_writeHead(const char *label, const char *operation, jclfile *reader, int32_t column, int32_t line) {
  if (reader != nullptr) {
    if (column == -1 && line == -1) {
      PREJCL_mapLine(reader);
    } else {
      // The given line stands for the reader's own for the time of the mapping.
      uint32_t saved = reader->lineNo;
      reader->lineNo = static_cast<uint32_t>(line);
      PREJCL_mapLine(reader);
      reader->lineNo = saved;
    }
  }
  writeHeadText(label, operation);
}

void PREJCL_writeHeadAt(const char *label, const char *operation, jclfile *reader, int32_t line) {
  if (reader != nullptr) PREJCL_mapPosition(innermost(reader)->path, 1, line);
  writeHeadText(label, operation);
}

void PREJCL_writeHeadFrom(const char *label, const char *operation, const char *path, int32_t line) {
  PREJCL_mapPosition(path, 1, line);
  writeHeadText(label, operation);
}

// ---- The two files of a run ----------------------------------------------------------
//
// Each file is written under a temporary name beside its target (the host's
// ".NAME.prejcl-XXXXXX") and renamed onto the target only when it is whole.  A text opened
// after a map (PREJCL_openMap, then PREJCL_openText; the map may be none) is held with it
// until PREJCL_commitFiles puts both in place or removes both, so that a text never stands
// beside a map of another run or a map cut short; a file opened alone is put in place when
// it is closed whole.  A failed file is removed: the target keeps what it held before.

namespace {

// The files are the run's: runrecord::textOut and mapOut, whether the text waits for
// PREJCL_commitFiles with the map, and whether the map opened last has a path.
using pendingfile = runoutput;
constexpr size_t kTempPathSize = kRunOutputPathSize;
#define textOut (thisRun.textOut)
#define mapOut (thisRun.mapOut)
#define heldTogether (thisRun.heldTogether)
#define mapWanted (thisRun.mapWanted)

long openPending(pendingfile *f, const char *target) {
  f->pending = false;
  f->temp[0] = '\0';
  f->target[0] = '\0';
  if (target == nullptr || strlen(target) >= sizeof f->target) return -1;
  memcpy(f->target, target, strlen(target) + 1);
  long fd = OSFILE_createTemp(target, f->temp, sizeof f->temp);
  if (fd < 0) return -1;
  f->pending = true;
  return fd;
}

void discard(pendingfile *f) {
  if (f->pending) OSFILE_discardTemp(f->temp);
  f->pending = false;
}

bool commit(pendingfile *f) {
  if (!f->pending) return false;
  f->pending = false;
  bool done = OSFILE_commitTemp(f->temp, f->target) == 0;
  f->target[0] = '\0';
  return done;
}

// A streamed map given up: its descriptor closed, its records dropped.
void endStream() {
  if (stream.fd >= 0) OSFILE_close(stream.fd);
  delete stream.names;
  CONTNR_free(stream.spare);
  stream = runmapstream{};
}

}  // namespace

int32_t PREJCL_openText(const char *textPath) {
  PREJCL_wrapReset();
  copied = runcopied{};
  textFill = 0;
  textFailed = false;
  if (!stream.on) mapFailed = false;
  heldTogether = stream.on;
  discard(&textOut);
  outFile = openPending(&textOut, textPath);
  return outFile >= 0 ? 1 : 0;
}

int32_t PREJCL_closeText() {
  if (outFile < 0) return 0;
  if (optSystemRules != 0) PREJCL_wrapFlush(store);
  flush();
  bool closed = OSFILE_close(outFile) == 0;
  outFile = -1;
  bool whole = !textFailed && closed;
  textFill = 0;
  textFailed = false;
  if (!whole) {
    discard(&textOut);
    return 0;
  }
  // Opened with a map, the text waits for it.
  if (!heldTogether) return commit(&textOut) ? 1 : 0;
  return 1;
}

int32_t PREJCL_commitFiles(int32_t keep) {
  // A map not closed yet is not whole.
  if (stream.on) {
    endStream();
    discard(&mapOut);
    keep = 0;
  }
  bool both = textOut.pending && (!mapWanted || mapOut.pending);
  // No output may replace a file the run read, or one it may read as a member.
  char input[kTempPathSize];
  bool clash = OSFILE_inputNamed(textOut.target, input, sizeof input) == 1 ||
               (mapWanted && OSFILE_inputNamed(mapOut.target, input, sizeof input) == 1);
  heldTogether = false;
  if (!mapWanted) mapOut.target[0] = '\0';
  mapWanted = false;
  if (!keep || !both || clash) {
    discard(&textOut);
    discard(&mapOut);
    // The files of an earlier run are removed with those of a failed one, so that neither
    // is taken for this run's; an input of the run is left alone.
    if (!clash) {
      for (const pendingfile *f : {&textOut, &mapOut})
        if (f->target[0] != '\0' && OSFILE_targetKind(f->target) == OSFILE_TARGET_FILE) OSFILE_remove(f->target);
    }
    textOut.target[0] = mapOut.target[0] = '\0';
    return 0;
  }
  bool text = commit(&textOut);
  if (!text) {
    discard(&mapOut);
    mapOut.target[0] = '\0';
    return 0;
  }
  if (!mapOut.pending) return 1;  // a run without a map
  return commit(&mapOut) ? 1 : 0;
}

int32_t PREJCL_openMap(const char *mapPath) {
  endStream();
  discard(&mapOut);
  mapOut.target[0] = '\0';
  mapFailed = false;
  stream.on = true;
  mapWanted = mapPath != nullptr;
  if (mapPath == nullptr) return 1;
  stream.fd = openPending(&mapOut, mapPath);
  stream.failed = stream.fd < 0;
  // A device cannot be patched in place: its records are held to the end and written at once.
  stream.holdAll = !stream.failed && mapOut.temp[0] == '\0';
  return stream.failed ? 0 : 1;
}

void PREJCL_setMapBuffer(long records) { mapBufferRecords = records > 0 ? records : kMapBufferRecords; }

int32_t PREJCL_closeMap(int32_t keep) {
  if (!stream.on) return 0;
  bool whole = keep != 0;
  if (whole) {
    stream.holdAll = false;
    flushMap();
    if (stream.fd >= 0 && OSFILE_writeWait(stream.fd) != 1) stream.failed = true;
    try {
      absorbNames();
      if (stream.fd >= 0 && !stream.failed && !mapFailed && !patchLateMarks()) stream.failed = true;
    } catch (const std::bad_alloc &) {
      stream.failed = true;
    }
  }
  // A map that lost records for want of memory, or was cut short, must not pass for a whole one.
  whole = whole && !stream.failed && !mapFailed;
  bool hadFile = stream.fd >= 0;
  if (hadFile && OSFILE_close(stream.fd) != 0) whole = false;
  stream.fd = -1;
  endStream();
  mapFailed = false;
  if (!mapWanted) return whole ? 1 : 0;
  if (!whole || !hadFile) {
    discard(&mapOut);
    return 0;
  }
  // Opened alone, the map is put in place now; with a text, it waits for it.
  if (!heldTogether) {
    mapWanted = false;
    return commit(&mapOut) ? 1 : 0;
  }
  return 1;
}

int32_t PREJCL_writeMapFile(const char *mapPath) {
  if (mapPath == nullptr) return 0;
  // A map that lost records for want of memory would pass for a whole one.
  if (mapFailed) {
    mapFailed = false;
    return 0;
  }
  // The names are cut as the records hold them, so that a long path keeps its mark.
  long names = CONTNR_count(lineMapNames);
  for (long i = 0; i < names; ++i) {
    void *text = nullptr;
    if (CONTNR_get(lineMapNames, i, &text) == 1) static_cast<char *>(text)[kMapNameSize - 1] = '\0';
  }
  if (names > 1) {
    CONTNR_sort(lineMapNames, nameCompare);
    // A member found again at every call is named once for the lookups below.
    const char *kept = nullptr;
    for (long i = 0; i < names; ++i) {
      void *text = nullptr;
      if (CONTNR_get(lineMapNames, i, &text) != 1) continue;
      if (kept != nullptr && strcmp(kept, static_cast<const char *>(text)) == 0)
        CONTNR_markForDelete(lineMapNames, i);
      else
        kept = static_cast<const char *>(text);
    }
    CONTNR_crunch(lineMapNames);
    names = CONTNR_count(lineMapNames);
  }

  // A file of its own, put in place when whole.
  pendingfile own = {};
  long fd = openPending(&own, mapPath);
  if (fd < 0) return 0;
  long records = CONTNR_count(lineMap);
  const char *lastName = nullptr;  // in a record, which stays where it is
  bool lastMarked = false;
  for (long i = 0; i < records && names > 0; ++i) {
    void *item = nullptr;
    if (CONTNR_get(lineMap, i, &item) != 1) continue;
    auto *rec = static_cast<linemaprec *>(item);
    // Records come in runs of one member: its mark is looked up once per run.
    if (lastName == nullptr || strcmp(lastName, rec->name) != 0) {
      lastName = rec->name;
      lastMarked = CONTNR_quickMemberOf(lineMapNames, rec->name, nameCompare) >= 0;
    }
    if (lastMarked) rec->libraryMark = kLibraryMark;
  }
  bool whole = writeRecords(fd, 0, records, [](linemaprec *) {});
  if (OSFILE_close(fd) != 0) whole = false;
  if (!whole) {
    // A map cut short must not pass for a complete one.
    discard(&own);
    return 0;
  }
  return commit(&own) ? 1 : 0;
}
