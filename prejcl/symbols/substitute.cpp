// Symbolic parameters: the lookup of a reference along the reader slots, its substitution
// in a text buffer or in a pooled parameter value, and the key comparator of the lookups.
//
// A text is rewritten in at most three passes. Each pass copies the text into a working
// area of kWorkMax characters and replaces every &NAME whose name one of the open readers'
// symbol lists defines; a reference that no list defines ends the pass, and SYMBOLIC.INI
// is its last resort. A pair && stays a pair (a temporary data set), except behind DSN= or
// DSNAME=, where it becomes one &. The one period that follows a reference's name is its
// delimiter and goes with the reference; every other period is copied as written.
#include <cstring>
#include <string_view>

#include "prejcl/run/diag.h"
#include "prejcl/run/records.h"
#include "prejcl/symbols/symbols.h"

namespace {

constexpr size_t kWorkMax = kTextSize - 1;  // the working area: 6143 characters
constexpr size_t kKeyMax = 63;              // a reference is keyed by at most this much text
constexpr int kPassMax = 3;
constexpr unsigned long kIniValueSize = 256;
constexpr const char *kIniSection = "Symbolics";

// The working area of one pass: never more than kWorkMax characters, the rest cut.
struct work {
  char text[kTextSize];
  size_t len = 0;
  void add(char c) {
    if (len < kWorkMax) text[len++] = c;
  }
  void add(std::string_view s) {
    size_t n = s.size() < kWorkMax - len ? s.size() : kWorkMax - len;
    memcpy(text + len, s.data(), n);
    len += n;
  }
  bool full() const { return len >= kWorkMax; }
};

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// True when the text before `at` ends with "DSN=&" or "DSNAME=&", in any case.
bool afterDsn(std::string_view text, size_t at) {
  std::string_view before = text.substr(0, at);
  for (std::string_view tail : {std::string_view("DSN=&"), std::string_view("DSNAME=&")}) {
    if (before.size() >= tail.size() && sameNoCase(before.substr(before.size() - tail.size()), tail))
      return true;
  }
  return false;
}

// One list: the definition qualified with the scope name first, then the unqualified one.
const jclparm *find(contnr *list, const char *scopeName, const char *nameText) {
  symkey key{scopeName, nameText};
  long index = -1;
  if (scopeName[0] != '\0' && PREJCL_mayHoldQualified(list))
    index = CONTNR_quickMemberOf(list, &key, PREJCL_symbolKeyCompare);
  if (index < 0) {
    key.qualifier = nullptr;
    index = CONTNR_quickMemberOf(list, &key, PREJCL_symbolKeyCompare);
  }
  void *record = nullptr;
  if (index < 0 || CONTNR_get(list, index, &record) != 1) return nullptr;
  return static_cast<const jclparm *>(record);
}

// The deepest open procedure's definitions win over its callers', which win over the SET
// symbols of slot 0.
const jclparm *lookup(const char *scopeName, const char *nameText) {
  if (runState == nullptr) return nullptr;
  if (runState->slot[0] != nullptr) PREJCL_orderSetSymbols(runState->slot[0]->symbols);
  for (int i = kSlotCount - 1; i >= 0; --i) {
    jclfile *ctx = runState->slot[i];
    if (ctx == nullptr || ctx->symbols == nullptr) continue;
    if (const jclparm *record = find(ctx->symbols, scopeName, nameText)) return record;
  }
  return nullptr;
}

// One pass over `text` into `out`; the number of references resolved from the symbol
// lists, or 1 when SYMBOLIC.INI resolved one.
int pass(const char *scopeName, std::string_view text, work &out) {
  bool open = false;  // an ampersand that starts a reference was copied last
  int count = 0;
  size_t at = 0;
  auto charAt = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  while (at < text.size()) {
    if (out.full()) break;
    if (!open) {
      // The text up to the next ampersand holds no reference: it is copied as it stands.
      size_t amp = text.find('&', at);
      if (amp == std::string_view::npos) amp = text.size();
      if (amp > at) {
        out.add(text.substr(at, amp - at));
        at = amp;
        continue;
      }
    }
    unsigned char c = charAt(at);
    unsigned char next = charAt(at + 1);
    if (c == '&' && (PREJCL_isNameChar(next) || next == '&')) {
      if (open) {
        if (!afterDsn(text, at)) out.add('&');
        open = false;
      } else {
        out.add('&');
        open = true;
      }
      ++at;
      continue;
    }
    if (open) {
      // The reference's name text runs to the next period; its key is the first kKeyMax
      // characters of it.
      size_t end = text.find('.', at);
      if (end == std::string_view::npos) end = text.size();
      char key[kKeyMax + 1];
      PREJCL_copyField(key, sizeof key, text.data() + at, end - at);
      const jclparm *record = lookup(scopeName, key);
      if (record == nullptr && optSystemRules != 0) {
        // By the system's rules an undefined reference (a system symbol such as &SYSUID)
        // is kept as written, and the references around it are still substituted; the
        // profile file of symbols gives a value first.
        size_t nameEnd = at;
        while (nameEnd < text.size() && PREJCL_isNameChar(charAt(nameEnd))) ++nameEnd;
        char value[kIniValueSize] = {};
        if (PREJCL_profileSymbol(text.data() + at, nameEnd - at, value, sizeof value) == 1) {
          --out.len;  // the ampersand
          out.add(value);
          at = nameEnd;
          if (charAt(at) == '.') ++at;  // the delimiter goes with the reference
          ++count;
        } else {
          out.add(text.substr(at, nameEnd - at));
          at = nameEnd;
        }
        open = false;
        continue;
      }
      if (record == nullptr) {
        // Undefined: the pass ends; SYMBOLIC.INI may still give the value.
        char value[kIniValueSize] = {};
        if (hasSymbolicIni != 0) {
          GetPrivateProfileStringA(kIniSection, key, "", value, kIniValueSize, symbolicIniPath);
          value[kIniValueSize - 1] = '\0';
        }
        if (value[0] != '\0') {
          --out.len;  // the ampersand
          out.add(value);
          // The period that ends the reference is its delimiter and goes with it.
          if (end < text.size()) ++end;
          out.add(text.substr(end));
          return 1;
        }
        size_t nameLen = 0;
        while (nameLen < sizeof key - 1 && PREJCL_isNameChar(static_cast<unsigned char>(key[nameLen]))) ++nameLen;
        key[nameLen] = '\0';
        PREJCL_diagnoseSymbol(key);
        out.len = 0;
        out.add(text);
        return 0;
      }
      if (record->value != nullptr) {
        size_t valueLen = strlen(record->value);
        // A value that would fill the working area is not inserted; the rest is dropped.
        if (out.len + valueLen >= kWorkMax) return count;
        --out.len;
        out.add(std::string_view(record->value, valueLen));
        at += strnlen(record->name, sizeof record->name);
        // A period that ends a reference is its delimiter and goes with it.
        if (charAt(at) == '.') ++at;
      }
      open = false;
      ++count;
      continue;
    }
    out.add(static_cast<char>(c));
    open = false;
    ++at;
  }
  return count;
}

}  // namespace

