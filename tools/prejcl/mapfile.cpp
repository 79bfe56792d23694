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
  appendField(&o, "memberName", MAPFILE_jsonString(r.memberName), true);
  o += ",";
  appendField(&o, "sourceKind", num(r.sourceKind), true);
  o += ",";
  appendField(&o, "blockKind", num(r.blockKind), true);
  o += "}";
  return o;
}

int MAPFILE_read(const std::string &path,
                 const std::function<bool(const maprecord &, bool)> &visit, std::string *error) {
  error->clear();
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = path + ": " + (errno == ENOENT ? "no such file" : strerror(errno));
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = path + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : strerror(errno));
    close(fd);
    return 0;
  }
  auto badSize = [&](unsigned long long size) {
    *error = path + ": size " + std::to_string(size) + " is not a multiple of " +
             std::to_string(kMapRecordSize) + " bytes: not a line map";
  };
  // A plain file is checked before anything is shown; any other file is read whole first.
  if (S_ISREG(st.st_mode) && st.st_size % static_cast<off_t>(kMapRecordSize) != 0) {
    badSize(static_cast<unsigned long long>(st.st_size));
    close(fd);
    return 0;
  }
  std::vector<unsigned char> data;
  size_t done = 0;  // bytes of data handed to visit
  unsigned long long total = 0;
  bool stopped = false;
  maprecord record;
  unsigned char chunk[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + strerror(errno);
      close(fd);
      return 0;
    }
    if (n == 0) break;
    total += static_cast<unsigned long long>(n);
    data.insert(data.end(), chunk, chunk + n);
    if (!S_ISREG(st.st_mode)) continue;
    // Every complete record but the newest can be shown: the newest may be the last.
    while (data.size() - done >= 2 * kMapRecordSize) {
      MAPFILE_decode(data.data() + done, &record);
      done += kMapRecordSize;
      if (!visit(record, false)) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
    data.erase(data.begin(), data.begin() + static_cast<long>(done));
    done = 0;
  }
  close(fd);
  if (stopped) return 0;
  if (total % kMapRecordSize != 0) {
    badSize(total);
    return 0;
  }
  while (done < data.size()) {
    MAPFILE_decode(data.data() + done, &record);
    done += kMapRecordSize;
    if (!visit(record, done == data.size())) return 0;
  }
  return 1;
}
