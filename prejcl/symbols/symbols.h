// Symbolic parameters: lookup and substitution of &NAME references, and SET statements.
#ifndef PREJCL_SYMBOLS_SYMBOLS_H
#define PREJCL_SYMBOLS_SYMBOLS_H

#include "prejcl/run/records.h"

// A symbol lookup key: a qualifier (null or empty for none) and a name text that starts at
// the first character of the name and may run on past it.
struct symkey {
  const char *qualifier;
  const char *name;
};

void PREJCL_substituteSymbols(const char *scopeName, char *text, int capacity);
void PREJCL_substituteValue(const char *scopeName, uint32_t *textRef, char **value);
int PREJCL_symbolKeyCompare(const void *key, const void *record);
// Whether a symbol list in its lookup order (the parameter record order) may hold a
// definition with a qualifier: false when its last record has none and all its records are
// of one group, since qualified records sort behind the unqualified ones of their group.
bool PREJCL_mayHoldQualified(contnr *list);
// The value SYMBOLIC.INI gives the symbol named by the `length` characters at `name`: 1 with
// the value in `value` (at most size - 1 characters), 0 when it gives none.
int32_t PREJCL_profileSymbol(const char *name, size_t length, char *value, size_t size);

// SET statements. Nonzero when the current line is a SET statement (its symbols are then
// defined): 1 with the reader on the statement's last line; 2 when a further operand was
// promised (a trailing comma, or no operand) and the line read for it is no continuation:
// that line is the next statement, current at its start, and must not be read past.
int32_t PREJCL_isSet(jclfile *ctx);
int32_t PREJCL_defineSetSymbols(jclfile *ctx);
// Puts the SET symbols of `list` in order when some were filed after the last lookup: every
// lookup in the symbols of slot 0 calls it first.  Does nothing for any other list.
void PREJCL_orderSetSymbols(contnr *list);
// The SET symbols' tail of a run (see set.cpp), made with its run state and released with it:
// 1, or 0 without memory.
int32_t PREJCL_newSetTail(jclrun *run);
void PREJCL_freeSetTail(jclrun *run);

#endif
