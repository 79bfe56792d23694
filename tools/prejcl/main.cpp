// The prejcl command line: `expand` runs the library on one job member, `map` prints a
// line-map file as text or JSON.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "batch.h"
#include "describe.h"
#include "expand.h"
#include "mapfile.h"

namespace {

// Exit statuses: 1 when a run or its input fails, 2 when the command line itself is wrong.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// printMap gathers its output up to this many bytes before handing it to stdio.
constexpr size_t kFlushSize = 64 * 1024;

// Filled by the options of the map command in main and read by printMap and checkMap. A path of
// "-" stands for standard input, and main refuses a text given without check.
struct mapopts {
  std::string path;
  std::string text;  // --check: the expanded text the map belongs to; empty: none
  bool json = false;
  bool check = false;
};

// The lengths of the lines of an expanded text (without their CR LF ends), the last one
// what follows the last line end; false with the reason when it is no regular file or
// cannot be read.
bool textLines(const std::string &path, std::vector<size_t> *lengths, std::string *error) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the file type test below
  // then turns the FIFO away.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // A failed open ends the test before fstat can disturb errno, so the message gives the reason of
  // the open.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + ": " + (fd < 0 ? strerror(errno) : "not a regular file");
    if (fd >= 0) close(fd);
    return false;
  }
  char buf[64 * 1024];
  // Length counts the bytes since the last LF, a CR included. The text "AB\r\nC" gives the lengths
  // 2 and 1, and an empty file gives the single length 0.
  size_t length = 0;
  // Kept outside the read loop because a CR can be the last byte of one buffer and its LF the
  // first byte of the next.
  bool cr = false;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        // Only a CR directly before the LF is taken off: "AB\r\n" has counted 3 and stores 2,
        // while "AB\n" stores 2 as it is. A set cr means at least one byte was counted, so the
        // subtraction cannot wrap below zero.
        lengths->push_back(length - (cr ? 1 : 0));
        length = 0;
      } else {
        ++length;
      }
      cr = buf[i] == '\r';
    }
  }
  // The line after the last line end, where the next text would go: the closing record
  // stands one line past it.
  lengths->push_back(length);
  close(fd);
  return true;
}

// Checks the line map (and that it fits the text); the exit status.
int checkMap(const mapopts &o) {
  mapcheck check;
  std::string error;
  // The line lengths must be in check before the map is read, since MAPFILE_read gets them through
  // it.
  if (!o.text.empty()) {
    check.textGiven = true;
    if (!textLines(o.text, &check.lineLengths, &error)) {
      fprintf(stderr, "prejcl: %s\n", error.c_str());
      return kExitFailed;
    }
  }
  // The callback accepts every record and keeps none; only the verdict of the read and the count
  // in check matter here.
  if (!MAPFILE_read(o.path, [](const maprecord &, bool) { return true; }, &error, &check)) {
    fprintf(stderr, "prejcl: %s\n", error.c_str());
    return kExitFailed;
  }
  // A read can succeed without meeting a record. A check refuses that, whereas plain printing
  // accepts it and gives no lines, or an empty JSON array.
  if (check.records == 0) {
    fprintf(stderr, "prejcl: %s: no records: not a line map\n", o.path.c_str());
    return kExitFailed;
  }
  printf("%s: a whole line map of %zu records%s\n", o.path == "-" ? "standard input" : o.path.c_str(),
         check.records, o.text.empty() ? "" : (" that fits " + o.text).c_str());
  return 0;
}

