// The members of a run as the command line tells them beyond the text: carriage returns and
// zero bytes the reader takes otherwise than they stand, and the reason a member recorded
// as not found was not read, from what the member search and the file layer tell of it.
//
// These are told here from what can be seen after the run (the member files, the line map,
// the file layer's refusals); the bounds named are those the library documents.
#include "members.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "prejcl/host/host.h"

namespace {

constexpr size_t kLineMax = 254;   // the reader's line
constexpr size_t kTabWidth = 8;
constexpr size_t kBlock = 64 * 1024;
constexpr int kProcNestingMax = 15;
constexpr int kIncludeDepthMax = 32;
constexpr uint32_t kOpeningsBase = 1000;
constexpr uint32_t kOpeningsPerLine = 10;
constexpr uint32_t kReopeningsMax = 64;

// Lines of one kind of odd byte: the first and how many more.
struct oddlines {
  uint32_t first = 0;
  uint32_t more = 0;
  uint32_t last = 0;
  void at(uint32_t line) {
    if (first == 0) {
      first = last = line;
    } else if (line != last) {
      ++more;
      last = line;
    }
  }
};

// Whether the file from its start holds a zero byte or a carriage return without a line feed
// after it: the quick look that spares most members the count of their lines.
bool hasOddBytes(int fd, char *buf, size_t size) {
  bool afterCr = false;
  for (;;) {
    ssize_t got = read(fd, buf, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return afterCr;
    const char *end = buf + got;
    if (afterCr && buf[0] != '\n') return true;
    if (memchr(buf, '\0', static_cast<size_t>(got)) != nullptr) return true;
    afterCr = false;
    for (const char *p = buf; (p = static_cast<const char *>(memchr(p, '\r', static_cast<size_t>(end - p)))) != nullptr; ++p) {
      if (p + 1 == end) {
        afterCr = true;
        break;
      }
      if (p[1] != '\n') return true;
    }
  }
}

std::string moreLines(uint32_t more) {
  if (more == 0) return "";
  return " (and in " + std::to_string(more) + " more line" + (more == 1 ? "" : "s") + " of the member)";
}

// Whether the job member has a line "//NAME PROC" (blanks between, a blank or the end after)
// before line `before`: an in-stream procedure of that name, defined before the call.
bool definedInStream(const std::string &job, const std::string &name, uint32_t before) {
  if (job.empty() || name.empty()) return false;
  FILE *f = fopen(job.c_str(), "rb");
  if (f == nullptr) return false;
  struct stat st;
  bool found = false;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= COREAPI_MEMBER_MAX) {
    std::string head = "//" + name + " ";
    char line[kLineMax + 2];
    for (uint32_t at = 1; !found && at < before && fgets(line, sizeof line, f) != nullptr; ++at) {
      if (strncmp(line, head.c_str(), head.size()) != 0) continue;
      const char *p = line + head.size();
      while (*p == ' ') ++p;
      found = strncmp(p, "PROC", 4) == 0 && (p[4] == ' ' || p[4] == '\0' || p[4] == '\r' || p[4] == '\n');
    }
  }
  fclose(f);
  return found;
}

}  // namespace

void MEMBERS_oddBytes(const std::string &path, std::vector<std::string> *warnings) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > COREAPI_MEMBER_MAX) {
    close(fd);
    return;
  }
  static char buf[kBlock];
  if (!hasOddBytes(fd, buf, sizeof buf) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return;
  }
  // Lines as the reader assembles them: a line feed, a carriage return or CR LF ends a line,
  // a tab fills up to the next multiple of 8 columns, a line of 254 characters ends before
  // the next byte.
  oddlines cr, zero;
  uint32_t line = 1;
  size_t n = 0;
  bool afterCr = false;  // the byte before was a carriage return
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      unsigned char c = static_cast<unsigned char>(buf[i]);
      if (afterCr) {
        afterCr = false;
        if (c == '\n') continue;  // CR LF: one line end, counted at the CR
        cr.at(line - 1);
      }
      if (n == kLineMax) {
        ++line;
        n = 0;
      }
      if (c == '\n' || c == '\r') {
        afterCr = c == '\r';
        ++line;
        n = 0;
      } else if (c == '\t') {
        do ++n;
        while (n % kTabWidth != 0 && n < kLineMax);
      } else {
        if (c == '\0') zero.at(line);
        ++n;
      }
    }
  }
  if (afterCr) cr.at(line - 1);
  close(fd);
  if (cr.first != 0)
    warnings->push_back(path + ":" + std::to_string(cr.first) +
                        ": warning: a carriage return without a line feed, read as a line end" + moreLines(cr.more));
  if (zero.first != 0)
    warnings->push_back(path + ":" + std::to_string(zero.first) + ": warning: a zero byte, read as a blank" +
                        moreLines(zero.more));
}

