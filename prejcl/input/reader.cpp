// The member reader: reader contexts, block reads through the host's file layer, and the
// assembly of lines of at most 254 characters, with chained readers for INCLUDE members.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/run/diag.h"
#include "prejcl/run/records.h"

namespace {

constexpr int kTabWidth = 8;
constexpr long kOverridesInitial = 16;
// The parameter lists of a reader: a first chunk of this many records stays small enough for
// the allocator's per-thread cache (most statements and calls have fewer).
constexpr long kParmsInitial = 4;

long fileLayer() { return hostView != nullptr ? DBVIEW_fileLayer(hostView) : 0; }

jclfile *innermost(jclfile *ctx) {
  while (ctx->include != nullptr) ctx = ctx->include;
  return ctx;
}

// Whether a byte ends a run of plain bytes: a line feed, carriage return, tab or zero byte.
bool stopsRun(unsigned char c) { return c <= '\r' && (c == '\n' || c == '\r' || c == '\t' || c == '\0'); }

// The first byte in [p, stop) that ends a run of plain bytes, or stop.  Eight bytes are
// looked at together (every byte that ends a run is below 14): in (x - 0x0E0E...) & ~x & 0x8080...
// the lowest set high bit is that of the first byte below 14 (a borrow only runs towards the
// higher bytes, so the bits above it may be set for bytes that are not).  That byte either
// ends the run or is plain, and the look goes on behind it.
const unsigned char *skipPlain(const unsigned char *p, const unsigned char *stop) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
  while (stop - p >= 8) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    uint64_t low = (word - 14 * kOnes) & ~word & kHighs;
    if (low == 0) {
      p += 8;
      continue;
    }
    p += std::countr_zero(low) / 8;
    if (stopsRun(*p)) return p;
    ++p;
  }
  while (p < stop && !stopsRun(*p)) ++p;
  return p;
}

// Assembles the next physical line (or the next 254 characters of it) into `line`.
// Gives true when the line holds bytes of the member: a line feed, or the bytes before
// the end of input. At the end of input with nothing taken it gives false with `eof` set;
// a last line without a line feed is delivered with `eof` still 0, and the next read
// finds the end again.
bool assemble(jclfile *ctx) {
  size_t n = 0;
  bool took = false;
  while (n < static_cast<size_t>(kLineMax)) {
    if (ctx->bufPos >= ctx->buf + ctx->bufLen && PREJCL_fillBuffer(ctx) == 0) {
      if (took) ctx->eof = 0;
      break;
    }
    // The bytes before the next line feed, carriage return, tab or zero byte go in as one
    // piece, as far as the block and the line's room reach.
    const unsigned char *from = ctx->bufPos;
    long inBlock = (ctx->buf + ctx->bufLen) - from;
    long room = static_cast<long>(kLineMax) - static_cast<long>(n);
    const unsigned char *stop = from + (inBlock < room ? inBlock : room);
    const unsigned char *p = skipPlain(from, stop);
    if (p > from) {
      size_t plain = static_cast<size_t>(p - from);
      memcpy(ctx->line + n, from, plain);
      n += plain;
      ctx->bufPos += plain;
      took = true;
      // Most runs end at the line feed, which ends the line.
      if (p < stop && *p == '\n') {
        ++ctx->bufPos;
        break;
      }
      continue;
    }
    unsigned char c = *ctx->bufPos++;
    took = true;
    if (c == '\n') break;
    if (c == '\r') {
      // A carriage return ends the line as a line feed does; a line feed right after it
      // belongs to the same line end.  Looking past the block's end for it may meet the end
      // of input, which the next read finds again.
      if (ctx->bufPos >= ctx->buf + ctx->bufLen && PREJCL_fillBuffer(ctx) == 0) {
        PREJCL_noteOddByte(ctx, 0, ctx->lineNo + 1);
        ctx->eof = 0;
        break;
      }
      if (*ctx->bufPos == '\n')
        ++ctx->bufPos;
      else
        PREJCL_noteOddByte(ctx, 0, ctx->lineNo + 1);
      break;
    }
    // A zero byte would end the text of the line: it is read as a blank.
    if (c == '\0') {
      PREJCL_noteOddByte(ctx, 1, ctx->lineNo + 1);
      c = ' ';
    }
    if (c == '\t') {
      // A tab fills up to the next multiple of 8 columns, at least one blank.
      do {
        ctx->line[n++] = ' ';
      } while (n % kTabWidth != 0 && n < static_cast<size_t>(kLineMax));
      continue;
    }
    ctx->line[n++] = static_cast<char>(c);
  }
  ctx->line[n] = '\0';
  return took;
}

