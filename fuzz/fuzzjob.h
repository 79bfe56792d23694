// A fuzz input turned into a small job tree (job member, two procedure members, an INCLUDE
// member, host settings, DSNDIR.MAP and SYMBOLIC.INI), and the checks every finished run's
// text and line map must pass.  Shared by the fuzz target and the regression tests.
//
// Input layout:
//   byte 0   flags: 1 procedure members without PROC (65146), 2 null statement ends member
//            (65147), 4 national characters (65148 = 1), 8 and 16 the DSNDIR.MAP variant
//            (none, data-set names mapped, USEBASE with a base directory, USEBASE=1 with
//            BASEDIR=NONE), 32 SYMBOLIC.INI present, 64 no default search directories,
//            128 setting 65148 = 2 instead of 1 (no national characters)
//   byte 1   the selected ID (65097)
//   rest     split at the byte 0x01 into at most four parts: the job member, two procedure
//            members and an INCLUDE member; the last part keeps any further 0x01 bytes.
//            The first line of each member part (up to a line feed) is its member name,
//            cut to the name characters A-Z 0-9 @ # $ and 8 of them.
#ifndef PREJCL_FUZZ_FUZZJOB_H
#define PREJCL_FUZZ_FUZZJOB_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "prejcl/prejcl.h"

namespace fuzzjob {

constexpr char kSeparator = '\x01';
constexpr size_t kRecordSize = sizeof(prejcl_maprecord);
constexpr size_t kNameField = PREJCL_MAP_NAME_SIZE;  // member path field of a line-map record
constexpr size_t kMemberNameMax = 8;
constexpr long kSettingSelectId = PREJCL_SETTING_SELECT_ID;
constexpr long kSettingProcWithoutProc = PREJCL_SETTING_PROC_WITHOUT_PROC;
constexpr long kSettingNullEndsMember = PREJCL_SETTING_NULL_ENDS_MEMBER;
constexpr long kSettingNationalChars = PREJCL_SETTING_NATIONAL_CHARS;
constexpr long kSettingSystemRules = PREJCL_SETTING_SYSTEM_RULES;
constexpr uint16_t kKindJob = PREJCL_KIND_JOB;
constexpr size_t kSourceColumnAt = offsetof(prejcl_maprecord, sourceColumn);
constexpr size_t kSourceLineAt = offsetof(prejcl_maprecord, sourceLine);
constexpr size_t kTextColumnAt = offsetof(prejcl_maprecord, textColumn);
constexpr size_t kTextLineAt = offsetof(prejcl_maprecord, textLine);
constexpr size_t kSourceKindAt = offsetof(prejcl_maprecord, sourceKind);

enum : uint8_t {
  kFlagProcWithoutProc = 1,
  kFlagNullEndsMember = 2,
  kFlagNational = 4,
  kFlagMapShift = 3,  // two bits
  kFlagSymbolicIni = 32,
  kFlagNoDefaultSearch = 64,
  kFlagNationalTwo = 128,
};

// The tree of one input, with paths relative to the root directory of the run.
struct Tree {
  std::map<std::string, std::string> files;  // relative path -> content
  std::string job = "JOB.jcl";
  std::vector<std::string> libs;             // default search directories, relative
  std::string base = "base";
  std::map<long, long> settings;
};

inline bool nameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '#' || c == '$';
}

// A member part: the name from its first line (or the fallback), the rest as content.
inline void member(std::string_view part, const char *fallback, std::string *name, std::string *content) {
  size_t eol = part.find('\n');
  std::string_view head = eol == std::string_view::npos ? part : part.substr(0, eol);
  name->clear();
  for (unsigned char c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (nameChar(c) && name->size() < kMemberNameMax) *name += static_cast<char>(c);
  }
  if (name->empty()) *name = fallback;
  *content = eol == std::string_view::npos ? std::string() : std::string(part.substr(eol + 1));
}

// `root` is the absolute root directory of the run (without a trailing separator); the
// profile files name directories below it.
inline Tree decode(const uint8_t *data, size_t size, const std::string &root) {
  Tree t;
  uint8_t flags = size > 0 ? data[0] : 0;
  uint8_t select = size > 1 ? data[1] : 0;
  std::string_view rest;
  if (size > 2) rest = std::string_view(reinterpret_cast<const char *>(data) + 2, size - 2);

  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    size_t at = rest.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  parts.push_back(rest);

  t.files[t.job] = std::string(parts[0]);
  static const char *const kFallback[] = {"PROCA", "PROCB", "INCA"};
  static const char *const kDir[] = {"PROCLIB", "PROCLIB", "INCLIB"};
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string name, content;
    member(parts[i], kFallback[i - 1], &name, &content);
    t.files[std::string(kDir[i - 1]) + "/" + name + ".jcl"] = content;
  }
  // The library directories exist even when no member part names them.
  t.files["PROCLIB/.keep"] = "";
  t.files["INCLIB/.keep"] = "";

  if (!(flags & kFlagNoDefaultSearch)) t.libs = {"PROCLIB", "INCLIB"};
  switch ((flags >> kFlagMapShift) & 3) {
    case 0:
      break;
    case 1:
      t.files["base/DSNDIR.MAP"] = "[DSNMAP]\nFUZZ.PROCLIB=" + root + "/PROCLIB\nFUZZ.INCLIB=" + root +
                                   "/INCLIB\nSYS1.PROCLIB=NONE\nEMPTY.LIB=\n";
      break;
    case 2:
      // Every data-set name maps to base directory, name and separator: PROCLIB and INCLIB
      // name the two library directories, anything else a directory that is not there.
      t.files["base/DSNDIR.MAP"] = "[DSNMAP]\nUSEBASE=1\n[DSNBASE]\nBASEDIR=" + root + "/\n";
      break;
    default:
      t.files["base/DSNDIR.MAP"] = "[DSNMAP]\nUSEBASE=1\n[DSNBASE]\nBASEDIR=NONE\n";
      break;
  }
  if (flags & kFlagSymbolicIni) {
    t.files["base/SYMBOLIC.INI"] = "[Symbolics]\nHLQ=FUZZ\nLIB=PROCLIB\nSELF=&SELF\nLOOP=&LOOP.&LOOP\nQ='A''B'\nLONG=" +
                                   std::string(200, 'L') + "\n";
  } else {
    t.files["base/.keep"] = "";
  }

  t.settings[kSettingSelectId] = select;
  if (flags & kFlagProcWithoutProc) t.settings[kSettingProcWithoutProc] = 1;
  if (flags & kFlagNullEndsMember) t.settings[kSettingNullEndsMember] = 1;
  if (flags & (kFlagNational | kFlagNationalTwo)) t.settings[kSettingNationalChars] = (flags & kFlagNationalTwo) ? 2 : 1;
  return t;
}

