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
 * All state of a run is process-wide: one run at a time per process, on the caller's thread.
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

PREJCL_EXPORT int32_t PREJCL_JCL(dbview *view, uint32_t sourceIndex, const char *memberPath,
                                 const char *textPath, const char *mapPath);

#ifdef __cplusplus
}
#endif

#endif
