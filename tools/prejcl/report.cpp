// The HTML viewer.  A job's page holds everything it shows: the expanded text, the origin of
// every line as the line map tells it, the source members read when the page is made, and
// the warnings of the run.  The page loads nothing: its style and script are inline and the
// Content-Security-Policy admits exactly those two by their SHA-256 hashes.  The text is
// rendered a screenful at a time, so a job of a hundred thousand lines opens as fast as a
// small one.
//
// The origin of a text line comes from the records whose text line it is.  A line with no
// such record was written by the expander itself (the final "//", a generated DD *); a line
// whose only record maps column 1 to column 1 was copied from its member; any other mapped
// line was rewritten (the "//%%" lines of PROC statements, statements whose operands the
// expander laid out again, operands taken from another member).
#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mapfile.h"
#include "prejcl/host/host.h"

namespace {

// Builds two kinds of self-contained HTML page: a viewer for one expanded job and an index of many
// jobs. For a job, the text is split into lines, the records of the line map become members,
// segments and missing members, and a merge over the sorted segments classifies each line. The
// result goes into the page as JSON, which the inline script unpacks to draw rows and show
// sources. Style and script must be final before their hashes are taken, since the policy in the
// head names those hashes. Both pages are built whole in memory and handed to writeAtomic, so a
// failure on the way leaves no partial page.
constexpr uint32_t kLibraryMark = PREJCL_LIBRARY_MARK;
constexpr uint16_t kBlockCatalogued = PREJCL_BLOCK_CATALOGUED;
constexpr off_t kSourceMax = 16 * 1024 * 1024;  // a member larger than this is not embedded

// ---- SHA-256 and base64, for the hashes of the Content-Security-Policy ----------------

constexpr uint32_t kSha[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// Needs n from 1 to 31: with n = 0 the left shift would be by 32, which is undefined for a 32-bit
// value. The callers pass constants from 2 to 25.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into the running state h. The caller cuts the data into whole blocks and
// calls this in order, because each block starts from the state the one before it left. p must
// have 64 readable bytes; they are assembled byte by byte, so neither alignment nor the byte order
// of the machine matters.
void shaBlock(uint32_t h[8], const unsigned char *p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
           static_cast<uint32_t>(p[4 * i + 2]) << 8 | static_cast<uint32_t>(p[4 * i + 3]);
  // The sixteen words of the block are stretched to sixty-four. Word i draws on words i-2, i-7,
  // i-15 and i-16, so the loop has to run upwards from 16.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // k stands for the eighth working variable, usually called h, because h is the state array here.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move down one place from the last to the first; in another order a value would
    // be overwritten before it was passed on. Both t1 and t2 are computed beforehand because they
    // need the old values.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The working variables are added to the incoming state and do not replace it. The sums wrap
  // modulo 2^32, as the algorithm requires and unsigned arithmetic guarantees.
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits. A last group
// of one or two bytes is filled up with zero bits and padded with "=": the single byte 0x4D gives
// "TQ==". Empty input gives an empty string.
std::string base64(const unsigned char *p, size_t n) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < n ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < n ? digits[v & 63] : '=';
  }
  return out;
}

}  // namespace

// Hashes the full 64-byte blocks straight from data and the remainder from a padded copy. The
// digest of 32 bytes comes out as 44 base64 characters, the last of them "=", which is the form a
// hash source of the policy takes.
std::string REPORT_sha256Base64(std::string_view data) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t full = data.size() / 64 * 64;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  for (size_t i = 0; i < full; i += 64) shaBlock(h, bytes + i);
  // Zeroed at the start, so the gap between the 0x80 byte and the length field needs no filling.
  unsigned char tail[128] = {};
  size_t rest = data.size() - full;
  memcpy(tail, bytes + full, rest);
  tail[rest] = 0x80;
  // The padding takes 9 bytes: 0x80 and the 8-byte length. A remainder of 55 bytes still fits one
  // block (55 + 9 = 64), while 56 bytes need a second one.
  size_t tailSize = rest + 9 <= 64 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  // The length is counted in bits over the whole data, not just the tail, and stored with its
  // highest byte first. For 3 bytes of data it is 24, so the last byte of the block is 0x18 and
  // the seven before it are 0.
  for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < tailSize; i += 64) shaBlock(h, tail + i);
  unsigned char digest[32];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
  return base64(digest, sizeof digest);
}

// Escapes s for use both between tags and inside a quoted attribute, hence the two quote
// characters. The output is UTF-8 whatever bytes come in: characters are copied whole, and stray
// bytes are converted one at a time.
std::string REPORT_html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&#39;"; ++i; continue;
      default: break;
    }
    // Line feeds and carriage returns count as control bytes here too, so an escaped string stays
    // on one line of the page. A tab goes through unchanged.
    if (c < 0x20 && c != '\t') {
      out += "\xEF\xBF\xBD";  // a control byte shows as the replacement character
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = MAPFILE_utf8Length(s, i)) {
      // A character of several bytes is copied in one piece and i moves past it, so its later
      // bytes are not taken for stray ones.
      out.append(s.substr(i, n));
      i += n;
    } else {
      // A byte that is no part of a UTF-8 character stands for the character of its value,
      // as in the JSON of the page.
      out += static_cast<char>(0xC0 | (c >> 6));
      // The two bytes together are the UTF-8 form of a code from 0x80 to 0xFF. A stray 0xE9
      // becomes 0xC3 0xA9, the character U+00E9.
      out += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
    }
  }
  return out;
}

