// The HTML viewer of an expanded job: one self-contained page per job (text, line origins,
// source members, warnings) and the index page of a batch.
#ifndef PREJCL_TOOLS_REPORT_H
#define PREJCL_TOOLS_REPORT_H

#include <string>
#include <string_view>
#include <vector>

// One expanded job: the job member, its expanded text and line-map files, and the warnings
// the run told (members not found and the like), shown at the top of the page.
struct ReportJob {
  std::string jobPath;
  std::string textPath;
  std::string mapPath;
  std::vector<std::string> warnings;
  // The names the page shows for the text and the line map when they differ from the files
  // read (a text that went to standard output by way of a temporary file); empty: the paths.
  std::string textName = {};
  std::string mapName = {};
};

// Writes one self-contained HTML page for the job; false and *error on failure.
bool writeHtmlReport(const ReportJob &job, const std::string &htmlPath, std::string *error);

// One job of a batch as its index page shows it: the result is the exit status of the job
// (0 done), the counts those of its expanded text and line map, missing the members not found.
struct IndexRow {
  std::string jobName;
  std::string reportHref;
  int result;
  long textLines;
  long mapRecords;
  long missing;
};

// Writes the index page of a batch: one row per job with its result and a link to its report.
bool writeHtmlIndex(const std::vector<IndexRow> &rows, const std::string &htmlPath,
                    std::string *error);

// Pieces of the pages, shared with the tests.  REPORT_html: text for HTML (markup characters
// as references, bytes that are no UTF-8 as the character of their value).  REPORT_scriptJson:
// a JSON string literal that is safe inside a script element ("<", ">", "&", U+2028 and
// U+2029 escaped).  REPORT_sha256Base64: the SHA-256 digest in base64, as a CSP hash.
std::string REPORT_html(std::string_view text);
std::string REPORT_scriptJson(std::string_view text);
std::string REPORT_sha256Base64(std::string_view data);

#endif