std::string MEMBERS_whyNotRead(const missingmember &m) {
  char path[256];
  std::string notRead = m.procedure ? "not expanded: " : "not read: ";
  // The bound a member found and usable was stopped by, as far as the line map shows.
  auto bound = [&]() -> std::string {
    const char *kind = m.procedure ? "procedure calls" : "INCLUDE members";
    if (m.openedOfKind >= kOpeningsBase + kOpeningsPerLine * static_cast<uint64_t>(m.jobLines))
      return std::string("a run opens at most ") + std::to_string(kOpeningsBase) + " " + kind + " and " +
             std::to_string(kOpeningsPerLine) + " more for each line of the job read";
    if (m.openedBefore && m.reopenedOfKind >= kReopeningsMax)
      return std::string(m.procedure ? "a procedure is called while it is expanded" : "a member is opened while it is open") +
             " at most " + std::to_string(kReopeningsMax) + " times a run";
    return m.procedure ? "procedures nest at most " + std::to_string(kProcNestingMax) + " levels deep"
                       : "INCLUDE members nest at most " + std::to_string(kIncludeDepthMax) + " levels deep";
  };
  if (APPFILE_probeMember(nullptr, "", m.name.c_str(), path) == APPFILE_BAD_NAME)
    return std::string("can never be found: ") + kNoMemberName;
  std::string notRegular;
  for (const std::string &dir : m.dirs) {
    long listing = APPFILE_listingRefusal(nullptr, dir.c_str());
    long kind = APPFILE_probeMember(nullptr, dir.c_str(), m.name.c_str(), path);
    if (kind == APPFILE_NONE) continue;
    std::string found = std::string("found as ") + path + " but ";
    if (kind == APPFILE_NOT_REGULAR) {
      // The search passes over it and goes on in the next directory.
      if (notRegular.empty()) notRegular = found + notRead + "it is not a regular file";
      continue;
    }
    // The run may have failed to open the member, or to list its directory.
    long refusal = COREAPI_refusal(path);
    if (refusal == 0) refusal = listing;
    if (kind == APPFILE_TOO_LARGE || refusal == EFBIG)
      return found + notRead + "it is larger than " + std::to_string(COREAPI_MEMBER_MAX >> 20) + " MiB";
    if (refusal == EMFILE || refusal == ENFILE)
      return found + notRead + "the file descriptors were exhausted (" + strerror(static_cast<int>(refusal)) + ")";
    if (kind == APPFILE_UNREADABLE || refusal == EACCES)
      return found + notRead + "it cannot be read (" + strerror(refusal != 0 ? static_cast<int>(refusal) : EACCES) + ")";
    if (refusal != 0) return found + notRead + "it cannot be opened (" + strerror(static_cast<int>(refusal)) + ")";
    return found + notRead + bound();
  }
  if (!notRegular.empty()) return notRegular;
  // A procedure opened before but not found now, or one the job defines in-stream: it was
  // stopped by a bound.
  uint32_t before = m.callLine != 0 ? m.callLine : m.jobLines + 1;
  if (m.openedBefore || (m.procedure && definedInStream(m.job, m.name, before))) return notRead + bound();
  return "";
}
