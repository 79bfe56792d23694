/* prejcl: expand one JCL job member into a flat JCL text and a line map.
 *
 * One call of PREJCL_JCL is one run.  It reads the job member at memberPath through the
 * host's file layer, expands every procedure call, INCLUDE member, JCLLIB search order,
 * SET statement, symbolic parameter, DD override and in-stream data block, and writes:
 *
 *   textPath  the expanded JCL text, lines ended by CR LF, closed by a final "//" line;
 *   mapPath   the line map: fixed 256-byte little-endian records without header that tie
 *             positions of the expanded text to the member, line and column they came from;
 *             written while the run goes.  Null: no line map is made.
 *
 * The result is 1 when both files (the text alone without mapPath) were written whole, 0
 * when the run could not be set up, the job member could not be opened, or a file could not
 * be created or written whole.
 *
 * Each output is a plain file (or none yet) or a character device.  A plain file is written
 * under the temporary name ".NAME.prejcl-XXXXXX" (NAME its file name, XXXXXX six random
 * characters) in the directory of its target, symbolic links followed, and both files are
 * renamed into place only when both are whole (the map written while the run goes); after a
 * failed run neither a new file nor an earlier one stays at either path.  A file made anew
 * gets the permission bits 0666 less the umask; a file replaced keeps its own.  A process
 * killed during a run leaves its temporary files behind; nothing else writes such names.
 * The run refuses (0, nothing written) a text or map path that names the job member or the
 * other output (the same file, or the same path when it does not exist yet; a character
 * device too), an output that is neither a plain file nor a character device, and an output
 * that would replace a file the run read or a file of a library directory it searched (a
 * member it may read).
 *
 * A run is made on the caller's thread, and its state is that thread's own: runs on different
 * threads at the same time are independent (each writing files of its own).  One view may be
 * shared by them read-only: nothing may change it while they run.  The command line bounds
 * the time of a thread's runs through the host layer it links in (SESSION_setTimeLimit, not
 * part of the installed interface): a run past it stops where it reads its next line and
 * gives 0, leaving no file.
 * The view (dbview) comes from prejcl/view.h (libprejcl_host.so), which holds the settings,
 * the base directory of SYMBOLIC.INI and DSNDIR.MAP, and the default search directories.
 */
#ifndef PREJCL_PREJCL_H
#define PREJCL_PREJCL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dbview dbview;

#if defined(__GNUC__)
#define PREJCL_EXPORT __attribute__((visibility("default")))
#else
#define PREJCL_EXPORT
#endif

/* ---- Settings, source kinds and the line-map record ------------------------------------
 * The settings a run reads from the view for its source index (DBVIEW_setSetting):
 *   PREJCL_SETTING_SELECT_ID          the ID that #JI,ID=(...) / #JO,ID=(...) lines look up
 *   PREJCL_SETTING_PROC_WITHOUT_PROC  1: a procedure member need not begin with PROC
 *   PREJCL_SETTING_NULL_ENDS_MEMBER   1: a null statement ends the input of its member
 *   PREJCL_SETTING_NATIONAL_CHARS     1: the bytes 128 to 255 are name characters
 *   PREJCL_SETTING_SYSTEM_RULES       1: procedure calls are expanded by the system's rules,
 *                                     the text written as valid JCL
 * The source kinds of the line map's opening records, and the mark of a record whose member
 * was found in a JCLLIB ORDER library. */
#define PREJCL_SETTING_SELECT_ID 65097
#define PREJCL_SETTING_PROC_WITHOUT_PROC 65146
#define PREJCL_SETTING_NULL_ENDS_MEMBER 65147
#define PREJCL_SETTING_NATIONAL_CHARS 65148
#define PREJCL_SETTING_SYSTEM_RULES 65149
#define PREJCL_KIND_JOB 63539
#define PREJCL_KIND_INCLUDE 63525
#define PREJCL_KIND_PROC 63526
#define PREJCL_BLOCK_CATALOGUED 63710 /* block kind of a catalogued procedure's opening */
#define PREJCL_LIBRARY_MARK 11041999u
/* The names by which the command line and the Python package tell these codes. */
#define PREJCL_KIND_JOB_NAME "job"
#define PREJCL_KIND_INCLUDE_NAME "include"
#define PREJCL_KIND_PROC_NAME "procedure"
#define PREJCL_BLOCK_CATALOGUED_NAME "catalogued"
#define PREJCL_LIBRARY_MARK_NAME "library member"

