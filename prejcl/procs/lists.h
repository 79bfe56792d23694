// Element access for the lists that procedure expansion walks: parameter records, override
// entries, and the slot of the procedure being expanded.  Internal to prejcl/procs.
#ifndef PREJCL_PROCS_LISTS_H
#define PREJCL_PROCS_LISTS_H

#include "prejcl/output/output.h"
#include "prejcl/run/records.h"

// The record at `index`, in place; null when out of range.
inline jclparm *PREJCL_parmAt(contnr *list, long index) {
  void *p = nullptr;
  return CONTNR_get(list, index, &p) == 1 ? static_cast<jclparm *>(p) : nullptr;
}

inline stepovr *PREJCL_overrideAt(contnr *list, long index) {
  void *p = nullptr;
  return CONTNR_get(list, index, &p) == 1 ? static_cast<stepovr *>(p) : nullptr;
}

// Records where an operand was read from: the member and line it stands in (an INCLUDE
// member's own, when it was read from one), and its column.
inline void PREJCL_mapOperand(const jclparm *p) {
  if (p->srcPath != nullptr)
    PREJCL_mapPosition(p->srcPath, p->column, static_cast<int32_t>(p->srcLine));
  else
    PREJCL_mapPosition(p->owner != nullptr ? p->owner->path : "", p->column, static_cast<int32_t>(p->lineNo));
}

// The procedure being expanded is in the highest occupied slot: the one before the first
// empty slot from 1 on, or the last slot when all are occupied.
inline int PREJCL_procSlot() {
  for (int s = 1; s < kSlotCount; ++s)
    if (runState->slot[s] == nullptr) return s - 1;
  return kSlotCount - 1;
}

#endif
