// The HTML viewer of an expanded job: one self-contained page per job (text, line origins,
// source members, warnings) and the index page of a batch.
#ifndef PREJCL_TOOLS_REPORT_H
#define PREJCL_TOOLS_REPORT_H

#include <string>
#include <vector>

// One expanded job: the job member, its expanded text and line-map files, and the warnings
// the run told (members not found and the like), shown at the top of the page.
struct ReportJob {
  std::string jobPath;
  std::string textPath;
  std::string mapPath;
  std::vector<std::string> warnings;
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

#endif