/* One record of the line-map file: 256 bytes, little-endian, no header.  An opening record
 * (sourceKind not 0) starts a member; one with an empty name is a member not found, named
 * by memberName. */
#define PREJCL_MAP_NAME_SIZE 160
#define PREJCL_MAP_MEMBER_SIZE 64
typedef struct prejcl_maprecord {
  char name[PREJCL_MAP_NAME_SIZE];     /*   0: member path */
  int32_t sourceColumn;                /* 160 */
  int32_t sourceLine;                  /* 164 */
  uint32_t textColumn;                 /* 168 */
  uint32_t textLine;                   /* 172 */
  uint32_t libraryMark;                /* 176: PREJCL_LIBRARY_MARK or 0 */
  char memberName[PREJCL_MAP_MEMBER_SIZE]; /* 180: opening records only */
  uint16_t sourceKind;                 /* 244: opening records only */
  uint16_t blockKind;                  /* 246: opening records only */
  unsigned char reserved[8];           /* 248 */
} prejcl_maprecord;

/* ---- Diagnostics ----------------------------------------------------------------------
 * What a person must know about a run is told as diagnostics: the run goes on (and its
 * result does not change) whatever they say.  Each is handed to the handler set on the view
 * (DBVIEW_setDiagnosticHandler in prejcl/view.h) when the run ends, before PREJCL_JCL
 * returns, on the run's own thread, in the order they arose; a view without a handler makes
 * none.  The record and its texts last only until the handler returns.  A view shared by
 * runs on several threads calls its handler from each of them at once.
 *
 *   kind      one of the kinds below; kindName its name ("member-not-found", ...)
 *   message   the whole of it as one sentence, without the place
 *   path      the member the diagnostic concerns, as the run names it (the job member as
 *             given, a member found as its library directory plus its file name); line and
 *             column (1-based; 0 when not known) the place in it
 *   name      the member, procedure, symbol, keyword or step concerned
 *   memberKind PREJCL_KIND_PROC or PREJCL_KIND_INCLUDE for the member kinds, else 0
 *   found     the path of a member found but not taken, else ""
 *   searched  for the member kinds: the directories of the search order as the run
 *             resolved them, in the order searched (the JCLLIB libraries met before the
 *             statement, as DSNDIR.MAP maps them, then the view's search directories)
 *   unmapped  for the member kinds: the JCLLIB data-set names met before the statement that
 *             DSNDIR.MAP gives no directory for
 *
 * Kinds (the place is the statement concerned, but where said):
 *   PREJCL_DIAG_MEMBER_NOT_FOUND      a procedure or INCLUDE member in no directory searched
 *   PREJCL_DIAG_MEMBER_NOT_REGULAR    the first entry of the member's name in a directory
 *                                     searched is no plain file (found names it)
 *   PREJCL_DIAG_MEMBER_NOT_READABLE   the member was found but cannot be read or opened
 *                                     (the file descriptors exhausted, say), or is larger
 *                                     than the members the run reads (256 MiB)
 *   PREJCL_DIAG_BAD_MEMBER_NAME       a name that can never be a member's (a path, a leading
 *                                     ".", control bytes; name "" for an INCLUDE statement
 *                                     that names none at all)
 *   PREJCL_DIAG_NESTING_BOUND         a procedure call past the 15 levels of nesting
 *   PREJCL_DIAG_INCLUDE_DEPTH_BOUND   an INCLUDE member nested past 32 levels
 *   PREJCL_DIAG_OPENINGS_BOUND        a member past the run's bound on openings (members
 *                                     opened per line of the job, or reopened while open)
 *   PREJCL_DIAG_UNDEFINED_SYMBOL      a symbol no definition gives, left as written in the
 *                                     text; the place is the line being read at the time
 *   PREJCL_DIAG_NO_PROC_STATEMENT     a procedure member found that holds no PROC statement
 *   PREJCL_DIAG_EXEC_KEYWORD          without PREJCL_SETTING_SYSTEM_RULES: an operand of a
 *                                     procedure call that is an EXEC keyword
 *                                     (PARM.step=, REGION=, COND=, ...): it is taken as a
 *                                     symbolic parameter, not applied to the steps; the place
 *                                     is the operand's
 *   PREJCL_DIAG_OVERRIDE_NO_STEP      a DD statement step.ddname after a procedure call that
 *                                     names no step of the procedure: it is written as an
 *                                     addition behind the procedure's last step
 *   PREJCL_DIAG_OVERRIDE_OUT_OF_ORDER with PREJCL_SETTING_SYSTEM_RULES: a DD statement step.ddname
 *                                     behind the statements for a later step; it is written
 *                                     at the end of the procedure (PREJCL_DIAG_OVERRIDE_NO_STEP
 *                                     tells one for no step at all)
 *   PREJCL_DIAG_EXEC_NO_STEP          with PREJCL_SETTING_SYSTEM_RULES: a qualified EXEC
 *                                     operand of a call (PARM.step=) whose step the
 *                                     procedure does not have; it is not applied (the place
 *                                     is the operand's)
 *   PREJCL_DIAG_EXEC_NOT_APPLIED      with PREJCL_SETTING_SYSTEM_RULES: a qualified operand of a
 *                                     call that no call applies to a step: PGM.step= (a
 *                                     step's program cannot be overridden) or a word that is
 *                                     no EXEC keyword (the place is the operand's)
 *   PREJCL_DIAG_CARRIAGE_RETURN       a carriage return without a line feed in a member, read
 *   PREJCL_DIAG_ZERO_BYTE             as a line end; a zero byte, read as a blank: each told
 *                                     once a member, at the first line that holds one
 * The member kinds and the bounds leave the statement that names the member in the text, as
 * written.  Each diagnostic is told once for its kind, name and place. */
