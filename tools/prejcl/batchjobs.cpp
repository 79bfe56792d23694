// The jobs of a batch: their options, the list file and the directory walk that name them,
// the test of whether a file is a job, and the output names.
#include "batchjobs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "progress.h"

namespace batchcmd {

namespace {

constexpr size_t kSniffColumns = 80;                  // columns of a line looked at when telling a job
constexpr size_t kListLineMax = 64 * 1024;            // bytes of a list line
constexpr unsigned long long kListMax = 64ull << 20;  // bytes of a list file

}  // namespace

void addJobOptions(CLI::App *app, expandopts *o) {
  auto nonEmpty = CLI::Validator(
      [](std::string &s) { return s.empty() ? std::string("must not be empty") : std::string(); },
      "");
  app->add_option("-L,--lib", o->libs,
                  "Search DIR for procedures and INCLUDE members (repeatable; as for expand)")
      ->type_name("DIR")
      ->allow_extra_args(false)
      ->check(nonEmpty);
  app->add_option("-B,--base", o->base,
                  "Base directory holding SYMBOLIC.INI and DSNDIR.MAP (both optional)")
      ->type_name("BASEDIR")
      ->check(nonEmpty);
  app->add_option_function<long>(
         "--select-id",
         [o](const long &v) {
           o->selectId = v;
           o->hasSelectId = true;
         },
         "The selected ID that #JI/#JO marker lines look up")
      ->type_name("N")
      ->check(CLI::Range(0L, 65535L));
  app->add_flag("--proc-without-proc", o->procWithoutProc,
                "A procedure member need not begin with a PROC statement");
  app->add_flag("--null-ends-member", o->nullEndsMember,
                "A null statement (//) ends the member that holds it");
  app->add_flag("--national-chars", o->nationalChars, "Bytes 128 to 255 are name characters");
  app->add_flag("--system-rules", o->systemRules,
                "Expand by the system's rules, as valid JCL (as for expand)");
}

namespace {

// The options of a list line on top of those of the command: search directories follow
// the command's, a base directory or selected ID replaces the command's, flags add.
expandopts merged(const expandopts &all, const expandopts &line) {
  expandopts o = all;
  o.libs.insert(o.libs.end(), line.libs.begin(), line.libs.end());
  if (!line.base.empty()) o.base = line.base;
  if (line.hasSelectId) {
    o.hasSelectId = true;
    o.selectId = line.selectId;
  }
  o.procWithoutProc = o.procWithoutProc || line.procWithoutProc;
  o.nullEndsMember = o.nullEndsMember || line.nullEndsMember;
  o.nationalChars = o.nationalChars || line.nationalChars;
  o.systemRules = o.systemRules || line.systemRules;
  return o;
}

// The options of a job as `prejcl expand` arguments, to tell whether two jobs are one.
std::vector<std::string> expandArgs(const expandopts &o) {
  std::vector<std::string> a;
  for (const std::string &d : o.libs) a.push_back("--lib=" + d);
  if (!o.base.empty()) a.push_back("--base=" + o.base);
  if (o.hasSelectId) a.push_back("--select-id=" + std::to_string(o.selectId));
  if (o.procWithoutProc) a.push_back("--proc-without-proc");
  if (o.nullEndsMember) a.push_back("--null-ends-member");
  if (o.nationalChars) a.push_back("--national-chars");
  if (o.systemRules) a.push_back("--system-rules");
  return a;
}

// A path as a relative path below the output directory: empty and "." components dropped,
// ".." taking back the component before it and dropped where there is none (so a leading
// "/" or "../" goes), whatever the path holds.
std::string safeRelative(const std::string &path) {
  std::string out;
  std::vector<size_t> starts;  // where each component kept in out begins
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string_view part = std::string_view(path).substr(at, end - at);
    if (part == "..") {
      if (!starts.empty()) {
        out.resize(starts.back() == 0 ? 0 : starts.back() - 1);
        starts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      starts.push_back(out.size());
      out += part;
    }
    at = end + 1;
  }
  return out;
}

// The last extension of the file name dropped ("A.jcl" -> "A"; ".profile" stays).
std::string dropExtension(const std::string &rel) {
  size_t slash = rel.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = rel.rfind('.');
  if (dot == std::string::npos || dot <= start) return rel;
  return rel.substr(0, dot);
}

// Splits a list line into words: blanks separate, '...' and "..." quote, a backslash takes
// the next character as it is (in "..." only before " \ $ `), '#' at a word's start begins a
// comment.  False and *error when a quote is not closed.
bool splitWords(const std::string &line, std::vector<std::string> *words, std::string *error) {
  std::string word;
  bool inWord = false;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) {
        *error = "a quote (') is not closed";
        return false;
      }
      word += line.substr(i + 1, end - i - 1);
      inWord = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) {
          *error = "a quote (\") is not closed";
          return false;
        }
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() && strchr("\"\\$`", line[i + 1]) != nullptr)
          ++i;
        word += line[i++];
      }
      inWord = true;
      ++i;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[i + 1];
      inWord = true;
      i += 2;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  if (inWord) words->push_back(word);
  return true;
}

}  // namespace

