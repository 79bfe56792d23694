// The system's rules for an overriding DD statement, applied when the system-rules setting
// is on: the merge of the override with the procedure's statement.
//
// The override's parameters replace those of the procedure statement of the same keyword
// (the same name, or the same keyword code: DSN and DSNAME are one).  A keyword coded
// without a value nullifies the procedure's keyword and is not written; so does one whose
// value holds nothing but keyword subparameters without a value (VOL=SER=).  Where the override
// brings a data source (a data set name, DDNAME, SYSOUT, in-stream data, DUMMY, SUBSYS or
// PATH), it takes the place of the procedure's source.  A parameter of the procedure
// statement that excludes one of the override's is nullified: DISP, UNIT, VOL, SPACE and
// the other parameters of a data set on a volume go where the override makes the statement
// sysout, in-stream data, a DDNAME reference or a path, and what only a sysout data set, a
// path or in-stream data can have (DEST, PATHOPTS, DLM and their kind) goes with the source
// it belongs to.  DUMMY keeps only the procedure's DCB attributes, DDNAME only its BLKSIZE,
// BUFNO and DIAGNS.
//
// DCB keyword subparameters merge one by one: those coded change, the others stay where
// they stood, one coded without a value is nullified, and new ones follow.  The override's
// positional subparameter (a data set name or a backward reference) replaces the
// procedure's; without one the procedure's is dropped.  A DCB subparameter coded as a
// keyword of its own (RECFM=FB) names the same attribute as the one inside DCB=( ), so
// either form overrides the other.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "prejcl/procs/lists.h"
#include "prejcl/procs/procs.h"
#include "prejcl/statements/statements.h"

