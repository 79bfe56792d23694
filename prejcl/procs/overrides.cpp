// Step parameters and overrides: the calling EXEC operands as symbols of a procedure, the
// collection of a caller's DD statements for one procedure step, and the merge and writing
// order of DD parameter lists.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "prejcl/input/input.h"
#include "prejcl/procs/lists.h"
#include "prejcl/procs/procs.h"
#include "prejcl/statements/statements.h"

namespace {

// Names and keywords are compared without regard to case.
bool sameName(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

constexpr size_t kUnquotedMax = 510;  // an unquoted value keeps at most this many characters
constexpr size_t kSmallOrder = 16;    // calling operands up to this many are ordered by insertion
constexpr size_t kKeptOperands = 256;  // the work lists of a call are kept up to this many operands

// Value as the procedure sees it: V='X Y' is X Y, 'IT''S' is IT'S, ('A','B') is 'A','B',
// IT''S is IT'S, A'B is AB, '' is empty.  The result is written over the value.
void unquote(char *v) {
  if (v == nullptr) return;
  size_t n = std::strlen(v);
  size_t i = 0;
  bool paren = false, quoted = false;
  if (v[0] == '(' && v[1] == '\'') {
    paren = true;
    i = 1;
  }
  if (v[i] == '\'') {
    quoted = true;
    if (!paren) ++i;
  }
  char out[kUnquotedMax + 1];
  size_t o = 0;
  bool pending = false;
  for (; i < n && o < kUnquotedMax; ++i) {
    char c = v[i];
    if (paren) {
      if (c == ')') continue;
      out[o++] = c;
      pending = false;
    } else if (c == '\'') {
      if (!pending) {
        pending = true;
      } else if (!quoted || i != n - 1) {
        out[o++] = '\'';
        pending = false;
      }
    } else {
      out[o++] = c;
      pending = false;
    }
  }
  out[o] = '\0';
  std::memcpy(v, out, o + 1);
}

// One keyword in a DD merge: the same name (in any case), or two forms of one keyword,
// which share a keyword code (DSN and DSNAME, VOL and VOLUME).  An operand without a code
// (-1) is matched by its name alone.
bool sameDdKeyword(const jclparm *a, const jclparm *b) {
  return sameName(a->name, b->name) || (a->code >= 0 && a->code == b->code);
}

// A symbol's own copy of its value text, so that unquoting it leaves the calling EXEC's
// operand as coded: a value is unquoted once, at the level it is passed to.
void ownValue(jclparm *p) {
  if (p->value == nullptr || runState == nullptr || runState->strings == nullptr) return;
  char *copy = nullptr;
  uint32_t ref = 0;
  if (STRTAB_putStringForPerm(runState->strings, p->value, &copy, &ref) != 1 || copy == nullptr) return;
  p->value = copy;
  p->textRef = ref;
}

// The keywords of a DD parameter list, indexed by name (in upper case) and by keyword code,
// to tell at once whether the list holds an operand's keyword as sameDdKeyword tells it.
// Without memory for the index the list itself is searched.
struct ddindex {
  contnr *list = nullptr;
  bool indexed = true;
  std::unordered_set<std::string> names;
  std::unordered_set<int32_t> codes;
};

std::string upperName(const jclparm *p) {
  std::string k(p->name, strnlen(p->name, sizeof p->name));
  for (char &c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

void indexAdd(ddindex &ix, const jclparm *p) {
  if (!ix.indexed) return;
  try {
    ix.names.insert(upperName(p));
    if (p->code >= 0) ix.codes.insert(p->code);
  } catch (const std::bad_alloc &) {
    ix.indexed = false;
    ix.names.clear();
    ix.codes.clear();
  }
}

void indexList(ddindex &ix, contnr *list) {
  ix.list = list;
  long count = CONTNR_count(list);
  for (long i = 0; i < count; ++i)
    if (jclparm *o = PREJCL_parmAt(list, i)) indexAdd(ix, o);
}

bool indexHolds(ddindex &ix, const jclparm *q) {
  if (ix.indexed) {
    try {
      return ix.names.count(upperName(q)) != 0 || (q->code >= 0 && ix.codes.count(q->code) != 0);
    } catch (const std::bad_alloc &) {
      ix.indexed = false;
      ix.names.clear();
      ix.codes.clear();
    }
  }
  long count = CONTNR_count(ix.list);
  for (long i = 0; i < count; ++i) {
    const jclparm *o = PREJCL_parmAt(ix.list, i);
    if (o != nullptr && sameDdKeyword(o, q)) return true;
  }
  return false;
}

// One calling operand applied to the procedure's symbols: it replaces every default of the
// same group, qualifier and name, or is added when there is none; with `replace` false it is
// only added when there is none.
void applyOperand(jclfile *proc, const jclparm &op, bool replace) {
  bool present = false;
  long symbols = CONTNR_count(proc->symbols);
  for (long e = 0; e < symbols; ++e) {
    jclparm *sym = PREJCL_parmAt(proc->symbols, e);
    if (sym != nullptr && PREJCL_parmCompare(&op, sym) == 0) {
      if (replace) *sym = op;
      present = true;
    }
  }
  if (!present) CONTNR_add(proc->symbols, &op);
}

// A calling operand as the procedure takes it.  By the system's rules an EXEC keyword of a
// call is no symbol (false), the operand's value is its own copy, and the nearest call wins:
// a call further out gives only what the nearer calls and the defaults leave.
bool takeOperand(const jclparm *p, bool nearestCall, jclparm *out, bool *replace) {
  bool system = optSystemRules != 0;
  if (system && PREJCL_isExecKeyword(p)) return false;
  *out = *p;
  if (system) ownValue(out);
  *replace = !system || nearestCall;
  return true;
}

struct takenoperand {
  jclparm op;
  bool replace;
};

// The work lists of lastOperands, kept by the thread from call to call: a procedure call
// fills them again without allocating once they have grown to its number of operands.
struct operandlists {
  std::vector<takenoperand> all, last;
  std::vector<size_t> order;
};
thread_local operandlists operandWork;

// The calling operands in the order they are applied (the innermost caller first, each in
// its own order), one of each group, qualifier and name: the last that replaces, else the
// first that only adds.  The list stays the thread's, valid until its next call.
const std::vector<takenoperand> &lastOperands(int top) {
  operandlists &w = operandWork;
  // Lists grown by a call of very many operands are not kept for the calls after it.
  if (w.all.capacity() > kKeptOperands) w = operandlists{};
  std::vector<takenoperand> &all = w.all;
  all.clear();
  for (int i = top - 1; i >= 0; --i) {
    jclfile *caller = runState->slot[i];
    if (caller == nullptr) continue;
    long count = CONTNR_count(caller->execParms);
    for (long k = 0; k < count; ++k) {
      jclparm *p = PREJCL_parmAt(caller->execParms, k);
      takenoperand t;
      if (p != nullptr && takeOperand(p, i == top - 1, &t.op, &t.replace)) all.push_back(t);
    }
  }
  std::vector<size_t> &order = w.order;
  order.resize(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto before = [&](size_t a, size_t b) { return PREJCL_parmCompare(&all[a].op, &all[b].op) < 0; };
  if (order.size() <= kSmallOrder) {
    // A few operands are put in order by insertion, which keeps equal ones as they came.
    for (size_t i = 1; i < order.size(); ++i)
      for (size_t j = i; j > 0 && before(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  std::vector<takenoperand> &last = w.last;
  last.clear();
  for (size_t i = 0; i < order.size();) {
    size_t end = i + 1;
    while (end < order.size() && PREJCL_parmCompare(&all[order[i]].op, &all[order[end]].op) == 0) ++end;
    const takenoperand *chosen = nullptr;
    for (size_t j = i; j < end; ++j)
      if (all[order[j]].replace) chosen = &all[order[j]];
    last.push_back(chosen != nullptr ? *chosen : all[order[i]]);
    i = end;
  }
  return last;
}

// A line that begins "//" and no "*" behind it.
bool atStatementLine(const char *cur) { return cur != nullptr && cur[0] == '/' && cur[1] == '/' && cur[2] != '*'; }

}  // namespace

contnr *PREJCL_ownStmtParms(jclfile *ctx) {
  if (CONTNR_count(ctx->overrides) == 0 && ctx->overrides != nullptr) {
    void *p = nullptr;
    if (CONTNR_getForUpdate(ctx->overrides, 0, &p) == 1 && p != nullptr) static_cast<stepovr *>(p)->parms = ctx->stmtParms;
  }
  stepovr *first = PREJCL_overrideAt(ctx->overrides, 0);
  return first != nullptr && first->parms != nullptr ? first->parms : ctx->stmtParms;
}

void PREJCL_dropOverride(jclfile *ctx, long index) {
  stepovr *e = PREJCL_overrideAt(ctx->overrides, index);
  if (e == nullptr) return;
  if (index == 0) {
    // Entry 0 stays in place: its list is the context's own statement list.
    CONTNR_clear(e->parms);
    e->ddName[0] = '\0';
    return;
  }
  CONTNR_free(e->parms);
  e->parms = nullptr;
  CONTNR_markForDelete(ctx->overrides, index);
}

// The calling EXEC operands, and those of every EXEC further out, become symbols of the
// procedure: an operand replaces the default of the same group, qualifier and name, and
// the outermost call wins (by the system's rules the nearest: see takeOperand).
void PREJCL_mergeExecParms() {
  int top = PREJCL_procSlot();
  if (top < 1) return;
  jclfile *proc = runState->slot[top];
  // The defaults in order, then one merge with the operand kept of each name: every default
  // of that name takes its value (unless the operand only adds), a name without a default is
  // added once.
  CONTNR_sort(proc->symbols, PREJCL_parmCompare);
  try {
    const std::vector<takenoperand> &last = lastOperands(top);
    long symbols = CONTNR_count(proc->symbols);
    long s = 0;
    for (const takenoperand &t : last) {
      jclparm *sym = nullptr;
      while (s < symbols && (sym = PREJCL_parmAt(proc->symbols, s)) != nullptr && PREJCL_parmCompare(sym, &t.op) < 0) ++s;
      bool present = false;
      for (long e = s; e < symbols; ++e) {
        sym = PREJCL_parmAt(proc->symbols, e);
        if (sym == nullptr || PREJCL_parmCompare(sym, &t.op) != 0) break;
        if (t.replace) *sym = t.op;
        present = true;
      }
      if (!present) CONTNR_add(proc->symbols, &t.op);
    }
  } catch (const std::bad_alloc &) {
    // Without room for the merge, the operands are applied one by one, in the same order.
    for (int i = top - 1; i >= 0; --i) {
      jclfile *caller = runState->slot[i];
      long count = caller != nullptr ? CONTNR_count(caller->execParms) : 0;
      for (long k = 0; k < count; ++k) {
        jclparm *p = PREJCL_parmAt(caller->execParms, k);
        jclparm op;
        bool replace = true;
        if (p != nullptr && takeOperand(p, i == top - 1, &op, &replace)) applyOperand(proc, op, replace);
      }
    }
  }
  CONTNR_sort(proc->symbols, PREJCL_parmCompare);
  long symbols = CONTNR_count(proc->symbols);
  for (long s = 0; s < symbols; ++s) {
    jclparm *sym = PREJCL_parmAt(proc->symbols, s);
    if (sym != nullptr) unquote(sym->value);
  }
}

// The caller's DD statements for one procedure step: a run of stepname.ddname (or ddname)
// statements from where the previous step's collection stopped.
int32_t PREJCL_collectOverrides(jclfile *caller, const char *label, const char *stepName) {
  caller->stmtParms = PREJCL_ownStmtParms(caller);
  long count = CONTNR_count(caller->overrides);
  for (long i = 0; i < count; ++i) {
    stepovr *e = PREJCL_overrideAt(caller->overrides, i);
    if (e == nullptr) continue;
    if (i == 0) {
      CONTNR_clear(e->parms);
      e->ddName[0] = '\0';
      continue;
    }
    CONTNR_free(e->parms);
    e->parms = nullptr;
    CONTNR_markForDelete(caller->overrides, i);
  }
  CONTNR_crunch(caller->overrides);

  // Move to the caller's next statement, writing the comment lines and null statements met.
  PREJCL_rewind(caller);
  if (!PREJCL_isStatement(caller)) {
    for (;;) {
      // The caller's input ending here (its member's end, or a null statement that ends
      // it) ends the collection like any statement that is no override: there is nothing
      // to collect, and the expansion goes on to its end.
      if (PREJCL_copyComments(caller) != 1 || PREJCL_copyNullStatements(caller) != 1) return 1;
      PREJCL_rewind(caller);
      if (PREJCL_isComment(caller)) continue;  // a comment behind null statements is copied too
      PREJCL_rewind(caller);
      if (!PREJCL_isNullStatement(caller)) break;
      PREJCL_rewind(caller);
      if (PREJCL_readLine(caller, 1) != 1) break;
      PREJCL_rewind(caller);
      if (PREJCL_isStatement(caller)) break;
    }
    PREJCL_rewind(caller);
  }
  if (PREJCL_collectDdOverride(caller, stepName) != 1) return 1;
  for (;;) {
    if (!atStatementLine(caller->cur)) PREJCL_readLine(caller, 1);
    if (label[0] != '\0') {
      PREJCL_copyComments(caller);
      caller->ddConcat++;
    }
    if (PREJCL_collectDdOverride(caller, stepName) != 1) break;
  }
  return 1;
}

// A keyword of the override replaces the procedure's keyword of that name or of its other
// form; keywords that only the procedure has are added.  An override whose first operand is
// * or DUMMY replaces the procedure statement whole.
int32_t PREJCL_mergeDdParms(contnr *overrideList, contnr *procList) {
  if (optSystemRules != 0) return PREJCL_sysMergeDdParms(overrideList, procList);
  jclparm *first = PREJCL_parmAt(overrideList, 0);
  if (first == nullptr) return 1;
  const char *v = first->value != nullptr ? first->value : "";
  if (sameName(v, "*") || sameName(v, "DUMMY")) return 1;
  int32_t group = first->group;
  long count = CONTNR_count(procList);
  // A procedure keyword is added when no operand of the list, the ones added before it
  // included, holds its keyword.
  ddindex held;
  indexList(held, overrideList);
  for (long k = 0; k < count; ++k) {
    jclparm *q = PREJCL_parmAt(procList, k);
    if (q == nullptr || indexHolds(held, q)) continue;
    jclparm copy = *q;
    copy.group = group;
    if (CONTNR_add(overrideList, &copy) == 1) indexAdd(held, &copy);
  }
  CONTNR_sort(overrideList, PREJCL_parmCompare);
  return 1;
}

// Writing order: DLM first, the data set name last, and no DUMMY beside a data set name.
int32_t PREJCL_orderDdParms(contnr *list) {
  long count = CONTNR_count(list);
  long dsn = -1, dlm = -1, dummy = -1;
  for (long i = 0; i < count; ++i) {
    jclparm *p = PREJCL_parmAt(list, i);
    if (p == nullptr) continue;
    if (p->code == kCodeDsn) dsn = i;
    if (p->code == kCodeDlm) dlm = i;
    if (p->code == kCodeDummy) dummy = i;
  }
  // A positional parameter stands first in valid JCL: by the system's rules DLM stays
  // behind the * or DATA it belongs to.
  if (dlm > 0 && optSystemRules == 0) {
    jclparm copy = *PREJCL_parmAt(list, dlm);
    CONTNR_insertElement(list, 0, &copy);
    CONTNR_markForDelete(list, dlm + 1);
    if (dsn >= 0) ++dsn;
    if (dummy >= 0) ++dummy;
  }
  if (dsn >= 0) {
    // A data set name that stands last already stays where it is.  Otherwise, in a list with
    // no element marked for deletion, the ones behind it move up one place and it takes the
    // last (what an append and a crunch would give).
    long last = CONTNR_count(list) - 1;
    if (dsn != last && CONTNR_markedCount(list) == 0) {
      jclparm copy = *PREJCL_parmAt(list, dsn);
      for (long i = dsn; i < last; ++i) CONTNR_assign(list, i, PREJCL_parmAt(list, i + 1));
      CONTNR_assign(list, last, &copy);
      if (dummy > dsn) --dummy;
    } else if (dsn != last) {
      jclparm copy = *PREJCL_parmAt(list, dsn);
      CONTNR_add(list, &copy);
      CONTNR_markForDelete(list, dsn);
    }
    // By the system's rules DUMMY beside a data set name still makes the statement dummy.
    if (dummy >= 0 && optSystemRules == 0) CONTNR_markForDelete(list, dummy);
  }
  CONTNR_crunch(list);
  return 1;
}