// Prints the records of a line map; the exit status.
int printMap(const mapopts &o) {
  if (o.check) return checkMap(o);
  std::string out;
  bool writeFailed = false;
  // Empties the buffer whether or not the write succeeds. A failure sticks in writeFailed, so each
  // later call returns false as well.
  auto flush = [&]() {
    if (!out.empty() && fwrite(out.data(), 1, out.size(), stdout) != out.size()) writeFailed = true;
    out.clear();
    return !writeFailed;
  };
  bool first = true;
  mapcheck check;  // a record that no run writes is told before it is printed
  if (o.json) out += "[";
  std::string error;
  int ok = MAPFILE_read(
      o.path,
      [&](const maprecord &r, bool last) {
        const char *sort = MAPFILE_sort(r, last);
        if (o.json) {
          // The separator goes before a record, so nothing need be known about the next one: the
          // first gets a newline after the "[", each later one a comma and a newline.
          out += first ? "\n" : ",\n";
          out += MAPFILE_jsonObject(r, sort);
        } else {
          out += MAPFILE_textLine(r, sort);
          out += "\n";
        }
        first = false;
        // Below the limit the reading goes on without a write; at 64 KiB or more the result of
        // flush decides, false being returned once standard output has failed.
        return out.size() < kFlushSize || flush();
      },
      &error, &check);
  // A failure with a message comes from the map. One without a message is left to the test of
  // standard output below, which covers the callback having stopped on a failed write.
  if (!ok && !error.empty()) {
    // Sends out what stdio already holds, so that those records come before the message where both
    // streams share a terminal.
    fflush(stdout);
    fprintf(stderr, "prejcl: %s\n", error.c_str());
    return kExitFailed;
  }
  // With no record the whole output is "[]"; otherwise the closing bracket gets a line of its own.
  if (o.json) out += first ? "]\n" : "\n]\n";
  if (ok) flush();
  // fwrite may only have filled the stdio buffer, so a full disk or a closed pipe can show up as
  // late as this fflush. Without the test a cut-off output would end with status 0.
  if (writeFailed || fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "prejcl: cannot write standard output: %s\n", strerror(errno));
    return kExitFailed;
  }
  return 0;
}

// A CLI11 validator accepts by returning an empty string and refuses by returning a message. Empty
// names must be stopped here because the option structs use an empty string for "not given": an
// empty -o would quietly mean standard output.
CLI::Validator nonEmpty() {
  return CLI::Validator(
      [](std::string &s) { return s.empty() ? std::string("must not be empty") : std::string(); },
      "");
}

}  // namespace