namespace {

bool sameName(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

bool inList(const char *name, const char *const *list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (sameName(name, list[i])) return true;
  return false;
}

// What a DD parameter says about the statement.
enum class kind {
  other,
  dsn,        // DSN or DSNAME, a data set by name
  ddname,     // DDNAME, a reference to a later statement
  sysout,     // SYSOUT
  instream,   // positional * or DATA
  dummy,      // positional DUMMY, or DSN=NULLFILE
  subsys,     // SUBSYS
  path,       // PATH, a file of the file system
  dataset,    // describes a data set on a volume: DISP, UNIT, VOL, SPACE, ...
  sysoutOnly, // only for a sysout data set: DEST, COPIES, HOLD, OUTPUT, ...
  pathOnly,   // only for a path: PATHDISP, PATHOPTS, PATHMODE, FILEDATA
  dlm,        // DLM, only for in-stream data
  dcb,        // DCB, or a DCB subparameter coded as a keyword
};

const char *const kDataSetKeywords[] = {
    "AMP",     "AVGREC",  "CHKPT",  "DATACLAS", "DISP",   "DSNTYPE", "DYNAM",   "EATTR",
    "EXPDT",   "KEYOFF",  "LABEL",  "LGSTREAM", "MGMTCLAS", "PROTECT", "QNAME", "RECORG",
    "RETPD",   "SECMODEL", "SPACE", "STORCLAS", "UNIT",   "VOL",     "VOLUME",
};
const char *const kSysoutKeywords[] = {"BURST", "CHARS", "COPIES", "DEST", "FLASH", "HOLD", "MODIFY", "OUTLIM", "OUTPUT", "SEGMENT"};
const char *const kPathKeywords[] = {"FILEDATA", "PATHDISP", "PATHMODE", "PATHOPTS"};
const char *const kDcbFields[] = {
    "BFALN", "BFTEK",  "BLKSIZE", "BUFIN",  "BUFL",  "BUFMAX", "BUFNO",   "BUFOFF", "BUFOUT",
    "BUFSIZE", "CPRI", "CYLOFL",  "DEN",    "DIAGNS", "DSORG", "EROPT",   "FUNC",   "GNCP",
    "INTVL", "IPLTXID", "KEYLEN", "LIMCT",  "LRECL", "MODE",   "NCP",     "NTM",    "OPTCD",
    "PCI",   "PRTSP",  "RECFM",   "RESERVE", "RKP",  "STACK",  "THRESH",  "TRTCH",
};
template <size_t N>
bool inTable(const char *name, const char *const (&table)[N]) {
  return inList(name, table, N);
}

kind kindOf(const jclparm *p) {
  const char *n = p->name;
  const char *v = p->value != nullptr ? p->value : "";
  if (n[0] == '\0') {
    if (sameName(v, "*") || sameName(v, "DATA")) return kind::instream;
    if (sameName(v, "DUMMY")) return kind::dummy;
    return kind::other;
  }
  if (p->code == kCodeDsn || sameName(n, "DSN") || sameName(n, "DSNAME"))
    return sameName(v, "NULLFILE") ? kind::dummy : kind::dsn;
  if (sameName(n, "DDNAME")) return kind::ddname;
  if (sameName(n, "SYSOUT")) return kind::sysout;
  if (sameName(n, "SUBSYS")) return kind::subsys;
  if (sameName(n, "PATH")) return kind::path;
  if (sameName(n, "DLM")) return kind::dlm;
  if (sameName(n, "DCB") || inTable(n, kDcbFields)) return kind::dcb;
  if (inTable(n, kDataSetKeywords)) return kind::dataset;
  if (inTable(n, kSysoutKeywords)) return kind::sysoutOnly;
  if (inTable(n, kPathKeywords)) return kind::pathOnly;
  return kind::other;
}

bool isSource(kind k) {
  return k == kind::dsn || k == kind::ddname || k == kind::sysout || k == kind::instream || k == kind::dummy ||
         k == kind::subsys || k == kind::path;
}

bool excludesOneWay(kind a, kind b) {
  switch (a) {
    case kind::ddname:
      return b != kind::dcb && b != kind::other && b != kind::dummy;
    case kind::sysout:
      return b == kind::instream || b == kind::subsys || b == kind::path || b == kind::dataset ||
             b == kind::pathOnly || b == kind::dlm;
    case kind::instream:
      return b == kind::subsys || b == kind::path || b == kind::dataset || b == kind::sysoutOnly ||
             b == kind::pathOnly;
    case kind::path:
      return b == kind::dsn || b == kind::subsys || b == kind::dataset || b == kind::sysoutOnly || b == kind::dlm;
    default:
      return false;
  }
}

// Two parameters that the system does not take on one DD statement.
bool exclusive(kind a, kind b) { return excludesOneWay(a, b) || excludesOneWay(b, a); }

bool emptyValue(const jclparm *p) { return p->name[0] != '\0' && (p->value == nullptr || p->value[0] == '\0'); }

// The same keyword: both positional, the same name, or the same keyword code.
bool sameKeyword(const jclparm *a, const jclparm *b) {
  if (a->name[0] == '\0' || b->name[0] == '\0') return a->name[0] == '\0' && b->name[0] == '\0';
  return sameName(a->name, b->name) || (a->code >= 0 && a->code == b->code);
}

// ---- DCB subparameters ----------------------------------------------------------------

// The subparameters of a DCB value, "(A,B=1,C=(2,3))" or "B=1": split at the commas that
// stand outside parentheses and apostrophes.
std::vector<std::string> subparameters(const char *value) {
  std::string v = value != nullptr ? value : "";
  if (v.size() >= 2 && v.front() == '(' && v.back() == ')') {
    // Only when the first parenthesis closes at the end does it enclose the list.
    int depth = 0;
    bool quote = false, encloses = true;
    for (size_t i = 0; i < v.size(); ++i) {
      char c = v[i];
      if (c == '\'') quote = !quote;
      if (quote) continue;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0 && i + 1 != v.size()) encloses = false;
    }
    if (encloses) v = v.substr(1, v.size() - 2);
  }
  std::vector<std::string> out;
  std::string item;
  int depth = 0;
  bool quote = false;
  for (char c : v) {
    if (c == '\'') quote = !quote;
    if (!quote && c == '(') ++depth;
    if (!quote && c == ')') --depth;
    if (!quote && depth == 0 && c == ',') {
      out.push_back(item);
      item.clear();
      continue;
    }
    item += c;
  }
  if (!item.empty() || !out.empty()) out.push_back(item);
  return out;
}

// The keyword of a subparameter, empty for a positional one.
std::string subKeyword(const std::string &item) {
  size_t eq = item.find('=');
  if (eq == std::string::npos || eq == 0) return "";
  for (size_t i = 0; i < eq; ++i)
    if (!PREJCL_isNameChar(static_cast<unsigned char>(item[i]))) return "";
  return item.substr(0, eq);
}

struct dcbmerge {
  std::vector<std::string> items;  // the merged subparameters, positional first
};

long findItem(const std::vector<std::string> &items, const std::string &keyword) {
  for (size_t i = 0; i < items.size(); ++i)
    if (!keyword.empty() && strcasecmp(subKeyword(items[i]).c_str(), keyword.c_str()) == 0) return static_cast<long>(i);
  return -1;
}

// The procedure's subparameters with the override's applied (either may be null).
std::vector<std::string> mergeDcb(const char *procValue, const char *overValue) {
  std::vector<std::string> items;
  for (const std::string &item : subparameters(procValue))
    if (!subKeyword(item).empty()) items.push_back(item);  // the procedure's positional goes
  std::string positional;
  for (const std::string &item : subparameters(overValue)) {
    std::string keyword = subKeyword(item);
    if (keyword.empty()) {
      if (!item.empty()) positional = item;
      continue;
    }
    long at = findItem(items, keyword);
    bool nullify = item.size() == keyword.size() + 1;
    if (at >= 0 && nullify)
      items.erase(items.begin() + at);
    else if (at >= 0)
      items[static_cast<size_t>(at)] = item;
    else if (!nullify)
      items.push_back(item);
  }
  if (!positional.empty()) items.insert(items.begin(), positional);
  return items;
}

void dropItem(std::vector<std::string> &items, const char *keyword) {
  long at = findItem(items, keyword);
  if (at >= 0) items.erase(items.begin() + at);
}

// A DCB record with the given subparameters as its value, kept in the run's string pool;
// false when there are none left (the DCB parameter is nullified) or the pool refuses.
bool setDcbValue(jclparm *p, const std::vector<std::string> &items) {
  if (items.empty()) return false;
  std::string text = "(";
  for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "," : "") + items[i];
  text += ")";
  char *copy = nullptr;
  uint32_t ref = 0;
  if (runState == nullptr || runState->strings == nullptr ||
      STRTAB_putStringForPerm(runState->strings, text.c_str(), &copy, &ref) != 1 || copy == nullptr)
    return false;
  p->value = copy;
  p->textRef = ref;
  return true;
}

