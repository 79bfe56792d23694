// Expands the bundled payroll job through the installed library, the way a host program
// would, and checks the two files that the run writes.
//
// Usage: consumer EXAMPLES OUTDIR
//   EXAMPLES  the examples directory of the source tree (jobs/, proclib/, inclib/, and the
//             profile files SYMBOLIC.INI and DSNDIR.MAP)
//   OUTDIR    an existing directory for PAYROLL.txt and PAYROLL.map
#include <prejcl/prejcl.h>  // PREJCL_JCL
#include <prejcl/view.h>    // dbview: base directory, search directories, settings

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool slurp(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer EXAMPLES OUTDIR\n");
    return 2;
  }
  const std::string examples = argv[1], outDir = argv[2];
  const std::string job = examples + "/jobs/PAYROLL.jcl";
  const std::string text = outDir + "/PAYROLL.txt", map = outDir + "/PAYROLL.map";

  dbview *view = DBVIEW_new();
  if (view == nullptr) {
    std::fprintf(stderr, "consumer: no memory for the view\n");
    return 1;
  }
  // SYMBOLIC.INI and DSNDIR.MAP are read from the base directory; DSNDIR.MAP maps the job's
  // JCLLIB library to proclib/.  A relative search directory is taken from the base directory.
  DBVIEW_setBaseDir(view, examples.c_str());
  DBVIEW_addSearchDir(view, "inclib");
  int32_t result = PREJCL_JCL(view, 1, job.c_str(), text.c_str(), map.c_str());
  DBVIEW_free(view);
  if (result != 1) {
    std::fprintf(stderr, "consumer: PREJCL_JCL gave %d for %s\n", result, job.c_str());
    return 1;
  }

  std::string body, records;
  if (!slurp(text, &body) || !slurp(map, &records)) {
    std::fprintf(stderr, "consumer: cannot read %s or %s\n", text.c_str(), map.c_str());
    return 1;
  }
  // The text ends with the final "//" line; the map is whole 256-byte records.
  const std::string end = "\r\n//\r\n";
  if (body.size() < end.size() || body.compare(body.size() - end.size(), end.size(), end) != 0) {
    std::fprintf(stderr, "consumer: %s does not end with the final // line\n", text.c_str());
    return 1;
  }
  if (records.empty() || records.size() % 256 != 0) {
    std::fprintf(stderr, "consumer: %s is no line map (%zu bytes)\n", map.c_str(), records.size());
    return 1;
  }
  size_t lines = 0;
  for (char c : body) lines += c == '\n';
  std::printf("PREJCL_JCL: %d; %s: %zu lines; %s: %zu records\n", result, text.c_str(), lines,
              map.c_str(), records.size() / 256);
  return 0;
}
