// Decoding and printing of line-map records.  Fields are read by offset in little-endian
// order, so the command line does not depend on how the library lays out its records.
#include "mapfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// Length of the well-formed UTF-8 sequence at s[i] (2 to 4), or 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t MAPFILE_utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  unsigned char c = at(i);
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char d = at(i + 1);
    if (c == 0xE0 && d < 0xA0) return 0;   // overlong
    if (c == 0xED && d >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char d = at(i + 1);
    if (c == 0xF0 && d < 0x90) return 0;   // overlong
    if (c == 0xF4 && d >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

namespace {

uint32_t u32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t u16(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A text field: its bytes up to the first zero byte, never beyond the field.
std::string text(const unsigned char *p, size_t width) {
  const void *zero = memchr(p, 0, width);
  size_t n = zero ? static_cast<size_t>(static_cast<const unsigned char *>(zero) - p) : width;
  return std::string(reinterpret_cast<const char *>(p), n);
}

void hex(std::string *out, const char *prefix, unsigned char c) {
  char buf[8];
  snprintf(buf, sizeof buf, "%s%02X", prefix, c);
  *out += buf;
}

bool plainWordChar(unsigned char c) {
  return c > ' ' && c != 0x7F && c != '"' && c != '\\' && c != '\'';
}

void appendField(std::string *out, const char *key, const std::string &value, bool json) {
  if (json) {
    *out += "\"";
    *out += key;
    *out += "\":";
    *out += value;
  } else {
    *out += key;
    *out += "=";
    *out += value;
  }
}

std::string num(long long v) { return std::to_string(v); }

// The text in double quotes: quote and backslash escaped, control bytes and bytes that are
// no part of a UTF-8 character as `prefix` and two hex digits.
std::string quoted(std::string_view s, const char *prefix) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      hex(&out, prefix, c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = MAPFILE_utf8Length(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      hex(&out, prefix, c);
      ++i;
    }
  }
  out += "\"";
  return out;
}

}  // namespace

void MAPFILE_decode(const unsigned char *b, maprecord *out) {
  out->name = text(b + kMapNameOffset, kMapNameWidth);
  out->sourceColumn = static_cast<int32_t>(u32(b + kMapSourceColumnOffset));
  out->sourceLine = static_cast<int32_t>(u32(b + kMapSourceLineOffset));
  out->textColumn = u32(b + kMapTextColumnOffset);
  out->textLine = u32(b + kMapTextLineOffset);
  out->libraryMark = u32(b + kMapLibraryMarkOffset);
  out->memberName = text(b + kMapMemberNameOffset, kMapMemberNameWidth);
  out->sourceKind = u16(b + kMapSourceKindOffset);
  out->blockKind = u16(b + kMapBlockKindOffset);
}

const char *MAPFILE_sort(const maprecord &record, bool last) {
  if (record.sourceKind != 0) return "open";
  return last ? "close" : "position";
}

std::string MAPFILE_jsonString(std::string_view s) {
  // A byte that is no part of a UTF-8 character stands for the character of its value.
  return quoted(s, "\\u00");
}

std::string MAPFILE_word(std::string_view s) {
  bool plain = !s.empty();
  for (size_t i = 0; plain && i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      plain = plainWordChar(c);
      ++i;
    } else if (size_t n = MAPFILE_utf8Length(s, i)) {
      i += n;
    } else {
      plain = false;
    }
  }
  if (plain) return std::string(s);
  return quoted(s, "\\x");
}

std::string MAPFILE_textLine(const maprecord &r, const char *sort) {
  std::string line = sort;
  line.resize(9, ' ');
  std::string src = "src=" + num(r.sourceColumn) + "," + num(r.sourceLine);
  std::string txt = "text=" + num(r.textColumn) + "," + num(r.textLine);
  // Padded so that the positions of consecutive records stand in columns.
  if (src.size() < 14) src.resize(14, ' ');
  if (txt.size() < 16) txt.resize(16, ' ');
  line += src + " " + txt + " ";
  appendField(&line, "name", MAPFILE_word(r.name), false);
  line += " ";
  appendField(&line, "member", MAPFILE_word(r.memberName), false);
  line += " ";
  appendField(&line, "sourceKind", num(r.sourceKind), false);
  line += " ";
  appendField(&line, "blockKind", num(r.blockKind), false);
  line += " ";
  appendField(&line, "libraryMark", num(r.libraryMark), false);
  return line;
}

const char *MAPFILE_sourceKindName(uint16_t kind) {
  switch (kind) {
    case PREJCL_KIND_JOB: return PREJCL_KIND_JOB_NAME;
    case PREJCL_KIND_INCLUDE: return PREJCL_KIND_INCLUDE_NAME;
    case PREJCL_KIND_PROC: return PREJCL_KIND_PROC_NAME;
    default: return nullptr;
  }
}

namespace {

// A kind's name as a JSON string, or null for a code without one.
std::string nameOr(const char *name) { return name ? MAPFILE_jsonString(name) : "null"; }

}  // namespace

std::string MAPFILE_jsonObject(const maprecord &r, const char *sort) {
  std::string o = "{";
  appendField(&o, "kind", MAPFILE_jsonString(sort), true);
  o += ",";
  appendField(&o, "name", MAPFILE_jsonString(r.name), true);
  o += ",";
  appendField(&o, "sourceColumn", num(r.sourceColumn), true);
  o += ",";
  appendField(&o, "sourceLine", num(r.sourceLine), true);
  o += ",";
  appendField(&o, "textColumn", num(r.textColumn), true);
  o += ",";
  appendField(&o, "textLine", num(r.textLine), true);
  o += ",";
  appendField(&o, "libraryMark", num(r.libraryMark), true);
  o += ",";
  appendField(&o, "libraryMarkName", nameOr(r.libraryMark == PREJCL_LIBRARY_MARK ? PREJCL_LIBRARY_MARK_NAME : nullptr), true);
  o += ",";
  appendField(&o, "memberName", MAPFILE_jsonString(r.memberName), true);
  o += ",";
  appendField(&o, "sourceKind", num(r.sourceKind), true);
  o += ",";
  appendField(&o, "sourceKindName", nameOr(MAPFILE_sourceKindName(r.sourceKind)), true);
  o += ",";
  appendField(&o, "blockKind", num(r.blockKind), true);
  o += ",";
  appendField(&o, "blockKindName", nameOr(r.blockKind == PREJCL_BLOCK_CATALOGUED ? PREJCL_BLOCK_CATALOGUED_NAME : nullptr), true);
  o += "}";
  return o;
}

namespace {

constexpr uint32_t kMapLibraryMark = 11041999;
constexpr uint16_t kMapBlockCatalogued = 63710;
constexpr size_t kMapReservedOffset = 248;
constexpr size_t kMapReservedWidth = 8;

bool hasZero(const unsigned char *p, size_t width) { return memchr(p, 0, width) != nullptr; }

}  // namespace

std::string MAPFILE_checkRecord(mapcheck *c, const unsigned char *b, bool last) {
  maprecord r;
  MAPFILE_decode(b, &r);
  size_t index = c->records++;
  auto bad = [&](const std::string &why) {
    return "record " + std::to_string(index + 1) + " (byte " + std::to_string(index * kMapRecordSize) + "): " + why;
  };
  bool opening = r.sourceKind != 0;
  if (!hasZero(b + kMapNameOffset, kMapNameWidth)) return bad("the name field has no terminating zero byte");
  if (!hasZero(b + kMapMemberNameOffset, kMapMemberNameWidth))
    return bad("the member-name field has no terminating zero byte");
  for (size_t i = 0; i < kMapReservedWidth; ++i)
    if (b[kMapReservedOffset + i] != 0) return bad("the reserved bytes are not zero");
  if (opening && r.sourceKind != kMapKindJob && r.sourceKind != kMapKindInclude && r.sourceKind != kMapKindProc)
    return bad("unknown source kind " + std::to_string(r.sourceKind));
  if (r.blockKind != 0 && (!opening || r.blockKind != kMapBlockCatalogued))
    return bad("unknown block kind " + std::to_string(r.blockKind));
  if (!opening && !r.memberName.empty()) return bad("a member name in a record that opens no member");
  if (r.libraryMark != 0 && r.libraryMark != kMapLibraryMark)
    return bad("unknown library mark " + std::to_string(r.libraryMark));
  if (!((r.sourceColumn == -1 && r.sourceLine == -1) || (r.sourceColumn >= 0 && r.sourceLine >= 0)))
    return bad("source position " + std::to_string(r.sourceColumn) + "," + std::to_string(r.sourceLine));
  if (r.textColumn == 0 || r.textLine == 0) return bad("text position " + std::to_string(r.textColumn) + "," + std::to_string(r.textLine));
  if (index == 0 && (r.sourceKind != kMapKindJob || r.name.empty()))
    return bad("the first record does not open the job member");
  // Records are made as the text is written: a record never lies on a line before the
  // line of the record before it.
  if (index > 0 && r.textLine < c->textLine)
    return bad("text line " + std::to_string(r.textLine) + " before that of the record before it (" +
               std::to_string(c->textLine) + ")");
  // The closing record comes after the whole text, on a line of its own, in the job member.
  // (Without the text, a map cut just before it cannot always be told from a whole one.)
  if (index == 0) c->jobName = r.name;
  if (last && (opening || r.sourceColumn != 1 || r.textColumn != 1 || r.name != c->jobName ||
               (index > 0 && r.textLine <= c->textLine)))
    return bad("the last record is no closing record");
  c->textLine = r.textLine;
  if (!c->lineLengths.empty() || c->textGiven) {
    size_t lines = c->lineLengths.size();
    if (last) {
      if (r.textLine != lines + 1)
        return bad("the closing record is at text line " + std::to_string(r.textLine) + ", not one past the text's end (line " +
                   std::to_string(lines) + ")");
    } else if (r.textLine > lines || r.textColumn > c->lineLengths[r.textLine - 1] + 1) {
      return bad("text position " + std::to_string(r.textColumn) + "," + std::to_string(r.textLine) +
                 " lies outside the text");
    }
  }
  return "";
}

int MAPFILE_read(const std::string &path,
                 const std::function<bool(const maprecord &, bool)> &visit, std::string *error,
                 mapcheck *check) {
  error->clear();
  bool fromStdin = path == "-";
  std::string shown = fromStdin ? "standard input" : path;
  int fd = STDIN_FILENO;
  if (!fromStdin) {
    // Opened without blocking, so that a FIFO cannot hold the command before it is refused.
    do {
      fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    *error = path + ": " + (errno == ENOENT ? "no such file" : strerror(errno));
    return 0;
  }
  auto done = [&](int result) {
    if (!fromStdin) close(fd);
    return result;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = shown + ": " + strerror(errno);
    return done(0);
  }
  if (!fromStdin && !S_ISREG(st.st_mode)) {
    *error = path + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file: a line map is read from a file or standard input");
    return done(0);
  }
  if (fromStdin && S_ISDIR(st.st_mode)) {
    *error = shown + ": is a directory";
    return done(0);
  }
  bool plain = S_ISREG(st.st_mode);
  if (plain) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto badSize = [&](unsigned long long size) {
    *error = shown + ": size " + std::to_string(size) + " is not a multiple of " +
             std::to_string(kMapRecordSize) + " bytes: not a line map";
  };
  // A plain file is checked before anything is shown; standard input is read whole first,
  // up to a bound.
  if (plain && st.st_size % static_cast<off_t>(kMapRecordSize) != 0) {
    badSize(static_cast<unsigned long long>(st.st_size));
    return done(0);
  }
  std::vector<unsigned char> data;
  size_t at = 0;  // bytes of data handed to visit
  unsigned long long total = 0;
  bool stopped = false;
  maprecord record;
  unsigned char chunk[64 * 1024];
  auto hand = [&](bool last) {
    if (check != nullptr) {
      std::string why = MAPFILE_checkRecord(check, data.data() + at, last);
      if (!why.empty()) {
        *error = shown + ": " + why + ": not a line map";
        return false;
      }
    }
    MAPFILE_decode(data.data() + at, &record);
    at += kMapRecordSize;
    return visit(record, last);
  };
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = shown + ": " + strerror(errno);
      return done(0);
    }
    if (n == 0) break;
    total += static_cast<unsigned long long>(n);
    if (!plain && total > kMapStdinMax) {
      *error = shown + ": more than " + std::to_string(kMapStdinMax) + " bytes: too large a line map to read";
      return done(0);
    }
    data.insert(data.end(), chunk, chunk + n);
    if (!plain) continue;
    // Every complete record but the newest can be shown: the newest may be the last.
    while (data.size() - at >= 2 * kMapRecordSize) {
      if (!hand(false)) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
    data.erase(data.begin(), data.begin() + static_cast<long>(at));
    at = 0;
  }
  done(0);
  if (stopped) return 0;
  if (total % kMapRecordSize != 0) {
    badSize(total);
    return 0;
  }
  while (at < data.size()) {
    if (!hand(at + kMapRecordSize == data.size())) return 0;
  }
  return 1;
}