// The line's bytes cleared before the next is assembled: behind its end they are all zero
// already, so only its own length is.
void clearLine(jclfile *ctx) { memset(ctx->line, 0, strnlen(ctx->line, sizeof ctx->line)); }

}  // namespace

jclfile *PREJCL_allocFile() {
  // The block buffer is read only up to the bytes a read put there: it is left uncleared.
  auto *ctx = static_cast<jclfile *>(SESSION_mallocUncleared(sizeof(jclfile)));
  if (ctx == nullptr) return nullptr;
  memset(ctx, 0, offsetof(jclfile, buf));
  memset(reinterpret_cast<char *>(ctx) + offsetof(jclfile, bufPos), 0, sizeof(jclfile) - offsetof(jclfile, bufPos));
  ctx->handle = -1;
  ctx->bufPos = ctx->buf;
  ctx->cur = ctx->line;
  return ctx;
}

int32_t PREJCL_newFile(jclfile **out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  jclfile *ctx = PREJCL_allocFile();
  if (ctx == nullptr) return 0;
  bool made = CONTNR_new(&ctx->overrides, kOverridesInitial, sizeof(stepovr)) == 1 &&
              CONTNR_new(&ctx->stmtParms, kParmsInitial, sizeof(jclparm)) == 1;
  void *entry = nullptr;
  if (made && CONTNR_getForUpdate(ctx->overrides, 0, &entry) == 1) {
    static_cast<stepovr *>(entry)->parms = ctx->stmtParms;
  } else {
    // Without entry 0 nothing else owns the list.
    CONTNR_free(ctx->stmtParms);
    ctx->stmtParms = nullptr;
    made = false;
  }
  made = made && CONTNR_new(&ctx->execParms, kParmsInitial, sizeof(jclparm)) == 1 &&
         CONTNR_new(&ctx->symbols, kParmsInitial, sizeof(jclparm)) == 1;
  if (!made) {
    PREJCL_freeFile(ctx);
    return 0;
  }
  *out = ctx;
  return 1;
}

int32_t PREJCL_freeFile(jclfile *ctx) {
  if (ctx == nullptr) return 1;
  PREJCL_closeFile(ctx);
  // The override entries own their parameter lists; entry 0 holds the stmtParms list
  // made with the context.
  long count = CONTNR_count(ctx->overrides);
  for (long i = 0; i < count; ++i) {
    void *entry = nullptr;
    if (CONTNR_get(ctx->overrides, i, &entry) == 1 && static_cast<stepovr *>(entry)->parms != nullptr) {
      CONTNR_free(static_cast<stepovr *>(entry)->parms);
      static_cast<stepovr *>(entry)->parms = nullptr;
    }
  }
  if (ctx->overrides != nullptr) CONTNR_free(ctx->overrides);
  if (ctx->execParms != nullptr) CONTNR_free(ctx->execParms);
  if (ctx->symbols != nullptr) CONTNR_free(ctx->symbols);
  PREJCL_freeFile(ctx->include);
  SESSION_mfree(ctx);
  return 1;
}

int32_t PREJCL_openFile(jclfile *ctx, const char *path, int32_t sourceKind) {
  if (ctx == nullptr || path == nullptr) return 0;
  long handle = COREAPI_open(fileLayer(), path, COREAPI_MODE_READ, 0);
  if (handle < 0) return 0;
  ctx->handle = static_cast<int32_t>(handle);
  ctx->eof = 0;
  memset(ctx->path, 0, sizeof ctx->path);
  PREJCL_copyField(ctx->path, sizeof ctx->path, path);
  memset(ctx->fileName, 0, sizeof ctx->fileName);
  COREUTIL_splitCoreFileName(path, nullptr, ctx->fileName);
  ctx->bufLen = 0;
  ctx->fileOffset = 0;
  ctx->lineNo = 0;
  ctx->include = nullptr;
  ctx->sourceKind = sourceKind;
  ctx->bufPos = ctx->buf;
  ctx->cur = ctx->line;
  memset(ctx->oddFirst, 0, sizeof ctx->oddFirst);
  memset(ctx->oddMore, 0, sizeof ctx->oddMore);
  memset(ctx->oddLast, 0, sizeof ctx->oddLast);
  return 1;
}

