// The line-map file as the command line reads it: 256-byte little-endian records without
// header, decoded field by field from their offsets, and printed as text or JSON.
#ifndef PREJCL_TOOLS_MAPFILE_H
#define PREJCL_TOOLS_MAPFILE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "prejcl/prejcl.h"

// Layout of one record: offsets and widths of its fields, from the library's record.
constexpr size_t kMapRecordSize = sizeof(prejcl_maprecord);
constexpr size_t kMapNameOffset = offsetof(prejcl_maprecord, name);
constexpr size_t kMapNameWidth = PREJCL_MAP_NAME_SIZE;
constexpr size_t kMapSourceColumnOffset = offsetof(prejcl_maprecord, sourceColumn);
constexpr size_t kMapSourceLineOffset = offsetof(prejcl_maprecord, sourceLine);
constexpr size_t kMapTextColumnOffset = offsetof(prejcl_maprecord, textColumn);
constexpr size_t kMapTextLineOffset = offsetof(prejcl_maprecord, textLine);
constexpr size_t kMapLibraryMarkOffset = offsetof(prejcl_maprecord, libraryMark);
constexpr size_t kMapMemberNameOffset = offsetof(prejcl_maprecord, memberName);
constexpr size_t kMapMemberNameWidth = PREJCL_MAP_MEMBER_SIZE;
constexpr size_t kMapSourceKindOffset = offsetof(prejcl_maprecord, sourceKind);
constexpr size_t kMapBlockKindOffset = offsetof(prejcl_maprecord, blockKind);

// Source kinds of the host.
constexpr uint16_t kMapKindJob = PREJCL_KIND_JOB;
constexpr uint16_t kMapKindInclude = PREJCL_KIND_INCLUDE;
constexpr uint16_t kMapKindProc = PREJCL_KIND_PROC;

// One decoded record.  The texts hold the field's bytes up to its first zero byte (the
// whole field when it has none).
struct maprecord {
  std::string name;
  int32_t sourceColumn = 0;
  int32_t sourceLine = 0;
  uint32_t textColumn = 0;
  uint32_t textLine = 0;  // of the record before
  std::string jobName;    // of the first record
  uint32_t libraryMark = 0;
  std::string memberName;
  uint16_t sourceKind = 0;
  uint16_t blockKind = 0;
};

void MAPFILE_decode(const unsigned char *bytes, maprecord *out);

// The sort of a record: "open" when it carries a source kind, "close" for the last record
// of the file (the top member's closing record), "position" for all others.
const char *MAPFILE_sort(const maprecord &record, bool last);

// The name the public header gives a source kind ("job", "include", "procedure"); null for
// any other code.
const char *MAPFILE_sourceKindName(uint16_t kind);

// One line of readable text (without line end), and one JSON object (beside each kind code
// its name, or null: libraryMarkName, sourceKindName, blockKindName).
std::string MAPFILE_textLine(const maprecord &record, const char *sort);
std::string MAPFILE_jsonObject(const maprecord &record, const char *sort);

// Texts of the map as they may be shown: JSON string literal (control bytes and bytes that
// are not UTF-8 as \u00XX), and a shell-like word (quoted with \xNN escapes when needed).
std::string MAPFILE_jsonString(std::string_view bytes);
std::string MAPFILE_word(std::string_view bytes);

// Length of the well-formed UTF-8 sequence at s[i] (2 to 4), or 0 when there is none.
size_t MAPFILE_utf8Length(std::string_view s, size_t i);

// The check of a line map, record by record: the fields hold only values a run writes
// (source and block kinds, library marks, terminated texts, zero reserved bytes), the text
// positions never go back, the first record opens the job member and the last one closes
// it; with the text's line lengths (textGiven), every text position lies in the text and
// the closing record one line past it.
struct mapcheck {
  size_t records = 0;
  uint32_t textLine = 0;  // of the record before
  std::string jobName;    // of the first record
  bool textGiven = false;
  // Without the line ends; the last one is what follows the last line end.
  std::vector<size_t> lineLengths;
};
// Empty when the record (256 bytes) passes; otherwise the reason, naming the record.
std::string MAPFILE_checkRecord(mapcheck *check, const unsigned char *bytes, bool last);

// Standard input is read as a line map up to this many bytes.
constexpr unsigned long long kMapStdinMax = 64ull << 20;

// Reads the map file at path ("-": standard input) and calls visit(record, last) for each
// record in order; with check, each record is checked first.  Result 1; 0 with a one-line
// reason in *error (without the "prejcl: " prefix) when the file cannot be read, is no
// regular file, or is no line map (size not a multiple of 256, or a record that fails the
// check), or when visit returns false (then *error is left empty).
int MAPFILE_read(const std::string &path,
                 const std::function<bool(const maprecord &, bool)> &visit, std::string *error,
                 mapcheck *check = nullptr);

#endif
