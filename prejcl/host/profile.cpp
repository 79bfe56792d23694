// Profile (INI) files read as the Windows profile functions read them: [section] and key
// names without regard to case, the first section and the first key of a name winning,
// blanks around keys and values trimmed, one pair of enclosing quotes removed, lines that
// begin with ";" taken as comments; and whether a path has an entry at all.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "prejcl/host/host.h"

namespace {

constexpr unsigned long kAttrDirectory = 0x10;
constexpr unsigned long kAttrNormal = 0x80;
constexpr unsigned long kIntBuffer = 256;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, const char *b) {
  size_t n = strlen(b);
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

std::optional<std::string> readAll(const char *fileName) {
  FILE *f = fopen(fileName, "rb");
  if (!f) return std::nullopt;
  std::string text;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return std::nullopt;
  return text;
}

// The value of key in section, when the file has one.
std::optional<std::string> lookup(const char *section, const char *key, const char *fileName) {
  if (!section || !key || !fileName) return std::nullopt;
  std::optional<std::string> file = readAll(fileName);
  if (!file) return std::nullopt;
  std::string_view text = *file;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inSection = false, seenSection = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        // Only the first section of a name counts: leaving it ends the search.
        if (inSection) return std::nullopt;
        inSection = !seenSection && sameName(trim(line.substr(1, close - 1)), section);
        seenSection = seenSection || inSection;
        continue;
      }
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !sameName(trim(line.substr(0, eq)), key)) continue;
    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

unsigned long copyOut(std::string_view value, char *out, unsigned long size) {
  if (!out || size == 0) return 0;
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<unsigned long>(n);
}

}  // namespace

extern "C" {

unsigned long GetPrivateProfileStringA(const char *section, const char *key,
                                       const char *defaultValue, char *out,
                                       unsigned long size, const char *fileName) {
  try {
    if (std::optional<std::string> value = lookup(section, key, fileName))
      return copyOut(*value, out, size);
  } catch (const std::bad_alloc &) {
    // No memory to read the file: as if it had no such key.
  }
  // Trailing blanks of the default are dropped, as the Windows function does.
  std::string_view fallback = defaultValue ? defaultValue : "";
  while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
    fallback.remove_suffix(1);
  return copyOut(fallback, out, size);
}

unsigned int GetPrivateProfileIntA(const char *section, const char *key, int defaultValue,
                                   const char *fileName) {
  char value[kIntBuffer];
  if (GetPrivateProfileStringA(section, key, "", value, sizeof value, fileName) == 0)
    return static_cast<unsigned int>(defaultValue);
  // The leading sign and digits count; whatever follows them is ignored.
  const char *p = value;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned int n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10u + static_cast<unsigned int>(*p - '0');
  return negative ? 0u - n : n;
}

unsigned long GetFileAttributesA(const char *path) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrNormal;
}

}  // extern "C"
