// The line map streamed while the run goes has the bytes of the map held whole and written at
// the end, over every job of the corpus beside the repository: each job is run with a buffer
// of one record (every record written as it comes, every late library mark patched in the
// file) and with a buffer that never fills (the map written at once), by the usual rules and
// by the system's rules (whose line assembler moves the records of a line it continues).
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "prejcl/output/output.h"
#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::fileExists;
using testutil::readFile;
using testutil::TempDir;

struct corpusjob {
  std::string path;
  std::vector<std::string> libs;  // the job's own directory first
  std::string base;               // a DSNDIR.MAP for its JCLLIB libraries; empty: none
};

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The member names a directory holds (the file names before any ".", in upper case).
std::set<std::string> membersIn(const std::string &dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    names.insert(upper(name.substr(0, name.find('.'))));
  }
  return names;
}

// The libraries a job's JCLLIB statements name, and the procedures and INCLUDE members it
// names, roughly: enough to give the libraries the directory that holds most of those.
void jobNames(const std::string &text, std::vector<std::string> *libraries, std::set<std::string> *members) {
  static const std::regex order(R"(JCLLIB\s+ORDER=\(?([A-Z0-9$#@.,'&]+))", std::regex::icase);
  static const std::regex call(R"(\s(?:EXEC\s+(?:PROC=)?|INCLUDE\s+MEMBER=)([A-Z0-9$#@]+))", std::regex::icase);
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.rfind("//", 0) != 0 || line.rfind("//*", 0) == 0) continue;
    if (std::regex_search(line, m, order)) {
      std::stringstream list(m[1].str());
      std::string name;
      while (std::getline(list, name, ','))
        if (std::string n = upper(std::regex_replace(name, std::regex("[']"), "")); !n.empty()) libraries->push_back(n);
    }
    if (std::regex_search(line, m, call) && upper(m[1].str()) != "PGM") members->insert(upper(m[1].str()));
  }
}