int readList(const batchopts &o, std::vector<job> *jobs) {
  FILE *f = o.list == "-" ? stdin : fopen(o.list.c_str(), "re");
  std::string shown = o.list == "-" ? "standard input" : o.list;
  if (f == nullptr) {
    say(shown + ": " + strerror(errno));
    return kExitFailed;
  }
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(f);
    say(shown + ": is a directory");
    return kExitFailed;
  }
  long lineNo = 0;
  int status = 0;
  unsigned long long total = 0;
  std::string line;
  std::map<std::vector<std::string>, expandopts> parsed;  // the options of a line's words
  // Reads the next line, within the bounds; false at the end or when a bound is passed
  // (then status is set).
  auto nextLine = [&]() {
    line.clear();
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
      if (++total > kListMax) {
        status = usage(shown + ": more than " + std::to_string(kListMax) + " bytes: too large a list");
        return false;
      }
      line += static_cast<char>(c);
      if (c == '\n') break;
      if (line.size() > kListLineMax) {
        status = usage(shown + ":" + std::to_string(lineNo + 1) + ": a line longer than " + std::to_string(kListLineMax) +
                       " bytes");
        return false;
      }
    }
    return !line.empty();
  };
  while (status == 0 && nextLine()) {
    ++lineNo;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::vector<std::string> words;
    std::string error;
    std::string where = shown + ":" + std::to_string(lineNo) + ": ";
    if (!splitWords(line, &words, &error)) {
      status = usage(where + error);
      break;
    }
    if (words.empty()) continue;
    job j;
    j.path = words[0];
    j.key = j.path;
    if (words.size() > 1) {
      // Lines with the same options (the jobs of one project, say) have them parsed once.
      std::vector<std::string> args(words.rbegin(), words.rend() - 1);  // CLI11 takes them reversed
      auto known = parsed.find(args);
      if (known == parsed.end()) {
        CLI::App lineApp{"", "line"};
        expandopts lineOpts;
        addJobOptions(&lineApp, &lineOpts);
        try {
          lineApp.parse(std::vector<std::string>(args));
        } catch (const CLI::ParseError &e) {
          status = usage(where + e.what());
          break;
        }
        known = parsed.emplace(std::move(args), merged(o.expand, lineOpts)).first;
      }
      j.opts = known->second;
    } else {
      j.opts = o.expand;
    }
    jobs->push_back(std::move(j));
  }
  bool readFailed = ferror(f) != 0;
  int readErrno = errno;
  if (f != stdin) fclose(f);
  if (status == 0 && readFailed) {
    say(shown + ": " + strerror(readErrno));
    status = kExitFailed;
  }
  return status;
}

namespace {

// Whether a member is a job, by its statements (the first kSniffColumns columns of each line
// starting with "//" that is no comment): it has a JOB statement; or its first statement is
// not PROC and it has an EXEC statement; or its first statement is PROC and an EXEC
// statement follows a PEND (in-stream procedures, then the steps that call them).  A
// catalogued procedure (PROC first, no EXEC after a PEND) and a member of SET or DD
// statements alone are not.  A file that cannot be read is taken, so that its run tells why.
bool looksLikeJob(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  char buf[64 * 1024];
  std::string line;
  bool cut = false;  // the rest of the current line is past the columns looked at
  std::string first;
  bool pend = false;
  bool verdict = false;
  auto look = [&]() {
    if (line.size() < 2 || line[0] != '/' || line[1] != '/' || (line.size() > 2 && line[2] == '*'))
      return false;
    size_t at = 2;
    while (at < line.size() && line[at] != ' ') ++at;  // the name field
    while (at < line.size() && line[at] == ' ') ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\r') ++end;
    std::string op = line.substr(at, end - at);
    if (op.empty()) return false;  // a null statement
    if (first.empty()) first = op;
    if (op == "JOB") return true;
    if (first == "PROC") {
      if (op == "PEND") pend = true;
      return op == "EXEC" && pend;
    }
    return op == "EXEC";
  };
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      verdict = true;
      break;
    }
    if (n == 0) {
      verdict = !line.empty() && look();
      break;
    }
    bool found = false;
    for (ssize_t i = 0; i < n && !found; ++i) {
      char c = buf[i];
      if (c == '\n') {
        found = look();
        line.clear();
        cut = false;
      } else if (!cut) {
        line += c;
        cut = line.size() >= kSniffColumns;
      }
    }
    if (found) {
      verdict = true;
      break;
    }
  }
  close(fd);
  return verdict;
}

}  // namespace

