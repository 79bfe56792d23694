// strtab: a pool of permanent texts in chunks that are released only with the pool.
#include <stdint.h>
#include <string.h>

#include "prejcl/host/host.h"

namespace {

constexpr size_t kMinChunk = 256;

struct chunk {
  chunk *next;
  size_t size;  // bytes of text room after the header
  size_t used;
};

char *room(chunk *c) { return reinterpret_cast<char *>(c + 1); }

}  // namespace

struct strtab {
  chunk *head;       // the chunk being filled; older chunks follow
  size_t chunkSize;  // room of an ordinary chunk
  uint32_t lastRef;
};

namespace {

chunk *newChunk(size_t size) {
  if (size > SIZE_MAX - sizeof(chunk)) return nullptr;
  // Only the bytes put into a chunk are ever read: its room is left uncleared.
  auto *c = static_cast<chunk *>(SESSION_mallocUncleared(sizeof(chunk) + size));
  if (c) *c = chunk{nullptr, size, 0};
  return c;
}

// A chunk with room for `n` more bytes when the one being filled has none: a text longer
// than a chunk gets a chunk of its own, behind the one being filled; else a new chunk is
// filled from then on.
[[gnu::noinline]] chunk *chunkFor(strtab *t, size_t n) {
  if (n > t->chunkSize) {
    chunk *c = newChunk(n);
    if (!c) return nullptr;
    if (t->head) {
      c->next = t->head->next;
      t->head->next = c;
    } else {
      t->head = c;
    }
    return c;
  }
  chunk *c = newChunk(t->chunkSize);
  if (!c) return nullptr;
  c->next = t->head;
  t->head = c;
  return c;
}

}  // namespace

extern "C" {

long STRTAB_new(strtab **out, long initialSize, void *, void *, void *, void *) {
  if (!out) return 0;
  *out = nullptr;
  auto *t = static_cast<strtab *>(SESSION_malloc(sizeof(strtab)));
  if (!t) return 0;
  t->chunkSize = initialSize > static_cast<long>(kMinChunk) ? static_cast<size_t>(initialSize)
                                                            : kMinChunk;
  *out = t;
  return 1;
}

long STRTAB_putStringForPerm(strtab *t, const char *text, char **outText, uint32_t *outRef) {
  if (!t || !text) return 0;
  return STRTAB_putTextForPerm(t, text, strlen(text), outText, outRef);
}

long STRTAB_putTextForPerm(strtab *t, const char *text, size_t length, char **outText, uint32_t *outRef) {
  if (!t || !text || length == SIZE_MAX) return 0;
  size_t n = length + 1;
  chunk *c = t->head;
  if (n > t->chunkSize || !c || c->size - c->used < n) {
    c = chunkFor(t, n);
    if (!c) return 0;
  }
  char *copy = room(c) + c->used;
  memcpy(copy, text, length);
  copy[length] = '\0';
  c->used += n;
  if (outText) *outText = copy;
  if (outRef) *outRef = ++t->lastRef;
  return 1;
}

long STRTAB_free(strtab **t) {
  if (!t || !*t) return 0;
  for (chunk *c = (*t)->head; c;) {
    chunk *next = c->next;
    SESSION_mfree(c);
    c = next;
  }
  SESSION_mfree(*t);
  *t = nullptr;
  return 1;
}

}  // extern "C"