std::string REPORT_scriptJson(std::string_view s) {
  std::string json = MAPFILE_jsonString(s);
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    // Nothing in the data can end the script element or open a comment in it, and the two
    // separators that older script parsers take for line ends are escaped too.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The separator takes three bytes; two are skipped here and the third by the loop's own
      // increment.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// ---- Reading the job's files ------------------------------------------------------------

// The whole file at path; false with the reason in *error.
bool readWhole(const std::string &path, off_t limit, std::string *out, std::string *error) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A file that does not exist gets a short wording of its own because the reason may be shown to
  // the reader of the page, in place of the member's source.
  if (fd < 0) {
    *error = errno == ENOENT ? "no such file" : strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    close(fd);
    return false;
  }
  if (limit > 0 && st.st_size > limit) {
    *error = "larger than " + std::to_string(limit / (1024 * 1024)) + " MiB; not embedded";
    close(fd);
    return false;
  }
  out->clear();
  // The size reported by fstat is just a hint for the allocation. The loop below reads until end
  // of file, so a file that grows or shrinks meanwhile is taken as it is found.
  out->reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal has transferred nothing and is simply repeated. This test
    // must come before the general one for n < 0, which gives up.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Lines of a text, as the reader ends them: at a line feed, a carriage return alone or CR LF;
// a last line without a line end counts, an empty one after the last line end does not.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    // The carriage return just before the line feed, or at the very end of the text, belongs to
    // that line end and is left out of the line. The test end > start keeps the look back from
    // reaching into the previous line.
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    // Carriage returns alone before the line feed end lines of their own.
    for (size_t cr; (cr = text.substr(0, stop).find('\r', start)) != std::string_view::npos; start = cr + 1)
      lines.push_back(text.substr(start, cr - start));
    // What remains after the last lone carriage return is a line even when it is empty: "a\r\r\n"
    // gives "a" and an empty line.
    lines.push_back(text.substr(start, stop - start));
    start = next;
  }
  return lines;
}

// One file that mapped text came from. Its index in the vector of members is its identity
// throughout the page: segments refer to it, the colour class is named after it and the rows of
// the legend carry it.
struct member {
  std::string path;
  std::string name;  // from its opening record; the file name when it has none
  // 0 means that no opening record has been seen for this path yet; the first one that comes sets
  // the kind, and later ones leave it alone.
  uint16_t kind = 0;
  bool libraryMark = false;
  bool catalogued = false;
  long textLines = 0;  // lines of the text whose origin it is
};

// A stretch of a text line that came from one place in one member. It runs from textColumn to the
// column of the next segment of the same line, or to the end of the line. Lines and columns of the
// text count from 1; member is an index into the vector of members.
struct segment {
  uint32_t textLine;
  uint32_t textColumn;
  int member;
  int32_t sourceLine;
  int32_t sourceColumn;
};

// A member that the job called but that has no file in the map; textLine is the line of the call,
// which the page marks and links to.
struct missing {
  std::string name;
  uint16_t kind;
  uint32_t textLine;
};

// The catalogued flag matters for procedures alone. Kind 0, a member without an opening record,
// falls to the default wording.
const char *kindText(uint16_t kind, bool catalogued) {
  switch (kind) {
    case kMapKindJob: return "job";
    case kMapKindInclude: return "INCLUDE member";
    case kMapKindProc: return catalogued ? "catalogued procedure" : "procedure";
    default: return "member";
  }
}

// Both kinds of slash separate, so "lib/STEP" and "lib\STEP" both give "STEP". A path without a
// slash is returned whole.
std::string baseName(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Colour of member i: hues a golden angle apart, so that neighbours differ clearly.
std::string colour(size_t i) {
  char buf[64];
  snprintf(buf, sizeof buf, "hsl(%d,65%%,%d%%)", static_cast<int>((i * 137.508)) % 360,
           i % 2 == 0 ? 36 : 44);
  return buf;
}

// ---- Writing a file whole or not at all ---------------------------------------------------
// The page is written as the run's own outputs are (prejcl/host): a plain file (or none yet)
// through a temporary file beside it, symbolic links followed, renamed onto it only when
// every byte was written and the file closed without error; a character device directly,
// never replaced by a file.

bool writeAtomic(const std::string &path, const std::string &content, std::string *error) {
  // Refused first, with its own message, before a temporary file is made for a target that no file
  // could replace.
  if (OSFILE_targetKind(path.c_str()) == OSFILE_TARGET_DIRECTORY) {
    *error = "cannot write " + path + ": is a directory";
    return false;
  }
  char temp[PATH_MAX + 64];
  long fd = OSFILE_createTemp(path.c_str(), temp, sizeof temp);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + strerror(errno != 0 ? errno : EINVAL);
    return false;
  }
  bool ok = OSFILE_write(fd, content.data(), content.size()) == static_cast<long>(content.size());
  // errno is saved at once, since the close that follows may change it and hide why the write
  // failed.
  int saved = ok ? 0 : errno;
  // Closing can report an error that the write did not, such as a full disk, so it counts as a
  // failed write. When the write has failed already, its own reason is kept.
  if (OSFILE_close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && OSFILE_commitTemp(temp, path.c_str()) != 0) {
    ok = false;
    saved = errno;
  } else if (!ok) {
    OSFILE_discardTemp(temp);
  }
  // An errno of 0 would be reported as success, so an I/O error is named when no reason was
  // recorded, as after a short write.
  if (!ok) *error = "cannot write " + path + ": " + strerror(saved != 0 ? saved : EIO);
  return ok;
}

