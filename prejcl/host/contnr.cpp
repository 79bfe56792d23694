// contnr: a growable array of fixed-size elements in chunks that never move.  Chunk k holds
// B * 2^k elements (B a power of two), so element i lies in the chunk given by the bit width
// of i + B, found in constant time, and growing never copies the elements already stored.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

#include "prejcl/host/host.h"

namespace {

constexpr int kMaxChunks = 48;           // B * 2^47 elements is beyond any address space
constexpr unsigned long kMinFirst = 4;   // smallest first chunk, in elements
constexpr unsigned long kMaxFirst = 4096;
constexpr size_t kStackElement = 1024;   // elements up to this size are staged on the stack
constexpr long kSmallSort = 16;          // lists up to this long are sorted by insertion

}  // namespace

// Each chunk holds its elements followed by one delete-mark byte per element.
struct contnr {
  size_t size;          // bytes per element
  long count;
  long marked;          // elements marked for deletion
  unsigned shift;       // log2 of B, the first chunk's element count
  int chunkCount;
  // Where the next appended element goes while its chunk has room: the element, its mark
  // byte, and how many more the chunk holds (0: the next append locates its place).
  unsigned char *next;
  unsigned char *nextMark;
  unsigned long room;
  unsigned char *chunks[kMaxChunks];
};