// An override's parameter that nullifies the procedure's of its keyword: coded without a
// value, or, but for DCB (whose subparameters merge one by one), with nothing but keyword
// subparameters without a value (VOL=SER=): the whole parameter is coded, and it holds
// nothing.
bool nullifies(const jclparm *p) {
  if (emptyValue(p)) return true;
  if (p->name[0] == '\0' || sameName(p->name, "DCB")) return false;
  bool keyword = false;
  for (const std::string &item : subparameters(p->value)) {
    if (item.empty()) continue;
    std::string k = subKeyword(item);
    if (k.empty() || item.size() != k.size() + 1) return false;
    keyword = true;
  }
  return keyword;
}

// The DCB subparameters that a statement with DDNAME may have: the procedure's others are
// nullified by an override that brings DDNAME.
const char *const kDdnameDcbFields[] = {"BLKSIZE", "BUFNO", "DIAGNS"};

// The subparameters of a procedure's DCB value that stay beside the override's DDNAME, as
// a DCB value ("" when none stay).
std::string ddnameDcb(const char *value) {
  std::string text;
  for (const std::string &item : subparameters(value)) {
    std::string keyword = subKeyword(item);
    if (keyword.empty() || !inTable(keyword.c_str(), kDdnameDcbFields)) continue;
    text += (text.empty() ? "(" : ",") + item;
  }
  return text.empty() ? text : text + ")";
}

jclparm *findDcb(contnr *list) {
  long count = CONTNR_count(list);
  for (long i = 0; i < count; ++i) {
    jclparm *p = PREJCL_parmAt(list, i);
    if (p != nullptr && sameName(p->name, "DCB")) return p;
  }
  return nullptr;
}

}  // namespace