// ---- The page -------------------------------------------------------------------------------

const char kStyle[] = R"CSS(
*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif;color:#1d232a;background:#f6f7f9;display:flex;flex-direction:column}
header{padding:8px 14px;background:#24323f;color:#f2f5f8;display:flex;flex-wrap:wrap;align-items:baseline;gap:4px 18px}
header h1{font-size:17px;margin:0}
header .files{font-size:12px;color:#b9c6d3}
header .stats{font-size:12px;color:#dfe7ee}
header label{margin-left:auto;font-size:12px}
header input{width:7em;font:inherit}
.top{padding:6px 14px;border-bottom:1px solid #d5dae0;background:#fff;max-height:34vh;overflow:auto}
.top h2{font-size:13px;margin:6px 0 4px;text-transform:uppercase;letter-spacing:.04em;color:#53606c}
.warn{background:#fff4e0;border:1px solid #efc47a;border-radius:4px;padding:4px 8px;margin:4px 0}
.warn ul{margin:2px 0;padding-left:18px}
.warn li{margin:1px 0}
.warn a{color:#8a4b00;cursor:pointer;text-decoration:underline}
table.legend{border-collapse:collapse;font-size:12.5px}
table.legend td,table.legend th{padding:2px 10px 2px 4px;text-align:left;vertical-align:top}
table.legend th{color:#53606c;font-weight:600}
table.legend tr[data-m]{cursor:pointer}
table.legend tr[data-m]:hover{background:#eef2f6}
.sw{display:inline-block;width:12px;height:12px;border-radius:2px;background:var(--c);vertical-align:-1px}
.path{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:12px;color:#3b4652;word-break:break-all}
.mark{font-size:11px;border:1px solid #6a7d8f;border-radius:3px;padding:0 4px;color:#334455;white-space:nowrap}
.key{font-size:12px;color:#53606c;margin:4px 0}
.key span{margin-right:14px}
main{flex:1;display:flex;min-height:0}
.list{position:relative;overflow:auto;font:13px/18px ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;background:#fff}
#text{flex:3;border-right:1px solid #d5dae0;outline:none}
.spacer{position:relative;width:100%}
.row{position:absolute;left:0;right:0;height:18px;white-space:pre;display:flex;cursor:pointer;border-left:4px solid var(--c,#c8ced4)}
.row:hover{background:#f1f5f9}
.row.sel{background:#dcebff}
.ln{flex:none;width:6.5em;text-align:right;padding-right:8px;color:#8a96a3;user-select:none}
.org{flex:none;width:12em;overflow:hidden;text-overflow:ellipsis;padding-right:8px;color:var(--c);user-select:none}
.tx{flex:none;padding-right:12px}
.sg.x{box-shadow:inset 0 -2px 0 var(--c);background:#f7f3e8}
.kg{border-left-style:dashed;--c:#9aa5b1}
.kg .tx{color:#5b3fa0;font-style:italic}
.kg .org{color:#5b3fa0;font-style:italic}
.kr .ln::after{content:"\270E";color:#9a6b00;margin-left:3px}
.miss{color:#b04000;margin-left:8px;font-family:system-ui,sans-serif;font-size:12px}
aside{flex:2;display:flex;flex-direction:column;min-width:0;background:#fbfcfd}
#info{padding:8px 12px;border-bottom:1px solid #d5dae0;font-size:13px}
#info h3{margin:0 0 4px;font-size:14px}
#info p{margin:3px 0}
#info ul{margin:3px 0;padding-left:18px}
#info button{font:inherit;font-size:12.5px;border:1px solid #c1cad3;background:#fff;border-radius:3px;padding:1px 6px;margin:1px 0;cursor:pointer;text-align:left}
#info button.on{border-color:#2f6fbf;background:#e8f1fc}
#source{flex:1}
#source .row{border-left-color:transparent}
#source .row.hit{background:#fff1b8;border-left-color:#d39e00}
.hint{color:#66727e;padding:12px}
)CSS";

// Reads the JSON block and keeps its short keys: t lines, k kinds, o offsets, s segments, m
// members, x missing members. s is flat with four numbers to a segment, so segment a starts at S[a
// * 4], and line i owns segments O[i] up to but not including O[i + 1]. writeHtmlReport writes
// these arrays, and a change of layout must be made in both places. H must equal the row height in
// kStyle, because rows are placed by multiplying their index by it.
const char kScript[] = R"JS(
(function () {
  'use strict';
  var H = 18;  // px, the height of a row in the style
  var D = JSON.parse(document.getElementById('prejcl-data').textContent);
  var T = D.t, K = D.k, O = D.o, S = D.s, M = D.m;
  var missingAt = {};
  D.x.forEach(function (x) { (missingAt[x.l - 1] = missingAt[x.l - 1] || []).push(x); });

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }

  // A list that keeps only the rows near its visible part in the document.
  function VList(box, count, render) {
    var spacer = el('div', 'spacer');
    spacer.style.height = (count * H) + 'px';
    box.textContent = '';
    box.appendChild(spacer);
    var rows = new Map(), queued = false;
    function update() {
      queued = false;
      var top = box.scrollTop, h = box.clientHeight || 800;
      var a = Math.max(0, Math.floor(top / H) - 30);
      var b = Math.min(count - 1, Math.ceil((top + h) / H) + 30);
      rows.forEach(function (r, i) { if (i < a || i > b) { r.remove(); rows.delete(i); } });
      var frag = document.createDocumentFragment();
      for (var i = a; i <= b; i++) {
        if (rows.has(i)) continue;
        var r = render(i);
        r.style.top = (i * H) + 'px';
        rows.set(i, r);
        frag.appendChild(r);
      }
      spacer.appendChild(frag);
    }
    box.addEventListener('scroll', function () {
      if (!queued) { queued = true; requestAnimationFrame(update); }
    });
    window.addEventListener('resize', update);
    update();
    return {
      update: update,
      rows: rows,
      reveal: function (i, centre) {
        var top = i * H, h = box.clientHeight;
        if (centre || top < box.scrollTop || top + H > box.scrollTop + h)
          box.scrollTop = Math.max(0, top - (centre ? Math.floor(h / 2) : 0));
        update();
      }
    };
  }

  function segLabel(j) {
    var m = M[S[j + 1]], line = S[j + 2];
    return m.n + (line > 0 ? ' ' + line : '');
  }

  var selected = -1;
  var textBox = document.getElementById('text');
  var text = VList(textBox, T.length, function (i) {
    var r = el('div', 'row k' + K[i]);
    r.dataset.i = i;
    var a = O[i], b = O[i + 1];
    if (a < b) r.classList.add('c' + S[a * 4 + 1]);
    if (i === selected) r.classList.add('sel');
    r.appendChild(el('span', 'ln', String(i + 1)));
    r.appendChild(el('span', 'org', K[i] === 'g' ? 'expander' : segLabel(a * 4)));
    var tx = el('span', 'tx'), line = T[i];
    var first = a < b ? S[a * 4] - 1 : line.length;
    if (first > 0) tx.appendChild(document.createTextNode(line.slice(0, first)));
    for (var k = a; k < b; k++) {
      var from = S[k * 4] - 1, to = k + 1 < b ? S[(k + 1) * 4] - 1 : line.length;
      if (to <= from && k + 1 < b) continue;
      // Text from another member than the line's own is underlined in that member's colour.
      var s = el('span', 'sg c' + S[k * 4 + 1] + (S[k * 4 + 1] !== S[a * 4 + 1] ? ' x' : ''),
                 line.slice(from, Math.max(from, to)));
      s.title = segLabel(k * 4) + (S[k * 4 + 3] > 0 ? ', column ' + S[k * 4 + 3] : '');
      tx.appendChild(s);
    }
    r.appendChild(tx);
    (missingAt[i] || []).forEach(function (x) {
      r.appendChild(el('span', 'miss', '\u26A0 ' + x.k + ' ' + x.n + ' not found'));
    });
    return r;
  });

  var info = document.getElementById('info');
  var pastEnd = null;
  var sourceBox = document.getElementById('source');

  function showSource(m, line, column) {
    var mem = M[m];
    if (!mem.src) {
      sourceBox.textContent = '';
      sourceBox.appendChild(el('p', 'hint', 'The source of ' + mem.p + ' is not shown: ' + mem.e + '.'));
      return;
    }
    var src = VList(sourceBox, mem.src.length, function (i) {
      var r = el('div', 'row' + (i === line - 1 ? ' hit' : ''));
      r.appendChild(el('span', 'ln', String(i + 1)));
      r.appendChild(el('span', 'tx', mem.src[i]));
      if (i === line - 1 && column > 0) r.title = 'column ' + column;
      return r;
    });
    if (pastEnd) pastEnd.remove();
    pastEnd = null;
    if (line > mem.src.length) {
      pastEnd = el('p', 'miss', 'The line map names line ' + line + ' of ' + mem.n + ', which has ' +
                   mem.src.length + ' lines.');
      info.appendChild(pastEnd);
    } else if (line > 0) {
      src.reveal(line - 1, true);
    }
  }

  function kindOf(i) {
    return K[i] === 'c' ? 'copied from its member' :
           K[i] === 'r' ? 'rewritten by the expander' : 'written by the expander';
  }

  function select(i) {
    if (i < 0 || i >= T.length) return;
    selected = i;
    text.rows.forEach(function (r, k) { r.classList.toggle('sel', k === i); });
    info.textContent = '';
    info.appendChild(el('h3', null, 'Text line ' + (i + 1) + ': ' + kindOf(i)));
    var a = O[i], b = O[i + 1];
    (missingAt[i] || []).forEach(function (x) {
      info.appendChild(el('p', 'miss', '\u26A0 ' + x.k + ' ' + x.n + ' was not found; the statement stays as written.'));
    });
    if (a === b) {
      // The nearest mapped line above gives the place of the written line.
      var p = i - 1;
      while (p >= 0 && O[p] === O[p + 1]) p--;
      if (p < 0) { sourceBox.textContent = ''; return; }
      var j = O[p] * 4;
      info.appendChild(el('p', null, 'No member holds this line. The nearest line above, ' + (p + 1) +
                          ', came from ' + segLabel(j) + '.'));
      showSource(S[j + 1], S[j + 2], S[j + 3]);
      return;
    }
    var ul = el('ul'), buttons = [];
    for (var k = a; k < b; k++) {
      (function (j) {
        var m = M[S[j + 1]];
        var bt = el('button', null, 'column ' + S[j] + ' \u2190 ' + m.n + (S[j + 2] > 0 ? ' line ' + S[j + 2] : '') +
                    (S[j + 3] > 0 ? ', column ' + S[j + 3] : ''));
        bt.title = m.k + ': ' + m.p;
        bt.addEventListener('click', function () {
          buttons.forEach(function (x) { x.classList.toggle('on', x === bt); });
          showSource(S[j + 1], S[j + 2], S[j + 3]);
        });
        buttons.push(bt);
        var li = el('li');
        li.appendChild(bt);
        ul.appendChild(li);
      })(k * 4);
    }
    info.appendChild(ul);
    var first = M[S[a * 4 + 1]];
    info.appendChild(el('p', 'path', first.k + (first.l ? ', JCLLIB library' : '') + ': ' + first.p));
    buttons[0].classList.add('on');
    showSource(S[a * 4 + 1], S[a * 4 + 2], S[a * 4 + 3]);
  }

  textBox.addEventListener('click', function (e) {
    var r = e.target.closest('.row');
    if (r) select(Number(r.dataset.i));
  });
  textBox.addEventListener('keydown', function (e) {
    var step = e.key === 'ArrowDown' || e.key === 'j' ? 1 : e.key === 'ArrowUp' || e.key === 'k' ? -1 : 0;
    if (!step || selected < 0) return;
    e.preventDefault();
    var i = Math.min(T.length - 1, Math.max(0, selected + step));
    text.reveal(i, false);
    select(i);
  });
  function goTo(line) {
    var i = Math.min(T.length, Math.max(1, line)) - 1;
    text.reveal(i, true);
    select(i);
    textBox.focus();
  }
  document.getElementById('goto').addEventListener('change', function (e) {
    var n = parseInt(e.target.value, 10);
    if (n > 0) goTo(n);
  });
  document.querySelectorAll('[data-line]').forEach(function (a) {
    a.addEventListener('click', function () { goTo(Number(a.dataset.line)); });
  });
  document.querySelectorAll('tr[data-m]').forEach(function (tr) {
    tr.addEventListener('click', function () {
      var m = Number(tr.dataset.m);
      info.textContent = '';
      info.appendChild(el('h3', null, M[m].n + ': ' + M[m].k));
      info.appendChild(el('p', 'path', M[m].p));
      showSource(m, 0, 0);
    });
  });
  document.body.dataset.ready = '1';
})();
)JS";

// Builds the policy element for the head. The hashes match only if the very same bytes stand
// between the tags, so callers must put style and script into the page without adding even a line
// break. A null script means the page has none, and the policy then forbids scripts altogether.
std::string cspHead(const std::string &style, const std::string *script) {
  std::string csp = "default-src 'none'; style-src 'sha256-" + REPORT_sha256Base64(style) + "'; script-src ";
  csp += script ? "'sha256-" + REPORT_sha256Base64(*script) + "'" : std::string("'none'");
  csp += "; base-uri 'none'; form-action 'none'";
  return "<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\">\n";
}

// Appends v as a JSON array: 0, 1, 1, 3 becomes [0,1,1,3], and an empty vector becomes [].
void appendInts(std::string *out, const std::vector<long long> &v) {
  *out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) *out += ',';
    *out += std::to_string(v[i]);
  }
  *out += ']';
}

}  // namespace

// Makes the page in stages: read the text, read the map into members and segments, classify the
// lines, write the JSON, then the HTML around it. An unreadable text or map ends it with false and
// *error set, before anything is written. An unreadable member source does not; the page then
// carries the reason instead.
bool writeHtmlReport(const ReportJob &job, const std::string &htmlPath, std::string *error) {
  std::string why;
  std::string textBytes;
  if (!readWhole(job.textPath, 0, &textBytes, &why)) {
    *error = job.textPath + ": " + why;
    return false;
  }
  // The lines are views into textBytes, which therefore must stay untouched until the data has
  // been written.
  std::vector<std::string_view> lines = splitLines(textBytes);

  std::vector<member> members;
  std::unordered_map<std::string, int> byPath;
  std::vector<segment> segments;
  std::vector<missing> missings;
  long records = 0;
  // Finds the member of a path or adds it, numbering members in the order they first appear. It
  // returns an index rather than a reference because the vector may move its elements when it
  // grows.
  auto memberOf = [&](const std::string &path) {
    auto it = byPath.find(path);
    if (it != byPath.end()) return it->second;
    int index = static_cast<int>(members.size());
    member m;
    m.path = path;
    // A provisional name, replaced once an opening record brings a member name.
    m.name = baseName(path);
    members.push_back(std::move(m));
    byPath.emplace(path, index);
    return index;
  };
  int ok = MAPFILE_read(
      job.mapPath,
      [&](const maprecord &r, bool last) {
        // Counts each record the reader hands over, including those skipped below, because the
        // header of the page gives the number of records in the map.
        ++records;
        // The closing record stands behind the text.
        if (last && r.sourceKind == 0) return true;
        // An opening record without a path is a call whose member was not found. It goes on the
        // list of missing members and gives no segment, since there is no source to point to.
        if (r.sourceKind != 0 && r.name.empty()) {
          missings.push_back({r.memberName, r.sourceKind, r.textLine});
          return true;
        }
        if (r.name.empty()) return true;
        int m = memberOf(r.name);
        // The same member may be opened several times in a job; the first opening record settles
        // its kind, name and catalogued flag. Records of kind 0 are mere positions and carry
        // nothing for these fields.
        if (r.sourceKind != 0 && members[m].kind == 0) {
          members[m].kind = r.sourceKind;
          if (!r.memberName.empty()) members[m].name = r.memberName;
          members[m].catalogued = r.blockKind == kBlockCatalogued;
        }
        if (r.libraryMark == kLibraryMark) members[m].libraryMark = true;
        if (r.textLine < 1 || r.textLine > lines.size()) return true;
        // A record at a column of its line at or before that of earlier records of the line
        // replaces them: nothing was written at their places (an opening record is followed
        // by the position of the same line; a PROC statement without operands leaves a
        // record behind "//" that the next line's record undoes).
        while (!segments.empty() && segments.back().textLine == r.textLine &&
               segments.back().textColumn >= r.textColumn)
          segments.pop_back();
        // As long as records come in text order, the segments of a line have strictly rising
        // columns. With segments at columns 1 and 12, a new record at 12 replaces the second, and
        // one at column 1 replaces both.
        segments.push_back({r.textLine, r.textColumn, m, r.sourceLine, r.sourceColumn});
        return true;
      },
      &why);
  // The reader may fail without giving a reason, so a general message with the path of the map
  // stands in.
  if (!ok) {
    *error = why.empty() ? job.mapPath + ": cannot be read" : why;
    return false;
  }
  // Records come in the order of the text; should one not, its line still finds it.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const segment &a, const segment &b) { return a.textLine < b.textLine; });
  // The stable sort keeps the segments of one line in the order they were read, and the code below
  // takes the first of them as the one the line belongs to.
  const std::vector<segment> &kept = segments;

  std::vector<long long> offsets(lines.size() + 1, 0);
  // Each line starts as written by the expander and keeps that letter unless a segment is found
  // for it. The letters are also the ends of the row classes kg and kr in the style.
  std::string kinds(lines.size(), 'g');
  long copied = 0, rewritten = 0, written = 0;
  {
    size_t k = 0;
    // A single pass over lines and segments together: k moves forward only, which works because
    // the segments are sorted by line.
    for (size_t i = 0; i < lines.size(); ++i) {
      offsets[i] = static_cast<long long>(k);
      size_t from = k;
      while (k < kept.size() && kept[k].textLine == i + 1) ++k;
      if (from == k) {
        ++written;
        continue;
      }
      // A line counts as copied when its first segment starts at column 1 and each of its segments
      // stands at the same column in text and source. Columns 1 to 1 and 20 to 20 make it copied;
      // 1 to 1 and 20 to 17 make it rewritten. The comparison is made in 64 bits, so that a
      // negative source column cannot turn into a large unsigned one.
      bool same = kept[from].textColumn == 1;
      for (size_t j = from; j < k && same; ++j)
        same = static_cast<int64_t>(kept[j].textColumn) == kept[j].sourceColumn;
      kinds[i] = same ? 'c' : 'r';
      ++(same ? copied : rewritten);
      // The line is credited to the member of its first segment alone, even if others supplied
      // parts of it, so the counts in the legend add up to the copied and rewritten lines.
      ++members[kept[from].member].textLines;
    }
    // Closes the range of the last line. For an empty text this is the one entry of the vector.
    offsets[lines.size()] = static_cast<long long>(k);
  }

  // The data of the script.
  std::string data = "{\"t\":[";
  // A rough guess that saves repeated growth; the sources embedded later may well exceed it, and
  // the string then grows as usual.
  data.reserve(textBytes.size() * 2 + kept.size() * 16);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) data += ',';
    data += REPORT_scriptJson(lines[i]);
  }
  data += "],\n\"k\":\"" + kinds + "\",\n\"o\":";
  appendInts(&data, offsets);
  data += ",\n\"s\":[";
  // Written flat, four numbers to a segment, and without the text line, which the offsets already
  // give.
  for (size_t i = 0; i < kept.size(); ++i) {
    const segment &s = kept[i];
    if (i) data += ',';
    data += std::to_string(s.textColumn) + ',' + std::to_string(s.member) + ',' +
            std::to_string(s.sourceLine) + ',' + std::to_string(s.sourceColumn);
  }
  data += "],\n\"m\":[";
  for (size_t i = 0; i < members.size(); ++i) {
    const member &m = members[i];
    if (i) data += ",\n";
    data += "{\"n\":" + REPORT_scriptJson(m.name) + ",\"p\":" + REPORT_scriptJson(m.path) +
            ",\"k\":" + REPORT_scriptJson(kindText(m.kind, m.catalogued)) +
            ",\"l\":" + (m.libraryMark ? "true" : "false");
    std::string source, reason;
    // Failure here is not an error of the report. The source becomes null with the reason beside
    // it, and the script shows that reason. An empty source file is different: it gives an empty
    // array, which the script treats as a source with no lines.
    if (readWhole(m.path, kSourceMax, &source, &reason)) {
      data += ",\"src\":[";
      std::vector<std::string_view> src = splitLines(source);
      for (size_t j = 0; j < src.size(); ++j) {
        if (j) data += ',';
        data += REPORT_scriptJson(src[j]);
      }
      data += "]}";
    } else {
      data += ",\"src\":null,\"e\":" + REPORT_scriptJson(reason) + "}";
    }
  }
  data += "],\n\"x\":[";
  for (size_t i = 0; i < missings.size(); ++i) {
    const missing &x = missings[i];
    if (i) data += ',';
    data += "{\"n\":" + REPORT_scriptJson(x.name) + ",\"k\":" +
            REPORT_scriptJson(x.kind == kMapKindProc ? "procedure" : "INCLUDE member") +
            ",\"l\":" + std::to_string(x.textLine) + "}";
  }
  data += "]}";

  // The style: the fixed part and one colour per member.
  std::string style = kStyle;
  // The colours have to be rules in the hashed style, because the policy would block style
  // attributes written in the HTML. Member 0 gets the class c0 with hsl(0,65%,36%). They are added
  // before cspHead is called, as the hash must cover them.
  for (size_t i = 0; i < members.size(); ++i)
    style += ".c" + std::to_string(i) + "{--c:" + colour(i) + "}\n";
  std::string script = kScript;

  // The page is named after the job, or after the text file when no job path is given.
  std::string title = job.jobPath.empty() ? baseName(job.textPath) : baseName(job.jobPath);
  std::string h;
  h.reserve(data.size() + style.size() + script.size() + 8192);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Must come before the style and script elements, since a policy given in a meta element does
  // not apply to what stands ahead of it.
  h += cspHead(style, &script);
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<meta name=\"generator\" content=\"prejcl\">\n";
  h += "<title>" + REPORT_html(title) + " \xE2\x80\x93 expanded job</title>\n";
  h += "<style>" + style + "</style>\n</head>\n<body>\n<header>\n";
  h += "<h1>" + REPORT_html(title) + "</h1>\n";
  // The names are for display; when none is given, the path that was read is shown.
  const std::string &textName = job.textName.empty() ? job.textPath : job.textName;
  const std::string &mapName = job.mapName.empty() ? job.mapPath : job.mapName;
  h += "<span class=\"files\">job " + REPORT_html(job.jobPath) + " \xC2\xB7 text " +
       REPORT_html(textName) + " \xC2\xB7 line map " + REPORT_html(mapName) + "</span>\n";
  h += "<span class=\"stats\">" + std::to_string(lines.size()) + " lines (" + std::to_string(copied) +
       " copied, " + std::to_string(rewritten) + " rewritten, " + std::to_string(written) +
       " written by the expander) \xC2\xB7 " + std::to_string(records) + " map records \xC2\xB7 " +
       std::to_string(members.size()) + " members</span>\n";
  // The upper limit is at least 1, so that an empty text does not yield a field whose maximum lies
  // below its minimum.
  h += "<label>Go to line <input id=\"goto\" type=\"number\" min=\"1\" max=\"" +
       std::to_string(std::max<size_t>(lines.size(), 1)) + "\"></label>\n</header>\n";
  h += "<section class=\"top\">\n";
  // The box is left out entirely when there is nothing to warn of; either list alone is enough to
  // bring it up.
  if (!job.warnings.empty() || !missings.empty()) {
    h += "<div class=\"warn\" id=\"warnings\">\n";
    if (!missings.empty()) {
      h += "<strong>" + std::to_string(missings.size()) +
           (missings.size() == 1 ? " member" : " members") + " not found</strong>\n<ul>\n";
      for (const missing &x : missings) {
        // The data-line attribute is what the script looks for to make the link jump to the line;
        // the link has no address of its own.
        h += "<li>" + std::string(x.kind == kMapKindProc ? "procedure " : "INCLUDE member ") +
             "<strong>" + REPORT_html(x.name) + "</strong>, called at <a data-line=\"" +
             std::to_string(x.textLine) + "\">text line " + std::to_string(x.textLine) + "</a></li>\n";
      }
      h += "</ul>\n";
    }
    if (!job.warnings.empty()) {
      h += "<strong>Warnings of the run</strong>\n<ul>\n";
      for (const std::string &w : job.warnings) h += "<li>" + REPORT_html(w) + "</li>\n";
      h += "</ul>\n";
    }
    h += "</div>\n";
  }
  h += "<h2>Members</h2>\n<table class=\"legend\">\n<tr><th></th><th>Member</th><th>Kind</th>"
       "<th>Lines in the text</th><th>Path</th><th></th></tr>\n";
  for (size_t i = 0; i < members.size(); ++i) {
    const member &m = members[i];
    // The row number in data-m is the member's index, with which the script finds the entry in m
    // when the row is clicked. The class of the same number colours the swatch.
    h += "<tr data-m=\"" + std::to_string(i) + "\"><td><span class=\"sw c" + std::to_string(i) +
         "\"></span></td><td>" + REPORT_html(m.name) + "</td><td>" + kindText(m.kind, m.catalogued) +
         "</td><td>" + std::to_string(m.textLines) + "</td><td class=\"path\">" + REPORT_html(m.path) +
         "</td><td>" + (m.libraryMark ? "<span class=\"mark\">JCLLIB library</span>" : "") +
         "</td></tr>\n";
  }
  h += "</table>\n<p class=\"key\"><span>Each line is labelled with the member and line it came from.</span>"
       "<span>\xE2\x9C\x8E rewritten by the expander</span><span>underlined: taken from another member</span><span><em>expander</em>: written by the expander, "
       "from no member</span><span>Click a line to see its source.</span></p>\n</section>\n";
  // The ids text, info and source are looked up by the script and must keep these names. The
  // tabindex lets the text list take the focus, without which the arrow keys would not reach its
  // key handler.
  h += "<main>\n<div id=\"text\" class=\"list\" tabindex=\"0\"></div>\n"
       "<aside><div id=\"info\"><p class=\"hint\">Click a line of the text to see the member it came "
       "from.</p></div><div id=\"source\" class=\"list\"></div></aside>\n</main>\n";
  // Holds data and not code, so the browser does not run it and it needs no hash in the policy.
  // Every string taken from the job went through REPORT_scriptJson, so none can close the element
  // early.
  h += "<script type=\"application/json\" id=\"prejcl-data\">" + data + "</script>\n";
  // Stands at the end of the body because it runs as soon as it is parsed and expects the data
  // block and the lists to be there already.
  h += "<script>" + script + "</script>\n</body>\n</html>\n";
  return writeAtomic(htmlPath, h, error);
}

// Writes the table of jobs, a row for each entry in the order given. It has no script, so
// everything is plain HTML and the links lead to the pages of the single jobs. An empty vector
// still gives a valid page, with "0 jobs" and just the heading row.
bool writeHtmlIndex(const std::vector<IndexRow> &rows, const std::string &htmlPath,
                    std::string *error) {
  std::string style = R"CSS(
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;color:#1d232a;background:#f6f7f9;margin:0}
header{padding:10px 16px;background:#24323f;color:#f2f5f8}
header h1{font-size:18px;margin:0}
header p{margin:2px 0 0;font-size:13px;color:#cdd7e1}
table{border-collapse:collapse;margin:12px 16px;background:#fff;font-size:13.5px}
th,td{padding:4px 12px;border-bottom:1px solid #e1e5ea;text-align:left}
th{background:#eef1f4;color:#44515d}
td.n{text-align:right;font-variant-numeric:tabular-nums}
tr.failed td{background:#fdecec}
tr.missing td.miss{color:#a04800;font-weight:600}
.bad{color:#b00020;font-weight:600}
)CSS";
  long failed = 0, withMissing = 0;
  // The two counts are independent: a job that failed and also lacks members adds to both.
  for (const IndexRow &r : rows) {
    if (r.result != 0) ++failed;
    if (r.missing > 0) ++withMissing;
  }
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += cspHead(style, nullptr);
  h += "<meta name=\"generator\" content=\"prejcl\">\n<title>Expanded jobs</title>\n";
  h += "<style>" + style + "</style>\n</head>\n<body>\n<header><h1>Expanded jobs</h1>\n<p>";
  h += std::to_string(rows.size()) + (rows.size() == 1 ? " job" : " jobs") + ", " +
       std::to_string(failed) + " failed, " + std::to_string(withMissing) +
       " with members not found</p></header>\n";
  h += "<table>\n<tr><th>Job</th><th>Result</th><th>Text lines</th><th>Map records</th>"
       "<th>Members not found</th></tr>\n";
  for (const IndexRow &r : rows) {
    // Failure takes precedence in the marking. Result 0 with 2 missing members gives "missing";
    // result 8 with 2 missing gives "failed", and the number of missing members still shows in its
    // column.
    std::string cls = r.result != 0 ? "failed" : r.missing > 0 ? "missing" : "";
    h += cls.empty() ? "<tr>" : "<tr class=\"" + cls + "\">";
    std::string name = REPORT_html(r.jobName);
    h += "<td>";
    // A job without a report has an empty link and is shown by name alone. The link is escaped
    // like the name, since it stands in a quoted attribute.
    h += r.reportHref.empty() ? name : "<a href=\"" + REPORT_html(r.reportHref) + "\">" + name + "</a>";
    h += "</td><td>";
    h += r.result == 0 ? std::string("done")
                       : "<span class=\"bad\">failed (exit " + std::to_string(r.result) + ")</span>";
    h += "</td><td class=\"n\">" + std::to_string(r.textLines) + "</td><td class=\"n\">" +
         std::to_string(r.mapRecords) + "</td><td class=\"n miss\">" + std::to_string(r.missing) +
         "</td></tr>\n";
  }
  h += "</table>\n</body>\n</html>\n";
  return writeAtomic(htmlPath, h, error);
}
