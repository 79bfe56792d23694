// The run-wide variables of one run, the exported entry PREJCL_JCL, and the setting up and
// releasing of the run state, the profile-file probes and the character classes.
#include <cstring>
#include <new>

#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/procs/procs.h"
#include "prejcl/run/diag.h"
#include "prejcl/run/records.h"
#include "prejcl/run/run.h"
#include "prejcl/symbols/symbols.h"

constinit thread_local runrecord thisRun;

namespace {

constexpr long kNamesInitial = 4;      // lineMapNames: initial count
constexpr long kMapInitial = 16;       // lineMap: initial count
constexpr long kPoolInitial = 8192;    // string pool: initial size
constexpr long kDataInitial = 25;      // captured in-stream lines: initial count
constexpr size_t kMapNameEntry = 256;  // lineMapNames: one path text per element

// A setting of the member's source; a host call that does not give 1 leaves it 0.
long setting(long id) {
  long value = 0;
  if (hostView == nullptr || DATABASE_getBySourceIndex(hostView, sourceIndex, id, 0, &value) != 1) return 0;
  return value;
}

// The base directory plus `fileName` into `path`; `found` tells whether such an entry
// exists. Without a base directory, or when the path does not fit, the file is taken as
// absent: it is never looked for relative to the current directory.
void probe(const char *fileName, char *path, size_t size, int32_t *found) {
  path[0] = '\0';
  *found = 0;
  const char *base = hostView != nullptr ? DBVIEW_baseDir(hostView) : nullptr;
  if (base == nullptr || base[0] == '\0') return;
  size_t baseLen = strlen(base), nameLen = strlen(fileName);
  if (baseLen + nameLen + 1 > size) return;
  memcpy(path, base, baseLen);
  memcpy(path + baseLen, fileName, nameLen + 1);
  *found = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

// Everything a run holds besides the two files: released on every way out of the run.
void releaseRun() {
  APPFILE_endRun();
  PREJCL_freeRun();
  CONTNR_free(lineMapNames);
  lineMapNames = nullptr;
  SESSION_mfree(substBuffer);
  substBuffer = nullptr;
  SESSION_mfree(thisRun.textBuffer);
  thisRun.textBuffer = nullptr;
  SESSION_mfree(thisRun.textSpare);
  thisRun.textSpare = nullptr;
  // The files are closed by now: the thread that wrote behind the run ends with it.
  OSFILE_endWriteBehind();
  CONTNR_free(lineMap);
  lineMap = nullptr;
  lastMapRec = nullptr;
  savedStmtParms = nullptr;
  PREJCL_freeDiagnostics();
}

}  // namespace

int32_t PREJCL_newRun() {
  runState = static_cast<jclrun *>(SESSION_malloc(sizeof(jclrun)));
  if (runState == nullptr) return 0;
  memset(runState, 0, sizeof(jclrun));
  if (STRTAB_new(&runState->strings, kPoolInitial, nullptr, nullptr, nullptr, nullptr) != 1) return 0;
  if (SET_new(&runState->instreamProcs) != 1 ||
      SET_setElementType(runState->instreamProcs, SET_TYPE_TEXT) != 1)
    return 0;
  if (SET_new(&runState->libraries) != 1 || SET_setElementType(runState->libraries, SET_TYPE_TEXT) != 1)
    return 0;
  if (CONTNR_new(&runState->instreamData, kDataInitial, sizeof(instreamrec)) != 1) return 0;
  if (PREJCL_newProcIndex(runState) != 1 || PREJCL_newSetTail(runState) != 1) return 0;
  PREJCL_probeDsnDirMap();
  return 1;
}

int32_t PREJCL_freeRun() {
  if (runState == nullptr) return 1;
  for (int i = 0; i < kSlotCount; ++i) {
    if (runState->slot[i] != nullptr) PREJCL_freeFile(runState->slot[i]);
    runState->slot[i] = nullptr;
  }
  if (runState->strings != nullptr) STRTAB_free(&runState->strings);
  if (runState->instreamProcs != nullptr) SET_free(runState->instreamProcs);
  if (runState->libraries != nullptr) SET_free(runState->libraries);
  CONTNR_free(runState->instreamData);
  PREJCL_freeProcIndex(runState);
  PREJCL_freeSetTail(runState);
  SESSION_mfree(runState);
  runState = nullptr;
  return 1;
}

void PREJCL_probeSymbolicIni() {
  probe("SYMBOLIC.INI", symbolicIniPath, sizeof symbolicIniPath, &hasSymbolicIni);
}

void PREJCL_probeDsnDirMap() {
  probe("DSNDIR.MAP", dsnDirMapPath, sizeof dsnDirMapPath, &hasDsnDirMap);
}

void PREJCL_initCharClass(uint32_t index) {
  memset(charclass, 0, sizeof charclass);
  auto name = [](unsigned c) { charclass[c] = kClassName | kClassQualified; };
  for (unsigned c = 'A'; c <= 'Z'; ++c) name(c);
  for (unsigned c = '0'; c <= '9'; ++c) name(c);
  name('@');
  name('#');
  name('$');
  charclass[static_cast<unsigned char>('.')] = kClassQualified;
  // Only the value 1 admits the national bytes 128 to 255 into names.
  long value = 0;
  if (hostView != nullptr &&
      DATABASE_getBySourceIndex(hostView, index, kSettingNationalChars, 0, &value) == 1 && value == 1) {
    for (unsigned c = 128; c <= 255; ++c) name(c);
  }
}

int32_t PREJCL_beginRun(dbview *view, uint32_t index, const char *member, const char *textPath,
                        const char *mapPath, runmap map) {
  // The record starts afresh but for the block numbers of in-stream data, which run on.
  uint32_t blocks = dataBlockNo;
  // Made afresh where it stands: an assignment would build the whole record on the stack
  // first and copy it over.
  ::new (&thisRun) runrecord();
  dataBlockNo = blocks;
  hostView = view;
  sourceIndex = index;
  // A member path that does not fit its field can not be the member the host meant.
  bool memberFits = member != nullptr && strlen(member) < sizeof memberPath;
  PREJCL_copyField(memberPath, sizeof memberPath, memberFits ? member : "");
  if (view == nullptr || textPath == nullptr) return 0;
  // Neither output may be the job member or the other output: writing one would destroy
  // what the run reads or writes.
  const char *files[] = {memberPath, textPath, mapPath};
  if (OSFILE_anySameTarget(files, mapPath != nullptr ? 3 : 2) == 1) return 0;
  // The inputs are noted afresh in each run, as the member search checks each directory and
  // member once in it.
  OSFILE_beginInputs();
  APPFILE_beginRun();
  OSFILE_clearFailure();
  // Memory refused at any point of the run may have cost it text or records.
  thisRun.refusedBefore = SESSION_refusedCount();

  optSelectId = static_cast<uint16_t>(setting(kSettingSelectId));
  optProcWithoutProc = static_cast<uint16_t>(setting(kSettingProcWithoutProc));
  optNullEndsMember = static_cast<uint16_t>(setting(kSettingNullEndsMember));
  optSystemRules = static_cast<uint16_t>(setting(kSettingSystemRules));
  PREJCL_copyField(instreamDelim, sizeof instreamDelim, "/*");

  if (CONTNR_new(&lineMapNames, kNamesInitial, kMapNameEntry) != 1) {
    releaseRun();
    return 0;
  }
  PREJCL_probeSymbolicIni();
  substBuffer = static_cast<char *>(SESSION_malloc(kTextSize));
  // The text's buffer is only read up to what was written into it: left uncleared, only the
  // pages the text reaches are ever touched (a small job's text needs one of its sixteen).
  thisRun.textBuffer = static_cast<char *>(SESSION_mallocUncleared(kRunTextBufferSize));
  if (substBuffer == nullptr || thisRun.textBuffer == nullptr || PREJCL_newRun() != 1 ||
      PREJCL_newFile(&runState->slot[0]) != 1 || CONTNR_new(&lineMap, kMapInitial, sizeof(linemaprec)) != 1) {
    releaseRun();
    return 0;
  }
  // Both files are written under temporary names and put in place together at the end; the
  // line map is streamed to its file while the run goes (or held whole in lineMap).
  bool opened = map == runmap::held ? mapPath == nullptr : PREJCL_openMap(mapPath) == 1;
  opened = PREJCL_openText(textPath) == 1 && opened;
  if (!opened) {
    PREJCL_commitFiles(0);
    releaseRun();
    return 0;
  }
  outLine = 1;
  outColumn = 1;
  PREJCL_initCharClass(sourceIndex);
  return 1;
}

int32_t PREJCL_endRun(int32_t keep) {
  PREJCL_freeRun();
  // The members are closed: the diagnostics are told, members not read looked at again.
  PREJCL_flushDiagnostics();
  // A text that could not be written whole, a run that was refused memory or stopped, is a
  // failed run, and it leaves no file: a map or a text of it would pass for those of a whole run.
  bool whole = PREJCL_closeText() == 1 && SESSION_refusedCount() == thisRun.refusedBefore && keep == 1 &&
               !thisRun.stopped;
  int32_t result = whole ? 1 : 0;
  // A held map is the caller's to read; the text was put in place when it was closed.
  if (thisRun.stream.on) {
    if (PREJCL_closeMap(whole ? 1 : 0) != 1) whole = false;
    result = PREJCL_commitFiles(whole ? 1 : 0);
  }
  releaseRun();
  return result;
}

// One run: the record begun with the text file and the line map opened, the top member in
// slot 0, the driver, then the run ended with the text closed and the line map finished.
// 1 only when both files were written whole; without a map path no line map is made.
extern "C" PREJCL_EXPORT int32_t PREJCL_JCL(dbview *view, uint32_t index, const char *member,
                                            const char *textPath, const char *mapPath) {
  if (PREJCL_beginRun(view, index, member, textPath, mapPath) != 1) return 0;
  jclfile *top = runState->slot[0];
  if (memberPath[0] == '\0' || PREJCL_openFile(top, memberPath, kKindJob) != 1) {
    PREJCL_endRun(0);
    return 0;
  }
  PREJCL_mapStart(top, kKindJob, top->fileName, 0);
  PREJCL_expandTop();
  return PREJCL_endRun(1);
}