int32_t PREJCL_sysMergeDdParms(contnr *overrideList, contnr *procList) {
  jclparm *first = PREJCL_parmAt(overrideList, 0);
  if (first == nullptr) return 1;
  int32_t group = first->group;

  // The override: its kinds, its DCB, and the keywords it nullifies (not written).
  std::vector<jclparm> over, nullified;
  bool source = false, onlyDcb = false, ddname = false;
  long count = CONTNR_count(overrideList);
  for (long i = 0; i < count; ++i) {
    jclparm *o = PREJCL_parmAt(overrideList, i);
    if (o == nullptr) continue;
    if (nullifies(o)) {
      nullified.push_back(*o);
      continue;
    }
    kind k = kindOf(o);
    source = source || isSource(k);
    onlyDcb = onlyDcb || k == kind::dummy || k == kind::ddname;
    ddname = ddname || k == kind::ddname;
    over.push_back(*o);
  }
  const jclparm *procDcb = findDcb(procList);
  // Beside DDNAME only some DCB subparameters stay of the procedure's.
  std::string procDcbValue = procDcb == nullptr || procDcb->value == nullptr ? ""
                             : ddname                                        ? ddnameDcb(procDcb->value)
                                                                             : procDcb->value;
  jclparm *overDcb = nullptr;
  for (jclparm &o : over)
    if (sameName(o.name, "DCB")) overDcb = &o;

  std::vector<jclparm> merged = over;
  std::vector<jclparm> added;  // the procedure's parameters that stay
  long procCount = CONTNR_count(procList);
  for (long k = 0; k < procCount; ++k) {
    jclparm *q = PREJCL_parmAt(procList, k);
    if (q == nullptr || PREJCL_isPlaceholder(q)) continue;
    bool replaced = false;
    for (const jclparm &o : over) replaced = replaced || sameKeyword(&o, q);
    for (const jclparm &o : nullified) replaced = replaced || sameKeyword(&o, q);
    if (replaced) continue;
    kind kq = kindOf(q);
    if (source && isSource(kq)) continue;
    if (onlyDcb && kq != kind::dcb) continue;
    if (ddname && kq == kind::dcb && !sameName(q->name, "DCB") && !inTable(q->name, kDdnameDcbFields)) continue;
    bool excluded = false;
    for (const jclparm &o : over) excluded = excluded || exclusive(kindOf(&o), kq);
    if (excluded) continue;
    // A DCB subparameter that the other form of the override codes.
    if (kq == kind::dcb && !sameName(q->name, "DCB") && overDcb != nullptr &&
        findItem(subparameters(overDcb->value), q->name) >= 0)
      continue;
    jclparm copy = *q;
    copy.group = group;
    if (sameName(q->name, "DCB")) {
      // Merged into the override's DCB when it codes one, else cut by its keyword forms.
      if (overDcb != nullptr) continue;
      const char *value = ddname ? procDcbValue.c_str() : q->value;
      std::vector<std::string> items = mergeDcb(value, nullptr);
      for (const std::string &item : subparameters(value))
        if (subKeyword(item).empty() && !item.empty()) items.insert(items.begin(), item);
      for (const jclparm &o : over)
        if (kindOf(&o) == kind::dcb) dropItem(items, o.name);
      for (const jclparm &o : nullified) dropItem(items, o.name);
      if (!setDcbValue(&copy, items)) continue;
    }
    added.push_back(copy);
  }
  if (overDcb != nullptr && procDcb != nullptr) {
    for (jclparm &m : merged) {
      if (!sameName(m.name, "DCB")) continue;
      std::vector<std::string> items = mergeDcb(procDcbValue.c_str(), m.value);
      // Attributes the override codes as keywords of their own are no longer the DCB's.
      for (const jclparm &o : over)
        if (kindOf(&o) == kind::dcb && !sameName(o.name, "DCB")) dropItem(items, o.name);
      if (!setDcbValue(&m, items)) m.name[0] = '\0', m.value = nullptr;
    }
  }

  // What only a sysout data set, a path or in-stream data has goes when its source went.
  bool hasSysout = false, hasPath = false, hasInstream = false;
  for (const std::vector<jclparm> *list : {&merged, &added}) {
    for (const jclparm &m : *list) {
      kind k = kindOf(&m);
      hasSysout = hasSysout || k == kind::sysout;
      hasPath = hasPath || k == kind::path;
      hasInstream = hasInstream || k == kind::instream;
    }
  }
  CONTNR_clear(overrideList);
  for (const jclparm &m : merged)
    if (m.name[0] != '\0' || m.value != nullptr) CONTNR_add(overrideList, &m);
  for (const jclparm &a : added) {
    kind k = kindOf(&a);
    if ((k == kind::sysoutOnly && !hasSysout) || (k == kind::pathOnly && !hasPath) || (k == kind::dlm && !hasInstream))
      continue;
    CONTNR_add(overrideList, &a);
  }
  CONTNR_sort(overrideList, PREJCL_parmCompare);
  return 1;
}

// An OUTPUT statement's override: its keywords replace those of the same name, one coded
// without a value nullifies it, the others of the procedure's statement stay.
int32_t PREJCL_sysMergeOutputParms(contnr *overrideList, contnr *procList) {
  jclparm *first = PREJCL_parmAt(overrideList, 0);
  if (first == nullptr) return 1;
  int32_t group = first->group;
  std::vector<jclparm> merged, nullified;
  long count = CONTNR_count(overrideList);
  for (long i = 0; i < count; ++i) {
    jclparm *o = PREJCL_parmAt(overrideList, i);
    if (o == nullptr || PREJCL_isPlaceholder(o)) continue;
    (emptyValue(o) ? nullified : merged).push_back(*o);
  }
  long procCount = CONTNR_count(procList);
  for (long k = 0; k < procCount; ++k) {
    jclparm *q = PREJCL_parmAt(procList, k);
    if (q == nullptr || PREJCL_isPlaceholder(q)) continue;
    bool replaced = false;
    for (const std::vector<jclparm> *list : {&merged, &nullified})
      for (const jclparm &o : *list) replaced = replaced || sameKeyword(&o, q);
    if (replaced) continue;
    jclparm copy = *q;
    copy.group = group;
    merged.push_back(copy);
  }
  CONTNR_clear(overrideList);
  for (const jclparm &m : merged) CONTNR_add(overrideList, &m);
  CONTNR_sort(overrideList, PREJCL_parmCompare);
  return 1;
}
