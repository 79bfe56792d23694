// The driver loop over the job member: each statement is told apart in a fixed order of
// tests and expanded, written through, or left out.
//
// The order is: in-stream procedure definition (left out), EXEC of a procedure (expanded in
// place), SET (left out), DD or OUTPUT with a plain name, step-qualified DD statements,
// data that no DD statement announced (wrapped in a generated "//SYSIN DD *" and "/*"), and
// everything else, written with its symbols substituted. prevStmt remembers the statement
// handled last for the one test that needs it, the unannounced-data test.
#include <cstring>

#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/procs/procs.h"
#include "prejcl/run/records.h"
#include "prejcl/run/run.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"

namespace {

constexpr int kExecProcFound = 4;  // PREJCL_isExecProc: a procedure call, procedure open
constexpr int kSetEndedOnNext = 2; // PREJCL_isSet: the line now current is the next statement
constexpr size_t kPrevTextMax = 72;  // a written line is remembered up to its column 72

// The reader whose line the scan position points into.
jclfile *innermost(jclfile *ctx) {
  while (ctx->include != nullptr) ctx = ctx->include;
  return ctx;
}

// prevStmt after a DD statement: its line as it stands in the innermost reader.
void keepLine(char *prevStmt, size_t size, jclfile *top) {
  PREJCL_copyField(prevStmt, size, innermost(top)->line);
}

// The procedure's reader in slot 1 closed and released, and the caller's statement
// operands given back.
void releaseProc(jclfile *top) {
  jclfile *proc = runState->slot[1];
  if (proc != nullptr) {
    PREJCL_closeFile(proc);
    PREJCL_freeFile(proc);
  }
  runState->slot[1] = nullptr;
  top->stmtParms = savedStmtParms;
  savedStmtParms = nullptr;
}

// Whether the job member's input has ended: at its end, or at a null statement that ends
// it.  Such a null statement is the current line only when the read that met it gave the
// end, since every read goes past it otherwise.
bool inputEnded(jclfile *top) {
  if (top->eof != 0) return true;
  if (optNullEndsMember == 0) return false;
  PREJCL_rewind(top);
  bool ended = PREJCL_isNullStatement(top) != 0;
  PREJCL_rewind(top);
  return ended;
}

// What one iteration tells the loop.
enum class Next {
  test,   // go on: the stop test, then the next iteration
  again,  // the next iteration at once, on the current line
  end,    // the normal end
  abort,  // the early end: a procedure could not be expanded
};

// Unannounced data, from the current line on: "//SYSIN DD *", the data lines, and "/*" in
// place of the member's own delimiter or in front of the statement that ends the data.
Next wrapData(jclfile *top, int *stop) {
  PREJCL_writeText("//SYSIN DD *\n");
  for (;;) {
    PREJCL_rewind(top);
    int32_t endFlag = 0;
    if (PREJCL_isDataEnd(top, 1, &endFlag) == 0) {
      PREJCL_mapLine(top);
      PREJCL_writeData(innermost(top)->line);
      // Within data, marker lines are data too.
      if (PREJCL_readLine(top, 0) == 0) return Next::end;
      continue;
    }
    PREJCL_mapLine(top);
    PREJCL_writeText("/*\n");
    if (endFlag != 0) {
      if (PREJCL_readLine(top, 0) == 0) *stop = 1;
      return Next::test;
    }
    PREJCL_rewind(top);
    return Next::again;
  }
}

// Any other line: written as it stands, a statement with its symbols substituted.
Next writeOther(jclfile *top, char *stmtBuffer, char *prevStmt, size_t prevSize, int *stop) {
  PREJCL_rewind(top);
  // JCLLIB writes the statement's lines but the last, which stays current.
  if (PREJCL_isJcllib(top) == 1) PREJCL_jcllibOrder(top);
  const char *text;
  if (PREJCL_isStatement(top) != 0) {
    PREJCL_rewind(top);
    PREJCL_copyField(stmtBuffer, kTextSize, top->cur);
    PREJCL_substituteSymbols(top->procName, stmtBuffer, kTextSize);
    text = stmtBuffer;
  } else {
    PREJCL_rewind(top);
    text = top->cur;
  }
  PREJCL_copyField(prevStmt, prevSize, text, kPrevTextMax);
  if (top->eof == 0) {
    PREJCL_mapLine(top);
    // A line of asterisks would read as data: it becomes a comment statement.
    if (strncmp(text, "****", 4) == 0) PREJCL_writeText("//");
    PREJCL_writeText(text, "\n");
  }
  if (PREJCL_readLine(top, 1) != 1) return Next::end;
  if (PREJCL_copyComments(top) == 0) *stop = 1;
  return Next::test;
}

// One iteration on the current line of the top reader.
Next step(jclfile *top, char *stmtBuffer, char *prevStmt, size_t prevSize, int *stop) {
  auto readOn = [&] {
    if (PREJCL_readLine(top, 1) == 0) *stop = 1;
  };

  // In-stream procedure definition: registered, PROC to PEND left out.
  PREJCL_rewind(top);
  if (PREJCL_registerInstreamProc(top) != 0) {
    readOn();
    prevStmt[0] = '\0';
    return Next::test;
  }

  // Procedure call: the caller's override statements begin on the line after the EXEC.
  // Afterwards prevStmt is the first line of the last statement of the job that the call
  // read (its last override or leftover DD statement, else the calling EXEC), so that data
  // after the call is told apart as after that statement.  When the job's input ended
  // during the call, the run ends normally there.
  PREJCL_rewind(top);
  if (PREJCL_isExecProc(top) == kExecProcFound) {
    PREJCL_readLine(top, 1);
    savedStmtParms = top->stmtParms;
    if (PREJCL_expandProc() != 1) return Next::abort;
    releaseProc(top);
    PREJCL_copyField(prevStmt, prevSize, top->callLine);
    return inputEnded(top) ? Next::end : Next::again;
  }

  // SET: symbols defined, the statement left out.
  PREJCL_rewind(top);
  int32_t set = PREJCL_isSet(top);
  if (set != 0) {
    prevStmt[0] = '\0';
    if (set == kSetEndedOnNext) return Next::again;
    readOn();
    return Next::test;
  }

  // DD or OUTPUT with a plain name, with the in-stream data that belongs to it.
  PREJCL_rewind(top);
  if (PREJCL_isDdOrOutput(top) != 0) {
    keepLine(prevStmt, prevSize, top);
    if (PREJCL_writeDd(top) == 0) return Next::again;
    readOn();
    return Next::test;
  }

  // Step-qualified DD statements, and the comments between them.
  PREJCL_rewind(top);
  if (PREJCL_isDdStatement(top) != 0) {
    keepLine(prevStmt, prevSize, top);
    do {
      if (PREJCL_writeCallerDd(top, 1) != 0) readOn();
      *stop = (PREJCL_copyComments(top) == 0 || *stop != 0) ? 1 : 0;
      PREJCL_rewind(top);
    } while (PREJCL_isDdStatement(top) != 0);
    return Next::test;
  }

  PREJCL_rewind(top);
  if (PREJCL_isImplicitData(top, prevStmt) != 0) return wrapData(top, stop);

  return writeOther(top, stmtBuffer, prevStmt, prevSize, stop);
}

}  // namespace

void PREJCL_expandTop() {
  if (runState == nullptr || runState->slot[0] == nullptr) return;
  jclfile *top = runState->slot[0];
  // The statement line with its symbols substituted; on the stack, so it cannot fail.
  char stmtBuffer[kTextSize];
  char prevStmt[kLineSize];
  stmtBuffer[0] = '\0';
  prevStmt[0] = '\0';
  int stop = 0;

  Next next = PREJCL_readLine(top, 1) == 0 ? Next::end : Next::again;
  while (next != Next::end && next != Next::abort) {
    next = step(top, stmtBuffer, prevStmt, sizeof prevStmt, &stop);
    if (next == Next::test) next = stop != 0 ? Next::end : Next::again;
  }

  if (next == Next::abort) {
    // No final "//" after a failed expansion; the rest of the member is not read.
    releaseProc(top);
    PREJCL_mapEnd(top);
    PREJCL_closeFile(top);
    return;
  }
  PREJCL_writeText("//\n");
  PREJCL_mapLine(top);
  PREJCL_mapEnd(top);
  PREJCL_closeFile(top);
}
