// The one bounded copy into fixed fields.
#include <cstring>

#include "prejcl/run/records.h"

void PREJCL_copyField(char *dst, size_t size, const char *src, size_t length) {
  if (dst == nullptr || size == 0) return;
  size_t n = 0;
  if (src != nullptr) {
    // With size 9 and length 72, at most 8 bytes are read, so src needs no terminator within them.
    n = strnlen(src, length < size - 1 ? length : size - 1);
    memcpy(dst, src, n);
  }
  dst[n] = '\0';
}

void PREJCL_copyField(char *dst, size_t size, const char *src) {
  // The largest size_t leaves size - 1 as the effective limit.
  PREJCL_copyField(dst, size, src, static_cast<size_t>(-1));
}
