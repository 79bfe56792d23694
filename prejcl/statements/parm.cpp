// The order of parameter lists: group, then qualifier, then keyword.
#include <cstring>

#include "prejcl/statements/statements.h"

namespace {

// strcmp's order, its first bytes compared in place: most qualifiers are empty, and most
// names differ in their first byte.
int compareText(const char *a, const char *b) {
  unsigned char x = static_cast<unsigned char>(a[0]), y = static_cast<unsigned char>(b[0]);
  if (x != y) return x < y ? -1 : 1;
  return x == '\0' ? 0 : strcmp(a + 1, b + 1);
}

}  // namespace

// A positional operand has the empty name and so comes first in its group; the empty-DD
// placeholder (group -1) comes before everything.
int PREJCL_parmCompare(const void *a, const void *b) {
  const jclparm *x = static_cast<const jclparm *>(a);
  const jclparm *y = static_cast<const jclparm *>(b);
  if (x->group != y->group) return x->group < y->group ? -1 : 1;
  int d = compareText(x->qualifier, y->qualifier);
  if (d != 0) return d;
  return compareText(x->name, y->name);
}