namespace {

unsigned long chunkElements(const contnr *c, int k) { return (1ul << c->shift) << k; }

// The chunk and the offset in it of element i.
void locate(const contnr *c, long i, int *k, unsigned long *offset) {
  unsigned long v = static_cast<unsigned long>(i) + (1ul << c->shift);
  *k = static_cast<int>(std::bit_width(v)) - 1 - static_cast<int>(c->shift);
  *offset = v - chunkElements(c, *k);
}

unsigned char *elemBeyondFirst(const contnr *c, long i) {
  int k;
  unsigned long off;
  locate(c, i, &k, &off);
  return c->chunks[k] + off * c->size;
}

// Most lists never grow past their first chunk: its elements are found without locating it.
inline unsigned char *elem(const contnr *c, long i) {
  if (static_cast<unsigned long>(i) < (1ul << c->shift)) return c->chunks[0] + static_cast<unsigned long>(i) * c->size;
  return elemBeyondFirst(c, i);
}

unsigned char *mark(const contnr *c, long i) {
  unsigned long first = 1ul << c->shift;
  if (static_cast<unsigned long>(i) < first) return c->chunks[0] + first * c->size + static_cast<unsigned long>(i);
  int k;
  unsigned long off;
  locate(c, i, &k, &off);
  return c->chunks[k] + chunkElements(c, k) * c->size + off;
}

[[gnu::noinline]] unsigned char *appendLocated(contnr *c);

// Makes room for one more element at the end and returns it, zero-filled and unmarked.
unsigned char *append(contnr *c) {
  if (c->room > 0 && c->count < LONG_MAX) {
    // Behind the element appended last, in the same chunk.
    unsigned char *e = c->next;
    memset(e, 0, c->size);
    *c->nextMark++ = 0;
    c->next += c->size;
    --c->room;
    ++c->count;
    return e;
  }
  return appendLocated(c);
}

// An append that locates its place: the first in a chunk, or after a clear or crunch.
unsigned char *appendLocated(contnr *c) {
  if (c->count == LONG_MAX) return nullptr;
  int k;
  unsigned long off;
  locate(c, c->count, &k, &off);
  if (k >= kMaxChunks) return nullptr;
  if (k >= c->chunkCount) {
    unsigned long n = chunkElements(c, k);
    if (n > SIZE_MAX / (c->size + 1)) return nullptr;
    // Every element and its mark byte are cleared as they are appended: the chunk is not.
    auto *chunk = static_cast<unsigned char *>(SESSION_mallocUncleared(n * (c->size + 1)));
    if (!chunk) return nullptr;
    c->chunks[k] = chunk;
    c->chunkCount = k + 1;
  }
  unsigned char *e = c->chunks[k] + off * c->size;
  // A chunk kept over a clear may hold old contents.
  memset(e, 0, c->size);
  unsigned long n = chunkElements(c, k);
  c->chunks[k][n * c->size + off] = 0;
  ++c->count;
  if (c->count < LONG_MAX) {
    c->next = e + c->size;
    c->nextMark = c->chunks[k] + n * c->size + off + 1;
    c->room = n - off - 1;
  }
  return e;
}

bool inRange(const contnr *c, long i) { return c && i >= 0 && i < c->count; }

// First index whose element is not less than the key (cmp(key, element) <= 0).
long lowerBound(const contnr *c, const void *key, CONTNR_compare cmp) {
  long lo = 0, hi = c->count;
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    if (cmp(key, elem(c, mid)) > 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// First index whose element is greater than the key: equal elements stay before it.
long upperBound(const contnr *c, const void *key, CONTNR_compare cmp) {
  long lo = 0, hi = c->count;
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    if (cmp(key, elem(c, mid)) >= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Inserts a copy of the element before index (0 <= index <= count).  The element is staged
// first because it may be one of the container's own, which the shift overwrites.
long insertAt(contnr *c, long index, const void *element) {
  unsigned char small[kStackElement];
  std::vector<unsigned char> large;
  unsigned char *staged = small;
  if (c->size > kStackElement) {
    try {
      large.resize(c->size);
    } catch (const std::bad_alloc &) {
      return 0;
    }
    staged = large.data();
  }
  memcpy(staged, element, c->size);
  if (!append(c)) return 0;
  for (long i = c->count - 1; i > index; --i) {
    memcpy(elem(c, i), elem(c, i - 1), c->size);
    *mark(c, i) = *mark(c, i - 1);
  }
  memcpy(elem(c, index), staged, c->size);
  *mark(c, index) = 0;
  return 1;
}

}  // namespace

extern "C" {

long CONTNR_new(contnr **out, long initialCount, long elementSize) {
  if (!out) return 0;
  *out = nullptr;
  if (elementSize <= 0) return 0;
  // The chunk table is read only below chunkCount: it is left uncleared.
  auto *c = static_cast<contnr *>(SESSION_mallocUncleared(sizeof(contnr)));
  if (!c) return 0;
  unsigned long first = initialCount > 0 ? static_cast<unsigned long>(initialCount) : 0;
  first = std::clamp(first, kMinFirst, kMaxFirst);
  c->count = 0;
  c->marked = 0;
  c->chunkCount = 0;
  c->room = 0;
  c->size = static_cast<size_t>(elementSize);
  c->shift = static_cast<unsigned>(std::countr_zero(std::bit_ceil(first)));
  *out = c;
  return 1;
}

long CONTNR_count(const contnr *c) { return c ? c->count : 0; }

long CONTNR_get(contnr *c, long index, void **out) {
  if (!out) return 0;
  if (!inRange(c, index)) {
    *out = nullptr;
    return 0;
  }
  *out = elem(c, index);
  return 1;
}

long CONTNR_getForUpdate(contnr *c, long index, void **out) {
  if (!out) return 0;
  *out = nullptr;
  if (!c) return 0;
  if (index == c->count) {
    *out = append(c);
    return *out ? 1 : 0;
  }
  return CONTNR_get(c, index, out);
}

long CONTNR_add(contnr *c, const void *element) {
  if (!c || !element) return 0;
  unsigned char *e = append(c);
  if (!e) return 0;
  memcpy(e, element, c->size);
  return 1;
}

long CONTNR_insertElement(contnr *c, long index, const void *element) {
  if (!c || !element || index < 0 || index > c->count) return 0;
  return insertAt(c, index, element);
}

long CONTNR_assign(contnr *c, long index, const void *element) {
  if (!inRange(c, index) || !element) return 0;
  memmove(elem(c, index), element, c->size);
  return 1;
}

long CONTNR_addOrdered(contnr *c, const void *element, long, CONTNR_compare cmp) {
  if (!c || !element || !cmp) return 0;
  return insertAt(c, upperBound(c, element, cmp), element);
}

long CONTNR_sort(contnr *c, CONTNR_compare cmp) {
  if (!c || !cmp) return 0;
  if (c->count < 2) return 1;
  // Lists are mostly sorted again after an append in order: a list already in order stays
  // as it is, which is what the stable sort would leave.
  long inOrder = 1;
  while (inOrder < c->count && cmp(elem(c, inOrder - 1), elem(c, inOrder)) <= 0) ++inOrder;
  if (inOrder == c->count) return 1;
  if (c->count <= kSmallSort && c->size <= kStackElement) {
    // A short list (a statement's operands) is sorted by insertion from the first element out
    // of order, each element moved behind the last one not greater: the order the stable sort
    // gives, without its allocations.
    // Without elements marked for deletion every mark byte is 0 and stays so.
    const bool marks = c->marked != 0;
    unsigned char staged[kStackElement];
    for (long i = inOrder; i < c->count; ++i) {
      memcpy(staged, elem(c, i), c->size);
      unsigned char m = marks ? *mark(c, i) : 0;
      long j = i;
      for (; j > 0 && cmp(elem(c, j - 1), staged) > 0; --j) {
        memcpy(elem(c, j), elem(c, j - 1), c->size);
        if (marks) *mark(c, j) = *mark(c, j - 1);
      }
      memcpy(elem(c, j), staged, c->size);
      if (marks) *mark(c, j) = m;
    }
    return 1;
  }
  try {
    std::vector<long> order(static_cast<size_t>(c->count));
    for (long i = 0; i < c->count; ++i) order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [c, cmp](long a, long b) { return cmp(elem(c, a), elem(c, b)) < 0; });
    std::vector<unsigned char> staged(static_cast<size_t>(c->count) * (c->size + 1));
    unsigned char *marks = staged.data() + static_cast<size_t>(c->count) * c->size;
    for (long i = 0; i < c->count; ++i) {
      long from = order[static_cast<size_t>(i)];
      memcpy(staged.data() + static_cast<size_t>(i) * c->size, elem(c, from), c->size);
      marks[i] = *mark(c, from);
    }
    for (long i = 0; i < c->count; ++i) {
      memcpy(elem(c, i), staged.data() + static_cast<size_t>(i) * c->size, c->size);
      *mark(c, i) = marks[i];
    }
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

long CONTNR_quickMemberOf(contnr *c, const void *key, CONTNR_compare cmp) {
  if (!c || !cmp) return -1;
  long i = lowerBound(c, key, cmp);
  return i < c->count && cmp(key, elem(c, i)) == 0 ? i : -1;
}

long CONTNR_findFirstGE(contnr *c, const void *key, CONTNR_compare cmp, long,
                        long *outIndex) {
  if (!c || !cmp) return 0;
  long i = lowerBound(c, key, cmp);
  if (i >= c->count) return 0;
  if (outIndex) *outIndex = i;
  return 1;
}

long CONTNR_markForDelete(contnr *c, long index) {
  if (!inRange(c, index)) return 0;
  unsigned char *m = mark(c, index);
  if (!*m) {
    *m = 1;
    ++c->marked;
  }
  return 1;
}

long CONTNR_isMarked(const contnr *c, long index) { return inRange(c, index) && *mark(c, index) ? 1 : 0; }

long CONTNR_markedCount(const contnr *c) { return c ? c->marked : 0; }

long CONTNR_crunch(contnr *c) {
  if (!c) return 0;
  if (c->marked == 0) return 1;
  long kept = 0;
  for (long i = 0; i < c->count; ++i) {
    if (*mark(c, i)) continue;
    if (kept != i) memcpy(elem(c, kept), elem(c, i), c->size);
    *mark(c, kept) = 0;
    ++kept;
  }
  c->count = kept;
  c->marked = 0;
  c->room = 0;
  return 1;
}

long CONTNR_clear(contnr *c) {
  if (!c) return 0;
  c->count = 0;
  c->marked = 0;
  c->room = 0;
  // A list cleared to be filled again: the next append goes to the start of the first chunk.
  if (c->chunkCount > 0) {
    unsigned long first = 1ul << c->shift;
    c->next = c->chunks[0];
    c->nextMark = c->chunks[0] + first * c->size;
    c->room = first;
  }
  return 1;
}

long CONTNR_free(contnr *c) {
  if (!c) return 0;
  for (int k = 0; k < c->chunkCount; ++k) SESSION_mfree(c->chunks[k]);
  SESSION_mfree(c);
  return 1;
}

}  // extern "C"