std::vector<corpusjob> corpusJobs(const std::string &corpus) {
  std::map<std::string, std::set<std::string>> libs;      // source -> member directories
  std::vector<std::pair<std::string, std::string>> jobs;  // path, source
  std::istringstream manifest(readFile(corpus + "/MANIFEST.tsv"));
  std::string line;
  std::getline(manifest, line);
  while (std::getline(manifest, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = line.substr(0, tab);
    std::string role = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    std::string source = path.substr(0, path.find('/'));
    if (role == "job") jobs.emplace_back(corpus + "/" + path, source);
    if (role == "proc" || role == "include") libs[source].insert(fs::path(corpus + "/" + path).parent_path().string());
  }
  std::map<std::string, std::set<std::string>> contents;
  for (const auto &[source, dirs] : libs)
    for (const std::string &d : dirs) contents[d] = membersIn(d);
  std::vector<corpusjob> out;
  for (const auto &[path, source] : jobs) {
    corpusjob j{path, {fs::path(path).parent_path().string()}, ""};
    for (const std::string &d : libs[source])
      if (d != j.libs[0]) j.libs.push_back(d);
    std::vector<std::string> libraries;
    std::set<std::string> members;
    jobNames(readFile(path), &libraries, &members);
    std::string holding;
    size_t most = 0;
    for (const std::string &d : libs[source]) {
      size_t n = 0;
      for (const std::string &m : members) n += contents[d].count(m);
      if (n > most) most = n, holding = d;
    }
    if (!libraries.empty() && !holding.empty()) {
      std::string map = "[DSNMAP]\n";
      for (const std::string &l : libraries) map += l + "=" + holding + "\n";
      j.base = map;  // written by the test into a base directory of the job's own
    }
    out.push_back(j);
  }
  return out;
}

struct outputs {
  int32_t result = -1;
  std::string text, map;
};

outputs expand(const corpusjob &job, const TempDir &dir, long buffer, long systemRules) {
  dbview *view = DBVIEW_new();
  for (const std::string &lib : job.libs) DBVIEW_addSearchDir(view, lib.c_str());
  if (!job.base.empty()) {
    dir.write("base/DSNDIR.MAP", job.base);
    DBVIEW_setBaseDir(view, (dir / "base").c_str());
  }
  DBVIEW_setSetting(view, 1, kSettingSystemRules, systemRules);
  std::string text = dir / "out.jcl", map = dir / "out.map";
  PREJCL_setMapBuffer(buffer);
  outputs o;
  o.result = PREJCL_JCL(view, 1, job.path.c_str(), text.c_str(), map.c_str());
  PREJCL_setMapBuffer(0);
  DBVIEW_free(view);
  if (fileExists(text)) o.text = readFile(text);
  if (fileExists(map)) o.map = readFile(map);
  return o;
}

TEST(StreamedMap, CorpusMapsAreTheBytesOfTheMapWrittenAtOnce) {
  const char *named = std::getenv("PREJCL_CORPUS");
  std::string corpus = named && *named ? named : std::string(PREJCL_SOURCE_DIR) + "/../shared/corpus";
  if (!fileExists(corpus + "/MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << corpus;
  corpus = fs::canonical(corpus).string();
  std::vector<corpusjob> jobs = corpusJobs(corpus);
  ASSERT_GT(jobs.size(), 100u);
  TempDir dir;
  size_t compared = 0, marked = 0;
  for (const corpusjob &job : jobs) {
    for (long systemRules : {0L, 1L}) {
      SCOPED_TRACE(job.path + (systemRules != 0 ? " (system rules)" : ""));
      outputs once = expand(job, dir, LONG_MAX, systemRules);
      outputs streamed = expand(job, dir, 1, systemRules);
      ASSERT_EQ(streamed.result, once.result);
      if (once.result != 1) continue;
      EXPECT_TRUE(streamed.text == once.text) << "the text differs";
      ASSERT_EQ(streamed.map.size(), once.map.size());
      EXPECT_TRUE(streamed.map == once.map) << "the line map differs";
      ++compared;
      std::vector<linemaprec> map = testutil::readMap(dir / "out.map");
      if (std::any_of(map.begin(), map.end(), [](const linemaprec &r) { return r.libraryMark == kLibraryMark; }))
        ++marked;
    }
  }
  // The comparison covers whole runs, and runs whose records carry library marks.
  EXPECT_GT(compared, jobs.size());
  EXPECT_GT(marked, 0u);
}


// Statements that the system's rules continue over several lines, their records moved with
// the text, and a procedure called from a library: streamed with buffers of every size from
// one record up, the map is the one written at once.
TEST(StreamedMap, ContinuedStatementsAtEveryBufferSize) {
  std::string job = "//J JOB 1\n//  SET A=AAAAAAAAAAAAAAAAAAAA,B=BBBBBBBBBBBBBBBBBBBB\n";
  for (int i = 0; i < 6; ++i)
    job += "//S" + std::to_string(i) + " EXEC PGM=P,PARM='&A.&B.&A.&B.&A.&B.'\n//D DD DSN=&A..&B..X" +
           std::to_string(i) + ",DISP=SHR\n//C EXEC LIBPROC,V=&A\n";
  testutil::Job j;
  j.files["JOB.jcl"] = job;
  j.files["lib/LIBPROC.jcl"] = "//LIBPROC PROC V=\n//P EXEC PGM=Q,PARM='&V.&V.&V.&V.&V.'\n//  PEND\n";
  j.libs = {"lib"};
  for (long systemRules : {0L, 1L}) {
    j.settings[kSettingSystemRules] = systemRules;
    PREJCL_setMapBuffer(LONG_MAX);
    TempDir onceDir;
    testutil::RunResult once = testutil::runJob(onceDir, j);
    ASSERT_EQ(once.result, 1);
    std::string onceMap = readFile(onceDir / "out.map");
    for (long buffer : {1L, 2L, 3L, 5L, 8L, 13L}) {
      SCOPED_TRACE("buffer " + std::to_string(buffer) + (systemRules != 0 ? ", system rules" : ""));
      PREJCL_setMapBuffer(buffer);
      TempDir dir;
      testutil::RunResult streamed = testutil::runJob(dir, j);
      ASSERT_EQ(streamed.result, 1);
      EXPECT_EQ(streamed.text, once.text);
      EXPECT_EQ(testutil::dumpMap(streamed.map, dir.path()), testutil::dumpMap(once.map, onceDir.path()));
    }
    PREJCL_setMapBuffer(0);
  }
}

}  // namespace
