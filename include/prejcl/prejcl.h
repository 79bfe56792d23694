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
 * gets the permission bits 0666 less the umask; a file replaced keeps its own.  A process killed during a run leaves its temporary
 * files behind; nothing else writes such names.  The run refuses (0, nothing written) a
 * text or map path that names the job member or the other output (the same file, or the
 * same path when it does not exist yet), an output that is neither a plain file nor a
 * character device, and an output that would replace a file the run read or a file of a
 * library directory it searched (a member it may read).
 *
 * A run is made on the caller's thread, and its state is that thread's own: runs on different
 * threads at the same time are independent (each writing files of its own).  One view may be
 * shared by them read-only: nothing may change it while they run.
 * The view (dbview) comes from the host layer (prejcl/host/host.h), which holds the settings,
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

PREJCL_EXPORT int32_t PREJCL_JCL(dbview *view, uint32_t sourceIndex, const char *memberPath,
                                 const char *textPath, const char *mapPath);

#ifdef __cplusplus
}
#endif

#endif