int walkDir(const batchopts &o, const std::string &root, const std::string &sub,
            const fileid &outId, std::vector<job> *jobs) {
  std::string here = sub.empty() ? root : root + "/" + sub;
  std::vector<std::string> names;
  {
    DIR *d = opendir(here.c_str());
    if (d == nullptr) {
      say(here + ": " + strerror(errno));
      return kExitFailed;
    }
    errno = 0;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      errno = 0;
    }
    int err = errno;
    closedir(d);
    if (err != 0) {
      say(here + ": " + strerror(err));
      return kExitFailed;
    }
  }
  for (const std::string &name : names) {
    std::string rel = sub.empty() ? name : sub + "/" + name;
    std::string full = root + "/" + rel;
    struct stat lst, st;
    if (lstat(full.c_str(), &lst) != 0) continue;  // gone since it was listed
    if (S_ISDIR(lst.st_mode)) {
      if (lst.st_dev == outId.dev && lst.st_ino == outId.ino) continue;
      if (int status = walkDir(o, root, rel, outId, jobs); status != 0) return status;
      continue;
    }
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!o.globs.empty() &&
        std::none_of(o.globs.begin(), o.globs.end(), [&](const std::string &g) {
          return fnmatch(g.c_str(), name.c_str(), 0) == 0;
        }))
      continue;
    if (!o.allFiles && !looksLikeJob(full)) continue;
    job j;
    j.path = full;
    j.key = rel;
    j.rel = rel;
    j.opts = o.expand;
    jobs->push_back(std::move(j));
  }
  return 0;
}

void nameJobs(std::vector<job> *jobs, const std::string &reserved) {
  // The jobs are sorted by their places, each moved once.
  std::vector<size_t> sorted(jobs->size());
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](size_t a, size_t b) { return (*jobs)[a].key < (*jobs)[b].key; });
  std::vector<job> unique;
  unique.reserve(jobs->size());
  for (size_t i : sorted) {
    job &j = (*jobs)[i];
    bool repeat = !unique.empty() && unique.back().key == j.key && unique.back().path == j.path &&
                  expandArgs(unique.back().opts) == expandArgs(j.opts);
    if (!repeat) unique.push_back(std::move(j));
  }
  *jobs = std::move(unique);
  // The paths below the output directory that each name would take: a name wanted by two
  // of them keeps the extensions (the same path twice is not told apart by them).
  struct want {
    const std::string *rel;  // the first path that wants the name
    bool others;             // another path wants it too
  };
  const std::string none;
  std::unordered_map<std::string, want> wanted;
  if (!reserved.empty()) wanted.emplace(reserved, want{&none, false});
  for (job &j : *jobs) {
    if (j.rel.empty()) j.rel = safeRelative(j.path);
    j.stem = dropExtension(j.rel);
    auto [it, fresh] = wanted.try_emplace(j.stem, want{&j.rel, false});
    if (!fresh && *it->second.rel != j.rel) it->second.others = true;
  }
  for (job &j : *jobs)
    if (wanted.at(j.stem).others) j.stem = j.rel;
  std::unordered_map<std::string, const job *> owner;
  if (!reserved.empty()) owner[reserved] = nullptr;
  for (job &j : *jobs) {
    if (j.stem.empty()) {
      j.refused = "no output name can be made from its path";
      continue;
    }
    auto [it, fresh] = owner.emplace(j.stem, &j);
    if (!fresh)
      j.refused = "its output name " + j.stem + " is taken by " +
                  (it->second ? it->second->path : std::string("the batch index"));
  }
}

bool idOf(const std::string &path, fileid *id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace batchcmd
