// The DD writers: a member's own DD or OUTPUT statement, an override entry's statement, the
// override entries left over for a step, a caller's DD statement, and the in-stream data
// that belongs to a statement.
#include <strings.h>

#include <cstring>
#include <string>

#include "prejcl/output/output.h"
#include "prejcl/procs/lists.h"
#include "prejcl/procs/procs.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

// Names and keywords are compared without regard to case.
bool sameName(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Every further operand stands in column 17 of a line of its own.
constexpr char kSeparator[] = ",\n//              ";
constexpr size_t kSeparatorLength = sizeof kSeparator - 1;
constexpr size_t kFoldColumn = 72;
constexpr size_t kFirstOperandColumn = 17;

// How each writer writes an operand whose name is unusual: a name holding "=" comes from a
// symbol whose value held one, a name beginning with "&" is a symbol that was undefined.
enum class form { override, caller };

// Substitutes the operand's value in place and records where it came from.
const char *prepare(jclfile *member, jclparm *p) {
  if (p->value != nullptr) {
    thisRun.symbolPlace = p;
    PREJCL_substituteValue(member->procName, &p->textRef, &p->value);
    thisRun.symbolPlace = nullptr;
  }
  PREJCL_mapOperand(p);
  return p->value != nullptr ? p->value : "";
}

void writeOperand(jclfile *member, jclparm *p, form f) {
  const char *v = prepare(member, p);
  const char *n = p->name;
  bool hasEq = std::strchr(n, '=') != nullptr;
  bool symbol = n[0] == '&';
  if (n[0] == '\0') {
    PREJCL_writeText(v);
  } else if (hasEq) {
    if (v[0] == '\0')
      PREJCL_writeText(n);
    else if (f == form::override)
      PREJCL_writeText(n, "=", v);
    else
      PREJCL_writeText(n, v);
  } else if (symbol) {
    if (f == form::caller)
      PREJCL_writeText(n);
    else if (v[0] != '\0')
      PREJCL_writeText(n, "=", v);
    else
      PREJCL_writeText(n, "=");
  } else {
    PREJCL_writeText(n, "=", v);
  }
}

// A long value is folded at a comma outside apostrophes once the line would pass column 72
// (the operand's name, of `nameLength` bytes, stands before it from column 17).
void writeFolded(size_t nameLength, const char *value) {
  size_t c = nameLength + kFirstOperandColumn;
  size_t len = std::strlen(value);
  if (len + c <= kFoldColumn) {
    PREJCL_writeBytes(value, len);
    return;
  }
  bool quote = false;
  long comma = -1;
  size_t start = 0;
  for (size_t j = 0; j < len; ++j) {
    char ch = value[j];
    if (ch == '\n')
      c = 0;
    else if (ch == '\'')
      quote = !quote;
    else if (ch == ',' && !quote)
      comma = static_cast<long>(j);
    if (comma >= 0 && c > kFoldColumn) {
      std::string part(value + start, static_cast<size_t>(comma) + 1 - start);
      // The value goes on in column 5 of the next line.
      PREJCL_write("%s\n//  ", part.c_str());
      start = static_cast<size_t>(comma) + 1;
      c = j - static_cast<size_t>(comma) + 4;
      comma = -1;
    }
    ++c;
  }
  PREJCL_writeBytes(value + start, len - start);
}

// The operand that carries a statement's in-stream data: the only operand, or the second
// behind DLM.  A merged list (an override that added operands to a DD * statement) has no
// such form; its data block is the one of the positional operand that captured one.
jclparm *dataOperand(contnr *list) {
  long count = CONTNR_count(list);
  jclparm *data = nullptr;
  if (count == 1) {
    data = PREJCL_parmAt(list, 0);
  } else if (count == 2) {
    jclparm *first = PREJCL_parmAt(list, 0);
    if (first != nullptr && first->code == kCodeDlm) data = PREJCL_parmAt(list, 1);
  }
  if (data != nullptr && data->name[0] == '\0') return data;
  for (long i = 0; i < count; ++i) {
    jclparm *p = PREJCL_parmAt(list, i);
    if (p != nullptr && p->name[0] == '\0' && p->dataNo != 0) return p;
  }
  return nullptr;
}

}  // namespace

