// Run control: the exported entry, the run state, and the driver loop over the job member.
#ifndef PREJCL_RUN_RUN_H
#define PREJCL_RUN_RUN_H

#include "prejcl/run/records.h"

// The one lifecycle of a run on the calling thread.  PREJCL_beginRun sets the thread's run
// record up afresh: the view and source index, the settings, the member path (empty when it
// does not fit), the run state with the reader of slot 0 made (not opened), and the expanded
// text opened for textPath under a temporary name, as the writer makes it.  The line map is
// streamed to mapPath (a null mapPath: no line map is made), or, with runmap::held and no
// mapPath, held whole in lineMap for the caller to read (the test fixture, the benchmarks).
// It refuses an output that is the job member or the other output.  1, or 0 with nothing
// left held and no file made.  PREJCL_endRun closes the text and a streamed map and puts
// both in place when keep is 1 and both were written whole without memory refused, and
// removes both otherwise; with a held map the text alone is put in place when whole.  It
// releases everything the run held; 1 when the files were put in place.
enum class runmap { streamed, held };
int32_t PREJCL_beginRun(dbview *view, uint32_t index, const char *member, const char *textPath,
                        const char *mapPath, runmap map = runmap::streamed);
int32_t PREJCL_endRun(int32_t keep);
int32_t PREJCL_newRun();
int32_t PREJCL_freeRun();
void PREJCL_probeSymbolicIni();
void PREJCL_probeDsnDirMap();
void PREJCL_initCharClass(uint32_t index);
void PREJCL_expandTop();

#endif