// The text a member part contributes to an input (the inverse of `member`).
inline std::string encodeMember(const std::string &name, const std::string &content) {
  return name + "\n" + content;
}

// An input from its parts: flags, selected ID, job member and up to three members.
inline std::string encode(uint8_t flags, uint8_t select, const std::string &job,
                          const std::vector<std::string> &members) {
  std::string out;
  out += static_cast<char>(flags);
  out += static_cast<char>(select);
  out += job;
  for (const auto &m : members) {
    out += kSeparator;
    out += m;
  }
  return out;
}

inline uint32_t u32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t u16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// What a run that returned 1 must have left: the text ends with the final "//" line (unless
// the run ended early), the map is a whole number of records, opens with the job member's
// record and closes with a closing record, its text positions never go back and stay within
// the text, and every member it names is one of the tree's own files.  Empty when all hold,
// else what failed.  `files` are the tree's files relative to `root`, `job` the job member.
inline std::string check(const std::string &root, const std::string &job,
                         const std::map<std::string, std::string> &files, bool nullEndsMember,
                         const std::string &text, const std::string &map) {
  bool finalLine = text.size() >= 4 && text.compare(text.size() - 4, 4, "//\r\n") == 0 &&
                   (text.size() == 4 || text[text.size() - 5] == '\n');
  if (map.size() % kRecordSize != 0) return "line map is not a whole number of records";
  size_t count = map.size() / kRecordSize;
  if (count < 3) return "line map has fewer than three records";
  uint32_t textLines = 0;
  for (char c : text) textLines += c == '\n';

  std::string jobPath = root + "/" + job;
  auto rec = [&](size_t i) { return reinterpret_cast<const unsigned char *>(map.data()) + i * kRecordSize; };
  auto name = [&](const unsigned char *r) {
    return std::string(reinterpret_cast<const char *>(r), strnlen(reinterpret_cast<const char *>(r), kNameField));
  };
  const unsigned char *first = rec(0);
  if (u16(first + kSourceKindAt) != kKindJob || name(first) != jobPath.substr(0, kNameField - 1))
    return "first record is not the job member's opening record";
  const unsigned char *last = rec(count - 1);
  if (u16(last + kSourceKindAt) != 0 || u32(last + kSourceColumnAt) != 1 || u32(last + kTextColumnAt) != 1 || name(last) != name(first))
    return "last record is not the job member's closing record";
  // The closing record stands one line past the position that follows the final line.
  if (u32(last + kTextLineAt) != textLines + 2) return "closing record does not follow the last text line";
  // Only a run that ended early, when the job member ran out inside a procedure call (or a
  // null statement ended it), goes without the final "//" line.
  if (!finalLine) {
    auto it = files.find(job);
    size_t physical = 0;
    if (it != files.end()) {
      for (char c : it->second) physical += c == '\n';
      if (!it->second.empty() && it->second.back() != '\n') ++physical;
    }
    if (!nullEndsMember && u32(last + kSourceLineAt) < physical + 1) return "text does not end with the final // line";
  }

  uint32_t prevLine = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char *r = rec(i);
    if (r[kNameField - 1] != 0) return "record name is not terminated";
    if (r[180 + 63] != 0) return "record member name is not terminated";
    for (int k = 248; k < 256; ++k)
      if (r[k] != 0) return "reserved bytes of a record are not zero";
    uint32_t line = u32(r + kTextLineAt);
    if (line < prevLine) return "text line of a record goes back";
    if (line == 0 || line > textLines + (i + 1 == count ? 2 : 1)) return "text line of a record is outside the text";
    prevLine = line;
    std::string n = name(r);
    if (n.empty()) continue;
    bool known = false;
    for (const auto &[rel, content] : files) {
      bool memberFile = rel == job || (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".jcl") == 0);
      if (memberFile && (root + "/" + rel).substr(0, kNameField - 1) == n) known = true;
    }
    if (!known) return "record names a file that is not a member of the tree: " + n;
  }
  return "";
}

inline std::string check(const std::string &root, const Tree &t, const std::string &text, const std::string &map) {
  auto it = t.settings.find(kSettingNullEndsMember);
  return check(root, t.job, t.files, it != t.settings.end() && it->second != 0, text, map);
}

}  // namespace fuzzjob

#endif