int32_t PREJCL_closeFile(jclfile *ctx) {
  if (ctx != nullptr && ctx->handle >= 0) {
    // What the member held that is read otherwise than it stands is told as it is closed.
    PREJCL_diagnoseOddBytes(ctx);
    COREAPI_close(fileLayer(), ctx->handle);
    ctx->handle = -1;
  }
  return 1;
}

int32_t PREJCL_fillBuffer(jclfile *ctx) {
  long got = 0;
  // A member too large for the 32-bit offset ends where the offset would wrap.
  if (ctx->handle >= 0 && ctx->fileOffset <= UINT32_MAX - static_cast<uint32_t>(kBlockSize) &&
      COREAPI_seek(fileLayer(), ctx->handle, static_cast<long>(ctx->fileOffset), 0) >= 0) {
    got = COREAPI_read(fileLayer(), ctx->handle, ctx->buf, kBlockSize);
    if (got < 0 || got > kBlockSize) got = 0;
  }
  ctx->bufLen = static_cast<int16_t>(got);
  ctx->bufPos = ctx->buf;
  ctx->fileOffset += static_cast<uint32_t>(got);
  if (got == 0) {
    ctx->eof = 1;
    return 0;
  }
  return 1;
}

// readLine -> [chained reader's line] | own line, less null statements (when they end the
// member), marker lines and the blocks they leave out, with INCLUDE statements replaced.
int32_t PREJCL_readLine(jclfile *ctx, int32_t withMarkers) {
  if (ctx == nullptr) return 0;
  bool afterMarker = false;
  // A line read in place of a marker line that is missing ends the member for good.
  auto none = [&]() -> int32_t {
    if (afterMarker) ctx->eof = 1;
    return 0;
  };
  // A run that is to stop (its time is up) reads no further line of any member.
  if (SESSION_stopped() != 0) {
    thisRun.stopped = true;
    ctx->eof = 1;
  }
  for (;;) {
    clearLine(ctx);
    if (ctx->eof != 0) {
      PREJCL_rewind(ctx);
      return none();
    }
    for (;;) {
      if (ctx->include != nullptr) {
        if (PREJCL_readLine(ctx->include, withMarkers) == 1) {
          ctx->cur = ctx->include->cur;
          return 1;
        }
        PREJCL_closeInclude(ctx);
      }
      PREJCL_rewind(ctx);
      bool took = assemble(ctx);
      PREJCL_rewind(ctx);
      ++ctx->lineNo;
      if (!took) return none();

      if (optNullEndsMember != 0 && PREJCL_isNullStatement(ctx) != 0) {
        PREJCL_rewind(ctx);
        return none();
      }
      if (withMarkers != 0 && PREJCL_handleMarker(ctx) != 0) break;  // read on past it
      PREJCL_rewind(ctx);
      if (PREJCL_isInclude(ctx) == 0) return ctx->eof == 0 ? 1 : none();
      // The statement gives way to the first line of the member it names.
      clearLine(ctx);
      if (ctx->eof != 0) {
        PREJCL_rewind(ctx);
        return none();
      }
    }
    afterMarker = true;
  }
}

int32_t PREJCL_column(jclfile *ctx, const char *position) {
  if (ctx == nullptr || position == nullptr) return 0;
  return static_cast<int32_t>(position - innermost(ctx)->line);
}

int32_t PREJCL_closeInclude(jclfile *ctx) {
  if (ctx == nullptr || ctx->include == nullptr) return 1;
  PREJCL_closeFile(ctx->include);
  PREJCL_freeFile(ctx->include);
  ctx->include = nullptr;
  return 1;
}