int PREJCL_dataNoCompare(const void *a, const void *b) {
  int32_t x = static_cast<const instreamrec *>(a)->blockNo;
  int32_t y = static_cast<const instreamrec *>(b)->blockNo;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Writes the captured lines of the list's data block once, ending with its delimiter text
// (records written are marked, and passed over from then on).  0 when the block ended at a
// statement line or at the end of the member.
int32_t PREJCL_writeInstreamData(contnr *list) {
  jclparm *data = dataOperand(list);
  if (data == nullptr || data->dataNo == 0) return 1;
  int32_t result = 1;
  instreamrec key{};
  key.blockNo = static_cast<int32_t>(data->dataNo);
  long index = 0;
  contnr *records = runState->instreamData;
  if (CONTNR_findFirstGE(records, &key, PREJCL_dataNoCompare, 1, &index) == 1) {
    const char *path = data->owner != nullptr ? data->owner->path : "";
    for (;; ++index) {
      void *p = nullptr;
      if (CONTNR_get(records, index, &p) != 1 || p == nullptr) break;
      instreamrec *rec = static_cast<instreamrec *>(p);
      if (rec->blockNo != key.blockNo) break;
      if (CONTNR_isMarked(records, index)) continue;  // written before
      if (rec->srcPath != nullptr)
        PREJCL_mapPosition(rec->srcPath, 1, static_cast<int32_t>(rec->srcLine));
      else
        PREJCL_mapPosition(path, 1, static_cast<int32_t>(rec->lineNo));
      rec->text[kLineSize - 1] = '\0';
      PREJCL_writeData(rec->text);
      result = rec->consumed != 0 ? 1 : 0;
      CONTNR_markForDelete(records, index);
    }
  }
  // The records written are removed once they are half the list: writing a block costs its
  // own records, not a pass over all the data still held.
  if (2 * CONTNR_markedCount(records) > CONTNR_count(records)) CONTNR_crunch(records);
  return result;
}

// //label DD operands, or //label OUTPUT operands, from the reader's own statement.
int32_t PREJCL_writeDd(jclfile *reader) {
  PREJCL_orderDdParms(reader->stmtParms);
  // The head is recorded in the member the statement was read from: an INCLUDE member may
  // have ended while its data was captured.
  const char *operation = reader->isOutput ? "OUTPUT" : "DD";
  if (reader->stmtPath != nullptr)
    PREJCL_writeHeadFrom(reader->stmtLabel, operation, reader->stmtPath, static_cast<int32_t>(reader->stmtLineNo));
  else
    PREJCL_writeHeadAt(reader->stmtLabel, operation, reader, static_cast<int32_t>(reader->stmtLineNo));
  long count = CONTNR_count(reader->stmtParms);
  for (long i = 0; i < count; ++i) {
    jclparm *p = PREJCL_parmAt(reader->stmtParms, i);
    if (p == nullptr) continue;
    if (i > 0) PREJCL_writeBytes(kSeparator, kSeparatorLength);
    const char *v = prepare(reader, p);
    const char *n = p->name;
    size_t nameLength = std::strlen(n);
    if (nameLength > 0) {
      PREJCL_writeBytes(n, nameLength);
      if (std::memchr(n, '=', nameLength) == nullptr && n[0] != '&') PREJCL_writeBytes("=", 1);
    }
    writeFolded(nameLength, v);
  }
  PREJCL_writeText("\n");
  return PREJCL_writeInstreamData(reader->stmtParms);
}

// An override entry's statement: named head when `head` is 1, an unnamed head wherever the
// concatenation group changes.
void PREJCL_writeOverrideDd(jclfile *member, int32_t head, int32_t srcColumn, int32_t srcLine,
                            const stepovr *entry) {
  PREJCL_orderDdParms(member->stmtParms);
  const char *operation = optSystemRules != 0 && member->isOutput != 0 ? "OUTPUT" : "DD";
  // A named head is recorded where the entry's statement began, in its own member.
  if (head == 1 && entry != nullptr && entry->headPath != nullptr)
    PREJCL_writeHeadFrom(member->ddName, operation, entry->headPath, static_cast<int32_t>(entry->headLine));
  else if (head == 1)
    PREJCL_writeHead(member->ddName, operation, member, srcColumn, srcLine);
  int32_t group = 0;
  bool first = true;
  long count = CONTNR_count(member->stmtParms);
  for (long i = 0; i < count; ++i) {
    jclparm *p = PREJCL_parmAt(member->stmtParms, i);
    if (p == nullptr || PREJCL_isPlaceholder(p)) continue;
    if (p->group != group) {
      group = p->group;
      if (head == 1) PREJCL_writeText("\n");
      // By the system's rules a concatenation member's head is recorded where its
      // statement began, as a named head is.
      if (optSystemRules != 0 && entry != nullptr && entry->headPath != nullptr)
        PREJCL_writeHeadFrom("", "DD", entry->headPath, static_cast<int32_t>(entry->headLine));
      else
        PREJCL_writeHead("", "DD", member, -1, -1);
    } else if (!first) {
      PREJCL_writeBytes(kSeparator, kSeparatorLength);
    } else if (head != 1) {
      PREJCL_writeText("//");
    }
    first = false;
    writeOperand(member, p, form::override);
  }
  PREJCL_writeText("\n");
  PREJCL_writeInstreamData(member->stmtParms);
}

namespace {

// The override entries that no procedure DD statement took, of those at `entries` (in
// ascending order; every entry when null): those named `filterName` as further members of
// that statement's concatenation, or all of them as added statements.
// A caller's statement that names its DD again, after the one that overrode the statement,
// has no statement left to override: it is added to the step under its own name, and the
// unnamed statements behind it are its own members, not the overridden statement's.
void writeRemaining(jclfile *member, const char *filterName, const char *lastName, const long *entries,
                    long entryCount) {
  char last[kNameSize];
  PREJCL_copyField(last, sizeof last, lastName != nullptr ? lastName : "");
  bool membersEnded = false;  // with `filterName`: a statement naming it again was met
  long count = entries != nullptr ? entryCount : CONTNR_count(member->overrides);
  for (long k = 0; k < count; ++k) {
    long i = entries != nullptr ? entries[k] : k;
    stepovr *e = PREJCL_overrideAt(member->overrides, i);
    if (e == nullptr || e->parms == nullptr) continue;
    // Entry 0 with an empty list was used up earlier in the step (or never filled): it
    // counts as gone, like the other entries that were dropped.
    if (i == 0 && CONTNR_count(e->parms) == 0) continue;
    int32_t head = 0;
    if (filterName != nullptr) {
      if (!sameName(e->ddName, filterName)) continue;
      if (e->named != 0) membersEnded = true;
      if (membersEnded) continue;  // left to be added after the step's statements
    } else {
      head = e->named != 0 || std::strcmp(e->ddName, last) != 0 ? 1 : 0;
      PREJCL_copyField(last, sizeof last, e->ddName);
    }
    member->stmtParms = e->parms;
    PREJCL_copyField(member->ddName, sizeof member->ddName, e->ddName);
    if (optSystemRules != 0) member->isOutput = e->isOutput;
    if (i == 0 && e->ddName[0] == '\0') continue;  // nothing was collected into entry 0
    if (filterName != nullptr)
      PREJCL_writeOverrideDd(member, 0, -1, -1, e);
    else
      PREJCL_writeOverrideDd(member, head, e->srcColumn, static_cast<int32_t>(e->srcLine), e);
    PREJCL_dropOverride(member, i);
  }
  // The written lists are gone; the member's statement list is its own again.
  member->stmtParms = PREJCL_ownStmtParms(member);
}

}  // namespace

void PREJCL_writeRemainingOverrides(jclfile *member, const char *filterName, const char *lastName) {
  writeRemaining(member, filterName, lastName, nullptr, 0);
}

void PREJCL_writeFurtherMembers(jclfile *member, const char *name, const long *entries, long count) {
  writeRemaining(member, name, nullptr, entries, count);
}

// A calling member's DD statement: //step.dd DD in the job, //dd DD after a procedure.
int32_t PREJCL_writeCallerDd(jclfile *member, int32_t qualified) {
  PREJCL_orderDdParms(member->stmtParms);
  std::string label;
  if (qualified == 1 && member->ddName[0] != '\0') {
    char qual[kNameSize];
    PREJCL_copyField(qual, sizeof qual, member->qualName);
    // The blank keeps the operation apart from a label that the head does not fill.
    label = std::string(qual) + "." + member->ddName + " ";
  } else {
    label = member->ddName;
  }
  PREJCL_writeHead(label.c_str(), "DD", member, -1, -1);
  bool first = true;
  long count = CONTNR_count(member->stmtParms);
  for (long i = 0; i < count; ++i) {
    jclparm *p = PREJCL_parmAt(member->stmtParms, i);
    if (p == nullptr || (p->column == -1 && p->lineNo == 0xFFFFFFFFu)) continue;
    if (!first) PREJCL_writeBytes(kSeparator, kSeparatorLength);
    first = false;
    writeOperand(member, p, form::caller);
  }
  PREJCL_writeText("\n");
  return PREJCL_writeInstreamData(member->stmtParms);
}
