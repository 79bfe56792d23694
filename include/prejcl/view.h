/* prejcl/view.h: the view a host program makes for PREJCL_JCL (library libprejcl_host.so).
 *
 * A view holds what a run reads besides its members: the base directory of the profile
 * files SYMBOLIC.INI and DSNDIR.MAP, the default search directories of procedure and
 * INCLUDE members, in order, and the settings of each source index (the ids are in
 * prejcl/prejcl.h).  It is made, filled, handed to any number of runs and released, all
 * from C:
 *
 *   dbview *view = DBVIEW_new();
 *   DBVIEW_setBaseDir(view, "examples");
 *   DBVIEW_addSearchDir(view, "inclib");       (relative: taken from the base directory)
 *   ok = PREJCL_JCL(view, 1, "examples/jobs/PAYROLL.jcl", "out.txt", "out.map");
 *   DBVIEW_free(view);
 *
 * Functions that change a view give 1, or 0 for a null view or argument or when no memory
 * is left (the view is then as it was).  A run reads its view and does not change it; a
 * view must not be changed or released while a run uses it.
 */
#ifndef PREJCL_VIEW_H
#define PREJCL_VIEW_H

#include <stdint.h>

#include "prejcl/prejcl.h" /* dbview */

#ifdef __cplusplus
extern "C" {
#endif

/* A new view without base directory, search directories or settings; null when no memory
 * is left.  DBVIEW_free releases it (null is harmless). */
dbview *DBVIEW_new(void);
void DBVIEW_free(dbview *view);

/* The base directory; a separator is added when it has none at its end, and null or ""
 * leaves the view without one (the profile files are then looked for in the current
 * directory).  A relative search directory is taken from the base directory. */
long DBVIEW_setBaseDir(dbview *view, const char *dir);
/* Appends a default search directory; they are searched in the order added. */
long DBVIEW_addSearchDir(dbview *view, const char *dir);
/* The value of setting settingId for sourceIndex (the index passed to PREJCL_JCL). */
long DBVIEW_setSetting(dbview *view, uint32_t sourceIndex, long settingId, long value);

/* What the view holds: the base directory ("" when none), the search directories (index
 * from 0; null past the last), and a setting (1 and its value in outValue, 0 when it was
 * never set, which a run takes as 0).  The texts last until the view changes. */
const char *DBVIEW_baseDir(const dbview *view);
long DBVIEW_searchDirCount(const dbview *view);
const char *DBVIEW_searchDir(const dbview *view, long index);
long DBVIEW_getSetting(const dbview *view, uint32_t sourceIndex, long settingId,
                       long *outValue);

/* Diagnostics (prejcl/prejcl.h): the handler a run of this view hands each of them to, with
 * context, on the run's thread; a null handler makes none.  A view shared by runs on several
 * threads calls its handler from each of them.  DBVIEW_diagnosticHandler gives the handler
 * set (null for none); DBVIEW_diagnose hands one diagnostic to it, as a run does. */
long DBVIEW_setDiagnosticHandler(dbview *view, prejcl_diagnostic_handler handler, void *context);
prejcl_diagnostic_handler DBVIEW_diagnosticHandler(const dbview *view);
void DBVIEW_diagnose(const dbview *view, const prejcl_diagnostic *diagnostic);

#ifdef __cplusplus
}
#endif

#endif
