// The order of parameter lists: group, then qualifier, then keyword.
#include <cstring>

#include "prejcl/statements/statements.h"

namespace {

// strcmp's order (bytes compared as unsigned), compared in place: qualifiers are mostly
// empty and names short, and most differ within their first two bytes.
int compareText(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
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
