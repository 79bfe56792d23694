// The HTML viewer: texts of members and paths escaped for HTML and for the script data,
// the page loading nothing and admitting only its own style and script, the origin and
// sort of every line, the members and warnings, the index page of a batch, and files
// written whole or not at all.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "report.h"
#include "testutil.h"

namespace {

using testutil::TempDir;

size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The text between the first `open` after `from` and the `close` after it.
std::string between(const std::string &page, const std::string &open, const std::string &close,
                    size_t from = 0) {
  size_t a = page.find(open, from);
  if (a == std::string::npos) return "";
  a += open.size();
  size_t b = page.find(close, a);
  return b == std::string::npos ? "" : page.substr(a, b - a);
}

std::vector<std::string> dirEntries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(ReportPieces, HtmlEscapesMarkupAndKeepsTheBytesReadable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"&lt;", "&amp;lt;"},
      {"a\"b'c", "a&quot;b&#39;c"},
      {"DSN=A.B,DISP=SHR", "DSN=A.B,DISP=SHR"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},        // UTF-8 kept
      {"caf\xE9", "caf\xC3\xA9"},            // a byte of no UTF-8 character: its character
      {"\xE2\x80", "\xC3\xA2\xC2\x80"},      // a cut sequence likewise
      {"a\x01" "b\tc", "a\xEF\xBF\xBD" "b\tc"},  // control bytes shown, tab kept
  };
  for (const auto &c : cases) EXPECT_EQ(REPORT_html(c.in), c.out) << c.in;
}

TEST(ReportPieces, ScriptDataCannotEndTheScriptElement) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"</script><script>x()", "\"\\u003c/script\\u003e\\u003cscript\\u003ex()\""},
      {"<!-- a", "\"\\u003c!-- a\""},
      {"&lt;", "\"\\u0026lt;\""},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "\"a\\u2028b\\u2029\""},
      {"q\"\\", "\"q\\\"\\\\\""},
      {"\xE9", "\"\\u00E9\""},
  };
  for (const auto &c : cases) EXPECT_EQ(REPORT_scriptJson(c.in), c.out) << c.in;
}

TEST(ReportPieces, Sha256OfKnownTexts) {
  struct Case {
    std::string in, base64;
  } cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
  };
  for (const auto &c : cases) EXPECT_EQ(REPORT_sha256Base64(c.in), c.base64) << c.in;
}

// A job with a catalogued procedure from a JCLLIB library, an INCLUDE member, a procedure
// and an INCLUDE member that are not found, and members whose texts hold markup.
struct ReportRun {
  TempDir dir;
  testutil::RunResult run;
  std::string page;
  std::string error;
  bool ok = false;

  explicit ReportRun(std::vector<std::string> warnings = {}) {
    testutil::Job job;
    job.files = {
        {"base/DSNDIR.MAP", "[DSNMAP]\nMY.PROCLIB=procs\n"},
        {"base/procs/MYPROC.jcl",
         "//MYPROC PROC\n//* <script>alert('proc')</script> &lt;\n//STEP1 EXEC PGM=P1\n// PEND\n"},
        {"inc/INC1.jcl", "//* </script><!-- INCLUDED\n//INCDD DD DUMMY\n"},
        {"JOB.jcl",
         "//J JOB\n//LIBS JCLLIB ORDER=(MY.PROCLIB)\n//S1 EXEC MYPROC\n//S2 EXEC PGM=B\n"
         "// INCLUDE MEMBER=INC1\n//S3 EXEC NOPROC\n// INCLUDE MEMBER=NOINC\n"},
    };
    job.libs = {"inc"};
    job.base = "base";
    run = testutil::runJob(dir, job);
    ReportJob rj;
    rj.jobPath = dir / "JOB.jcl";
    rj.textPath = dir / "out.jcl";
    rj.mapPath = dir / "out.map";
    rj.warnings = std::move(warnings);
    ok = writeHtmlReport(rj, dir / "report.html", &error);
    if (ok) page = testutil::readFile(dir / "report.html");
  }
};