// Works in a fixed order: build the commands that may be needed, test the first word by hand, let
// CLI11 parse, settle the values that depend on several inputs, then hand over to one command,
// whose result is the exit status. The options write straight into the local structs, which
// therefore have to outlive the parse.
int main(int argc, char **argv) {
  CLI::App app{"prejcl expands one JCL job member into a flat JCL text, with every procedure,\n"
               "INCLUDE member, symbolic parameter and DD override in place, and a line map\n"
               "that ties every position of the text to the member, line and column it came\n"
               "from.",
               "prejcl"};
  app.set_version_flag("--version", "prejcl " PREJCL_VERSION, "Print the version and exit");
  // Exactly one command must be given, which the choice at the end of main relies on.
  app.require_subcommand(1);
  app.footer("Examples:\n"
             "  prejcl expand jobs/PAYROLL.jcl -L proclib -L inclib -o PAYROLL.txt -m PAYROLL.map\n"
             "  prejcl map PAYROLL.map --json\n"
             "  prejcl batch --dir jobs -L proclib -O out -j 8\n"
             "  prejcl describe jobs/PAYROLL.jcl -L proclib --json\n"
             "Run `prejcl COMMAND --help` for the options of a command; `man prejcl` describes\n"
             "the commands, the profile files and the line-map format.");

  // A run of one command needs no other command's options; building them is a good part of a
  // small job's start-up, and a portfolio is often run one process a job.
  const char *chosen = argc > 1 ? argv[1] : "";
  // For "expand" or "map" only that command is built. Any other first word, such as --help or a
  // misspelt name, builds all of them, so that the help and the list of commands are complete.
  const bool single = strcmp(chosen, "expand") == 0 || strcmp(chosen, "map") == 0;
  auto wanted = [&](const char *command) { return !single || strcmp(chosen, command) == 0; };

  expandopts ex;
  static std::string diagnosticsFormat = "text";
  static std::string color = "auto";
  CLI::App *expand = nullptr;
  CLI::Option *selectId = nullptr;
  if (wanted("expand")) {
    expand = app.add_subcommand(
        "expand",
        "Expand the job member JOB. The text goes to standard output unless -o names a file.\n"
        "Members that are not found are told as warnings; the run still succeeds (unless\n"
        "--werror).");
    expand->add_option("JOB", ex.job, "The job member to expand (- for standard input)")
        ->required()
        ->type_name("")->check(nonEmpty());
    expand->add_option("-o,--out", ex.text,
                       "Write the expanded text (lines end in CR LF) to TEXT (- for standard output)")
        ->type_name("TEXT")
        ->check(nonEmpty());
    expand->add_option("-m,--map", ex.map, "Write the line map to MAP (256-byte records)")
        ->type_name("MAP")
        ->check(nonEmpty());
    // A vector option would by default take several values in a row. With extra arguments off,
    // each -L takes one DIR, so in "-L proclib JOB" the last word remains the job member.
    expand->add_option("-L,--lib", ex.libs,
                       "Search DIR for procedures and INCLUDE members (repeatable; searched in the\n"
                       "order given, after the libraries of JCLLIB ORDER statements)")
        ->type_name("DIR")
        ->allow_extra_args(false)
        ->check(nonEmpty());
    expand->add_option("-B,--base", ex.base,
                       "Base directory holding SYMBOLIC.INI and DSNDIR.MAP (both optional)")
        ->type_name("BASEDIR")
        ->check(nonEmpty());
    // The option itself is kept because its count, not its value, tells a given 0 from no ID at
    // all.
    selectId =
        expand->add_option("--select-id", ex.selectId,
                           "The selected ID that #JI/#JO marker lines look up")
            ->type_name("N")
            // Its description given as the range would make it, without a stream to format it.
            ->check(CLI::Range(0L, 65535L, "INT in [0 - 65535]"));
    expand->add_flag("--proc-without-proc", ex.procWithoutProc,
                     "A procedure member need not begin with a PROC statement");
    expand->add_flag("--null-ends-member", ex.nullEndsMember,
                     "A null statement (//) ends the member that holds it");
    expand->add_flag("--national-chars", ex.nationalChars,
                     "Bytes 128 to 255 are name characters");
    expand->add_flag("--system-rules", ex.systemRules,
                     "Expand procedure calls by the system's rules (EXEC and DD overrides as the\n"
                     "system applies them) and write the text as valid JCL");
    expand->add_option("--html", ex.html,
                       "Also write REPORT, one self-contained HTML page: the expanded text with\n"
                       "the member and line of every line, and the source members beside it")
        ->type_name("REPORT")
        ->check(nonEmpty());
    expand->add_flag("-q,--quiet", ex.quiet, "Print no warnings");
    expand->add_flag("--werror", ex.werror,
                     "Exit with status 1 when there is any warning (the files are still written)");
    // The callback sets the flag during the parse, so the string itself is not looked at
    // afterwards.
    expand->add_option("--diagnostics-format", diagnosticsFormat,
                       "How warnings are printed on standard error: text (FILE:LINE: warning: ...)\n"
                       "or json (one JSON object a line: kind, message, path, line, column, ...)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "json"}))
        ->each([&ex](const std::string &v) { ex.jsonDiagnostics = v == "json"; });
    // Only the word is stored here; auto is settled after the parse, from the terminal and the
    // environment.
    expand->add_option("--color", color,
                       "Warnings in colour, as gcc shows them (GCC_COLORS): auto (on a terminal,\n"
                       "unless NO_COLOR is set or TERM is dumb), always or never")
        ->type_name("WHEN")
        ->check(CLI::IsMember({"auto", "always", "never"}));
    expand->footer("Example:\n"
                   "  prejcl expand examples/jobs/PAYROLL.jcl -L examples/inclib -B examples \\\n"
                   "      -o PAYROLL.txt -m PAYROLL.map --html PAYROLL.html\n"
                   "What the run must tell (a member not found, with the libraries searched, a bound\n"
                   "reached, a symbol not defined, ...) is told as FILE:LINE: warning: MESSAGE.\n"
                   "Exit status: 0 done, 1 failed (the message names the file) or a warning with\n"
                   "--werror, 2 usage error.");
  }

  mapopts mo;
  if (wanted("map")) {
    CLI::App *map = app.add_subcommand("map", "Print the line map MAP, one record a line or as JSON.");
    map->add_option("MAP", mo.path, "The line-map file (- for standard input)")
        ->required()
        ->type_name("")
        ->check(nonEmpty());
    map->add_option("TEXT", mo.text, "With --check: the expanded text the map belongs to")
        ->type_name("")
        ->check(nonEmpty());
    map->add_flag("--json", mo.json, "Print a JSON array with one object per record");
    map->add_flag("--check", mo.check,
                  "Only check the map: every record as a run writes it, the positions in order,\n"
                  "an opening record first and a closing one last; with TEXT also that every\n"
                  "position lies in the text");
    map->footer("Example:\n"
                "  prejcl map PAYROLL.map\n"
                "  prejcl map PAYROLL.map --json\n"
                "Each record is open (a member begins), position, or close (the job member ends).\n"
                "A line map is 256-byte little-endian records without header: name (160 bytes),\n"
                "source column and line, text column and line, library mark, member name (64),\n"
                "source kind, block kind; a file of any other size, or a record that no run\n"
                "writes, is refused (exit 1, naming the record).");
  }

  batchopts bo;
  // These pointers stay null when a single command was built, so they are tested before parsed()
  // is called on them.
  CLI::App *batch = single ? nullptr : BATCH_addCommand(app, &bo);
  describeopts dopts;
  CLI::App *describe = single ? nullptr : DESCRIBE_addCommand(app, &dopts);

  // Bare, the command prints its usage; a word that names no command is told as such.
  if (argc == 1) {
    // Usage asked for by nobody goes to standard error with status 2, unlike --help, which ends
    // with 0.
    fputs(app.help().c_str(), stderr);
    return kExitUsage;
  }
  // At least one argument exists from here on. An empty one has '\0' as its first character and so
  // is treated as an unknown command.
  if (argv[1][0] == '-') {
    bool known = false;
    // Only the options of the program itself count here. In "prejcl -o x expand JOB" the -o
    // belongs to expand, so it is refused with the hint that a command comes first.
    for (const CLI::Option *opt : app.get_options()) known = known || opt->check_name(argv[1]);
    if (!known) {
      fprintf(stderr, "prejcl: unknown option '%s'; a command comes first (prejcl COMMAND ...)\n"
              "Run with --help for more information.\n", argv[1]);
      return kExitUsage;
    }
  } else {
    std::string names;
    bool known = false;
    // The empty filter makes CLI11 return every command that was added; without an argument it
    // would return the parsed ones, and nothing is parsed yet.
    for (const CLI::App *sub : app.get_subcommands({})) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
      known = known || sub->get_name() == argv[1];
    }
    if (!known) {
      fprintf(stderr, "prejcl: unknown command '%s' (the commands: %s)\nRun with --help for more information.\n",
              argv[1], names.c_str());
      return kExitUsage;
    }
  }

  // CLI11 also throws for --help and --version. Its exit prints the text or the error and returns
  // 0 for those two; its various error codes all become status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  if (expand != nullptr && expand->parsed()) {
    ex.hasSelectId = selectId->count() > 0;
    ex.jobOnStdin = ex.job == "-";
    // An empty text name already means standard output, so "-" is turned into that. The map and
    // the report have no such meaning, since empty there means none is written, and "-" is refused
    // for them.
    if (ex.text == "-") ex.text.clear();
    if (ex.map == "-" || ex.html == "-") {
      fprintf(stderr, "prejcl: expand: %s - : only the text goes to standard output; name a file\n"
              "Run with --help for more information.\n", ex.map == "-" ? "-m" : "--html");
      return kExitUsage;
    }
    const char *term = getenv("TERM");
    // Standard error is the stream tested because the warnings go there. Under auto, NO_COLOR
    // switches colour off even when its value is empty, and an unset TERM does not; always skips
    // all these tests.
    ex.color = color == "always" ||
               (color == "auto" && isatty(STDERR_FILENO) && getenv("NO_COLOR") == nullptr &&
                (term == nullptr || strcmp(term, "dumb") != 0));
    return EXPAND_run(ex);
  }
  if (batch != nullptr && batch->parsed()) return BATCH_run(bo);
  if (describe != nullptr && describe->parsed()) return DESCRIBE_run(dopts);
  // Only map can be left at this point. The stray TEXT is refused before any file is opened.
  if (!mo.text.empty() && !mo.check) {
    fprintf(stderr, "prejcl: map: TEXT goes with --check\nRun with --help for more information.\n");
    return kExitUsage;
  }
  return printMap(mo);
}