enum {
  PREJCL_DIAG_MEMBER_NOT_FOUND = 1,
  PREJCL_DIAG_MEMBER_NOT_REGULAR = 2,
  PREJCL_DIAG_MEMBER_NOT_READABLE = 3,
  PREJCL_DIAG_NESTING_BOUND = 4,
  PREJCL_DIAG_INCLUDE_DEPTH_BOUND = 5,
  PREJCL_DIAG_OPENINGS_BOUND = 6,
  PREJCL_DIAG_UNDEFINED_SYMBOL = 7,
  PREJCL_DIAG_NO_PROC_STATEMENT = 8,
  PREJCL_DIAG_EXEC_KEYWORD = 9,
  PREJCL_DIAG_OVERRIDE_NO_STEP = 10,
  PREJCL_DIAG_EXEC_NO_STEP = 11,
  PREJCL_DIAG_CARRIAGE_RETURN = 12,
  PREJCL_DIAG_ZERO_BYTE = 13,
  PREJCL_DIAG_BAD_MEMBER_NAME = 14,
  PREJCL_DIAG_OVERRIDE_OUT_OF_ORDER = 15,
  PREJCL_DIAG_EXEC_NOT_APPLIED = 16
};

typedef struct prejcl_diagnostic {
  int32_t kind;
  const char *kindName;
  const char *message;
  const char *path;
  uint32_t line;
  uint32_t column;
  const char *name;
  int32_t memberKind;
  const char *found;
  int32_t searchedCount;
  const char *const *searched;
  int32_t unmappedCount;
  const char *const *unmapped;
} prejcl_diagnostic;

typedef void (*prejcl_diagnostic_handler)(void *context, const prejcl_diagnostic *diagnostic);

PREJCL_EXPORT int32_t PREJCL_JCL(dbview *view, uint32_t sourceIndex, const char *memberPath,
                                 const char *textPath, const char *mapPath);

#ifdef __cplusplus
}
#endif

#endif