TEST(ReportPage, LoadsNothingAndAdmitsOnlyItsOwnStyleAndScript) {
  ReportRun r;
  ASSERT_EQ(r.run.result, 1);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string &p = r.page;
  // One data block and one script; the members' "<script>" and "</script>" are data.
  EXPECT_EQ(count(p, "<script"), 2u);
  EXPECT_EQ(count(p, "</script"), 2u);
  EXPECT_EQ(count(p, "<!--"), 0u);
  EXPECT_EQ(count(p, "<style"), 1u);
  for (const char *outside : {"http:", "https:", "<link", " src=", "<img", "<iframe", "@import", "url("})
    EXPECT_EQ(p.find(outside), std::string::npos) << outside;
  std::string csp = between(p, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  ASSERT_NE(csp, "");
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
  std::string style = between(p, "<style>", "</style>");
  std::string script = between(p, "<script>", "</script>");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  EXPECT_NE(csp.find("style-src 'sha256-" + REPORT_sha256Base64(style) + "'"), std::string::npos);
  EXPECT_NE(csp.find("script-src 'sha256-" + REPORT_sha256Base64(script) + "'"), std::string::npos);
  // No markup attribute that the policy would refuse.
  EXPECT_EQ(p.find(" style=\""), std::string::npos);
  EXPECT_EQ(p.find(" onclick="), std::string::npos);
}

TEST(ReportPage, MemberTextsAreEmbeddedEscaped) {
  ReportRun r;
  ASSERT_TRUE(r.ok) << r.error;
  std::string data = between(r.page, "<script type=\"application/json\" id=\"prejcl-data\">", "</script>");
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_NE(data.find("\\u003cscript\\u003ealert('proc')\\u003c/script\\u003e \\u0026lt;"), std::string::npos);
  EXPECT_NE(data.find("\\u003c/script\\u003e\\u003c!-- INCLUDED"), std::string::npos);
  // The expanded text holds the procedure's comment line too, escaped the same way.
  EXPECT_GE(count(data, "alert('proc')"), 2u);
}

// The members' lines are shown as the reader read them: a carriage return alone ends a line.
TEST(ReportPage, MemberLinesEndAsTheReaderEndsThem) {
  TempDir dir;
  testutil::Job job;
  job.files = {{"JOB.jcl", "//J JOB 1\r//* A\r\n//S EXEC PGM=X\r\r"}};
  testutil::RunResult run = testutil::runJob(dir, job);
  ASSERT_EQ(run.result, 1);
  ReportJob rj;
  rj.jobPath = dir / "JOB.jcl";
  rj.textPath = dir / "out.jcl";
  rj.mapPath = dir / "out.map";
  std::string error;
  ASSERT_TRUE(writeHtmlReport(rj, dir / "report.html", &error)) << error;
  std::string page = testutil::readFile(dir / "report.html");
  EXPECT_NE(page.find("\"src\":[\"//J JOB 1\",\"//* A\",\"//S EXEC PGM=X\",\"\"]"), std::string::npos) << page;
}

TEST(ReportPage, LegendWarningsAndTheSortOfEveryLine) {
  ReportRun r({"JOB.jcl:6: warning: procedure NOPROC <b>not</b> found"});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string &p = r.page;
  // The legend: every member with its kind, the procedure marked as from a JCLLIB library.
  std::string legend = between(p, "<table class=\"legend\">", "</table>");
  EXPECT_NE(legend.find("<td>JOB.jcl</td><td>job</td>"), std::string::npos) << legend;
  EXPECT_NE(legend.find("<td>MYPROC</td><td>catalogued procedure</td>"), std::string::npos) << legend;
  EXPECT_NE(legend.find("<td>INC1</td><td>INCLUDE member</td>"), std::string::npos) << legend;
  EXPECT_EQ(count(legend, "JCLLIB library"), 1u);
  size_t mark = legend.find("JCLLIB library");
  EXPECT_NE(legend.rfind("MYPROC", mark), std::string::npos);
  // The members not found, with the text line that calls them, and the run's warnings escaped.
  std::string warnings = between(p, "<div class=\"warn\" id=\"warnings\">", "</div>");
  EXPECT_NE(warnings.find("2 members not found"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("procedure <strong>NOPROC</strong>"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("INCLUDE member <strong>NOINC</strong>"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("NOPROC &lt;b&gt;not&lt;/b&gt; found"), std::string::npos) << warnings;

  // The sort of each text line: c copied, r rewritten, g written by the expander.
  std::vector<std::string> text;
  for (size_t a = 0, b; (b = r.run.plainText.find('\n', a)) != std::string::npos; a = b + 1)
    text.push_back(r.run.plainText.substr(a, b - a));
  std::string kinds = between(p, "\"k\":\"", "\"");
  ASSERT_EQ(kinds.size(), text.size()) << r.run.plainText;
  for (size_t i = 0; i < text.size(); ++i) {
    char want = 'c';
    if (text[i].rfind("//%%", 0) == 0 || text[i].rfind("//INCDD    DD   ", 0) == 0) want = 'r';
    if (text[i] == "//") want = 'g';
    EXPECT_EQ(kinds[i], want) << "line " << i + 1 << ": " << text[i];
  }
}

TEST(ReportPage, FailuresNameTheFileAndLeaveNothingHalfWritten) {
  ReportRun r;
  ASSERT_TRUE(r.ok) << r.error;
  ReportJob job{r.dir / "JOB.jcl", r.dir / "out.jcl", r.dir / "out.map", {}};
  struct Case {
    std::string what;
    ReportJob job;
    std::string html;
    std::string message;  // in the error
  } cases[] = {
      {"text missing", {job.jobPath, r.dir / "none.jcl", job.mapPath, {}}, r.dir / "a.html",
       r.dir / "none.jcl: no such file"},
      {"map missing", {job.jobPath, job.textPath, r.dir / "none.map", {}}, r.dir / "a.html",
       r.dir / "none.map: no such file"},
      {"map no map", {job.jobPath, job.textPath, r.dir / "JOB.jcl", {}}, r.dir / "a.html",
       "not a line map"},
      {"report is a directory", job, r.dir / "base", "cannot write " + r.dir / "base" + ": is a directory"},
      {"no such directory", job, r.dir / "none/a.html", "cannot write " + r.dir / "none/a.html"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(writeHtmlReport(c.job, c.html, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(testutil::fileExists(r.dir / "a.html")) << c.what;
  }
  // A report written again replaces the old one whole, and no temporary file stays behind.
  std::string error;
  ASSERT_TRUE(writeHtmlReport(job, r.dir / "report.html", &error)) << error;
  EXPECT_EQ(testutil::readFile(r.dir / "report.html"), r.page);
  for (const std::string &name : dirEntries(r.dir.path())) EXPECT_NE(name[0], '.') << name;
}

TEST(ReportIndex, OneRowPerJobEscapedWithItsResult) {
  TempDir dir;
  std::vector<IndexRow> rows = {
      {"PAYROLL", "PAYROLL.html", 0, 65, 82, 0},
      {"<b>&BAD", "x\"y.html", 1, 0, 0, 0},
      {"MISSING", "MISSING.html", 0, 10, 12, 2},
  };
  std::string error;
  ASSERT_TRUE(writeHtmlIndex(rows, dir / "index.html", &error)) << error;
  std::string p = testutil::readFile(dir / "index.html");
  EXPECT_NE(p.find("3 jobs, 1 failed, 1 with members not found"), std::string::npos) << p;
  EXPECT_NE(p.find("<a href=\"PAYROLL.html\">PAYROLL</a></td><td>done</td><td class=\"n\">65</td>"
                   "<td class=\"n\">82</td>"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("<tr class=\"failed\"><td><a href=\"x&quot;y.html\">&lt;b&gt;&amp;BAD</a>"), std::string::npos) << p;
  EXPECT_NE(p.find("failed (exit 1)"), std::string::npos);
  EXPECT_NE(p.find("<tr class=\"missing\">"), std::string::npos);
  EXPECT_EQ(count(p, "<tr"), 4u);
  std::string csp = between(p, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  EXPECT_NE(csp.find("script-src 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'sha256-" + REPORT_sha256Base64(between(p, "<style>", "</style>")) + "'"),
            std::string::npos);
  EXPECT_FALSE(writeHtmlIndex(rows, dir / "none/index.html", &error));
  EXPECT_NE(error.find(dir / "none/index.html"), std::string::npos) << error;
}

}  // namespace
