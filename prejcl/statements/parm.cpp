// The order of parameter lists: group, then qualifier, then keyword.
#include <cstring>

#include "prejcl/statements/statements.h"

// A positional operand has the empty name and so comes first in its group; the empty-DD
// placeholder (group -1) comes before everything.
int PREJCL_parmCompare(const void *a, const void *b) {
  const jclparm *x = static_cast<const jclparm *>(a);
  const jclparm *y = static_cast<const jclparm *>(b);
  if (x->group != y->group) return x->group < y->group ? -1 : 1;
  int d = strcmp(x->qualifier, y->qualifier);
  if (d != 0) return d;
  return strcmp(x->name, y->name);
}