int32_t PREJCL_profileSymbol(const char *name, size_t length, char *value, size_t size) {
  if (value == nullptr || size == 0) return 0;
  value[0] = '\0';
  if (hasSymbolicIni == 0 || name == nullptr || length == 0 || length > kKeyMax) return 0;
  char key[kKeyMax + 1];
  PREJCL_copyField(key, sizeof key, name, length);
  GetPrivateProfileStringA(kIniSection, key, "", value, static_cast<unsigned long>(size), symbolicIniPath);
  value[size - 1] = '\0';
  return value[0] != '\0' ? 1 : 0;
}

void PREJCL_substituteSymbols(const char *scopeName, char *text, int capacity) {
  if (text == nullptr || capacity <= 0) return;
  if (scopeName == nullptr) scopeName = "";
  size_t size = static_cast<size_t>(capacity);
  size_t len = strnlen(text, size);
  if (len == size) {
    // Not terminated within its buffer: the last byte is the terminator's place.
    len = size - 1;
    text[len] = '\0';
  }
  // A text without an ampersand holds no reference: every pass would copy it as it stands.
  if (len <= kWorkMax && memchr(text, '&', len) == nullptr) return;
  work out;
  for (int n = 0; n < kPassMax; ++n) {
    out.len = 0;
    int count = pass(scopeName, std::string_view(text, len), out);
    PREJCL_copyField(text, size, out.text, out.len);
    len = strlen(text);
    if (count == 0) break;
  }
}

void PREJCL_substituteValue(const char *scopeName, uint32_t *textRef, char **value) {
  if (value == nullptr || *value == nullptr || substBuffer == nullptr) return;
  // A value without an ampersand that the work area holds whole stays as it is.
  size_t oldLen = strlen(*value);
  if (oldLen <= kWorkMax && memchr(*value, '&', oldLen) == nullptr) return;
  PREJCL_copyField(substBuffer, kTextSize, *value);
  PREJCL_substituteSymbols(scopeName, substBuffer, kTextSize);
  size_t newLen = strlen(substBuffer);
  if (newLen > oldLen) {
    // A longer value gets a permanent copy of its own in the pool.
    char *copy = nullptr;
    uint32_t ref = 0;
    if (runState == nullptr || runState->strings == nullptr ||
        STRTAB_putStringForPerm(runState->strings, substBuffer, &copy, &ref) != 1 || copy == nullptr)
      return;
    *value = copy;
    if (textRef != nullptr) *textRef = ref;
  } else {
    memcpy(*value, substBuffer, newLen + 1);
  }
}

bool PREJCL_mayHoldQualified(contnr *list) {
  long count = CONTNR_count(list);
  if (count == 0) return false;
  void *first = nullptr, *last = nullptr;
  if (CONTNR_get(list, 0, &first) != 1 || CONTNR_get(list, count - 1, &last) != 1) return true;
  const jclparm *a = static_cast<const jclparm *>(first), *z = static_cast<const jclparm *>(last);
  return a->group != z->group || z->qualifier[0] != '\0';
}

// Key against symbol record. The key's name text ends at its first byte that is not a name
// character; it then orders like a shorter name, so that the order agrees with the byte-wise
// order of the names in the sorted lists.
int PREJCL_symbolKeyCompare(const void *keyArg, const void *recordArg) {
  const symkey *key = static_cast<const symkey *>(keyArg);
  const jclparm *record = static_cast<const jclparm *>(recordArg);
  if (key->qualifier == nullptr || key->qualifier[0] == '\0') {
    if (record->qualifier[0] != '\0') return -1;
  } else {
    int c = strncmp(key->qualifier, record->qualifier, sizeof record->qualifier);
    if (c != 0) return c;
  }
  const unsigned char *k = reinterpret_cast<const unsigned char *>(key->name);
  const unsigned char *r = reinterpret_cast<const unsigned char *>(record->name);
  size_t i = 0;
  for (; i < sizeof record->name && r[i] != '\0'; ++i) {
    if (!PREJCL_isNameChar(k[i])) return -1;
    if (k[i] != r[i]) return k[i] - r[i];
  }
  return PREJCL_isNameChar(k[i]) ? 1 : 0;
}
