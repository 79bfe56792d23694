// set: an indexed collection of values, numbers or (with element type 277) texts of which
// the set keeps its own copies.  Values are found by a linear search.
#include <stdint.h>
#include <string.h>

#include "prejcl/host/host.h"

struct set {
  contnr *values;  // intptr_t values; for texts the addresses of the kept copies
  bool texts;
};

namespace {

intptr_t valueAt(set *s, long index) {
  void *p = nullptr;
  CONTNR_get(s->values, index, &p);
  intptr_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" {

long SET_new(set **out) {
  if (!out) return 0;
  *out = nullptr;
  auto *s = static_cast<set *>(SESSION_malloc(sizeof(set)));
  if (!s) return 0;
  if (!CONTNR_new(&s->values, 16, sizeof(intptr_t))) {
    SESSION_mfree(s);
    return 0;
  }
  *out = s;
  return 1;
}

long SET_setElementType(set *s, long type) {
  if (!s) return 0;
  bool texts = type == SET_TYPE_TEXT;
  // The values already stored would be read the other way.
  if (texts != s->texts && CONTNR_count(s->values) > 0) return 0;
  s->texts = texts;
  return 1;
}

long SET_count(const set *s) { return s ? CONTNR_count(s->values) : 0; }

long SET_add(set *s, intptr_t value) {
  if (!s) return 0;
  if (s->texts) {
    const char *text = reinterpret_cast<const char *>(value);
    if (!text) return 0;
    size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(SESSION_malloc(n));
    if (!copy) return 0;
    memcpy(copy, text, n);
    value = reinterpret_cast<intptr_t>(copy);
    if (!CONTNR_add(s->values, &value)) {
      SESSION_mfree(copy);
      return 0;
    }
    return 1;
  }
  return CONTNR_add(s->values, &value);
}

long SET_get(set *s, long index, intptr_t *out) {
  if (!s || !out || index < 0 || index >= CONTNR_count(s->values)) return 0;
  *out = valueAt(s, index);
  return 1;
}

long SET_find(set *s, intptr_t value) {
  if (!s) return -1;
  long n = CONTNR_count(s->values);
  if (s->texts) {
    const char *text = reinterpret_cast<const char *>(value);
    if (!text) return -1;
    for (long i = 0; i < n; ++i)
      if (strcmp(reinterpret_cast<const char *>(valueAt(s, i)), text) == 0) return i;
    return -1;
  }
  for (long i = 0; i < n; ++i)
    if (valueAt(s, i) == value) return i;
  return -1;
}

long SET_memberOf(set *s, intptr_t value) { return SET_find(s, value) >= 0 ? 1 : 0; }

long SET_free(set *s) {
  if (!s) return 0;
  if (s->texts) {
    long n = CONTNR_count(s->values);
    for (long i = 0; i < n; ++i) SESSION_mfree(reinterpret_cast<void *>(valueAt(s, i)));
  }
  CONTNR_free(s->values);
  SESSION_mfree(s);
  return 1;
}

}  // extern "C"
