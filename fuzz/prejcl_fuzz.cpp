// libFuzzer target: each input becomes a small job tree (fuzzjob.h) in a temporary directory
// made once per process, and two whole runs of PREJCL_JCL expand it, the second with the
// system rules on.  A crash, a sanitizer report, a leak, a hang, a result other than 1 or a
// text or line map that is not whole is a finding.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fuzzjob.h"
#include "prejcl/host/host.h"
#include "prejcl/prejcl.h"

namespace {

namespace fs = std::filesystem;

std::string root;
std::set<std::string> written;  // relative paths of the files the last input wrote

void removeTree() {
  std::error_code ec;
  if (!root.empty()) fs::remove_all(root, ec);
}

// PREJCL_FUZZ_TREE names a directory to run in and keep, for looking at one input's tree,
// text and map after the run:  PREJCL_FUZZ_TREE=/tmp/t build/fuzz/prejcl_fuzz INPUT
void makeRoot() {
  if (const char *keep = getenv("PREJCL_FUZZ_TREE"); keep != nullptr && *keep != '\0') {
    std::error_code ec;
    fs::create_directories(keep, ec);
    root = fs::absolute(keep, ec).string();
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "prejcl-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("prejcl-fuzz: mkdtemp");
    abort();
  }
  root = pattern;
  atexit(removeTree);
}

void put(const std::string &rel, const std::string &content) {
  std::string path = root + "/" + rel;
  fs::create_directories(fs::path(path).parent_path());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror(path.c_str());
    abort();
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      perror(path.c_str());
      abort();
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the tree of this input: files of the last input that this one has not are removed,
// so that a member one input made cannot be found by the next.
void writeTree(const fuzzjob::Tree &t) {
  for (const std::string &rel : written) {
    if (!t.files.count(rel)) unlink((root + "/" + rel).c_str());
  }
  written.clear();
  for (const auto &[rel, content] : t.files) {
    put(rel, content);
    written.insert(rel);
  }
}

// One whole run of the tree as it is; a finding aborts.
void runOnce(const fuzzjob::Tree &t) {
  std::string text = root + "/out.jcl", map = root + "/out.map";
  unlink(text.c_str());
  unlink(map.c_str());

  dbview *view = DBVIEW_new();
  for (const std::string &lib : t.libs) DBVIEW_addSearchDir(view, (root + "/" + lib).c_str());
  DBVIEW_setBaseDir(view, (root + "/" + t.base).c_str());
  for (const auto &[id, value] : t.settings) DBVIEW_setSetting(view, 1, id, value);
  int32_t result = PREJCL_JCL(view, 1, (root + "/" + t.job).c_str(), text.c_str(), map.c_str());
  DBVIEW_free(view);

  if (result != 1) {
    fprintf(stderr, "prejcl-fuzz: the run gave %d for a job member that exists\n", result);
    abort();
  }
  std::string failure = fuzzjob::check(root, t, slurp(text), slurp(map));
  if (!failure.empty()) {
    fprintf(stderr, "prejcl-fuzz: %s%s\n", t.settings.count(fuzzjob::kSettingSystemRules) ? "(system rules) " : "",
            failure.c_str());
    abort();
  }
}

}  // namespace

// Every input is run twice: with the settings its flags give, and with the system rules on
// besides.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (root.empty()) makeRoot();
  fuzzjob::Tree t = fuzzjob::decode(data, size, root);
  writeTree(t);
  runOnce(t);
  t.settings[fuzzjob::kSettingSystemRules] = 1;
  runOnce(t);
  return 0;
}
