// What the expander asks of the view besides prejcl/view.h: the file-layer handle and the
// database's settings lookup, both over the view's public functions.
#include "prejcl/host/host.h"

extern "C" {

// This host has one file layer, the process's own file system.
long DBVIEW_fileLayer(const dbview *view) { return view ? 1 : 0; }

long DATABASE_getBySourceIndex(dbview *view, uint32_t sourceIndex, long settingId, long,
                               long *outValue) {
  return DBVIEW_getSetting(view, sourceIndex, settingId, outValue);
}

}  // extern "C"
