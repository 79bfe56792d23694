// The view (prejcl/view.h): base directory, default search directories and the settings per
// source.  This file alone makes libprejcl_host.so; the record stays inside it.
#include "prejcl/host/dbview.h"

#include <new>

#include "prejcl/view.h"

extern "C" {

// Null when memory runs out; the functions below take a null view and answer it with 0, null or an
// empty text.
dbview *DBVIEW_new(void) { return new (std::nothrow) dbview; }

void DBVIEW_free(dbview *view) { delete view; }

long DBVIEW_setBaseDir(dbview *view, const char *dir) {
  if (!view) return 0;
  try {
    // A null directory counts as an empty one, and an empty one gets no slash: "/jobs" becomes
    // "/jobs/", while "" stays "".
    view->baseDir = dir ? dir : "";
    // The profile files' names are appended to the base directory directly.
    if (!view->baseDir.empty() && view->baseDir.back() != '/') view->baseDir += '/';
  } catch (const std::bad_alloc &) {
    // The assignment may have succeeded and only the slash failed, so the text is emptied rather
    // than left without its slash.
    view->baseDir.clear();
    return 0;
  }
  return 1;
}

long DBVIEW_addSearchDir(dbview *view, const char *dir) {
  if (!view || !dir) return 0;
  try {
    view->searchDirs.emplace_back(dir);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

// The context is kept as a bare pointer and handed to the handler at each call; a null handler
// turns diagnostics off.
long DBVIEW_setDiagnosticHandler(dbview *view, prejcl_diagnostic_handler handler, void *context) {
  if (!view) return 0;
  view->handler = handler;
  view->handlerContext = context;
  return 1;
}

prejcl_diagnostic_handler DBVIEW_diagnosticHandler(const dbview *view) { return view ? view->handler : nullptr; }

void DBVIEW_diagnose(const dbview *view, const prejcl_diagnostic *diagnostic) {
  if (view && view->handler && diagnostic) view->handler(view->handlerContext, diagnostic);
}

long DBVIEW_setSetting(dbview *view, uint32_t sourceIndex, long settingId, long value) {
  if (!view) return 0;
  try {
    // Setting the same source and setting id again replaces the earlier value.
    view->settings[{sourceIndex, settingId}] = value;
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

// The text belongs to the view: it lasts until the base directory is set again or the view is
// freed.
const char *DBVIEW_baseDir(const dbview *view) { return view ? view->baseDir.c_str() : ""; }

long DBVIEW_searchDirCount(const dbview *view) {
  return view ? static_cast<long>(view->searchDirs.size()) : 0;
}

const char *DBVIEW_searchDir(const dbview *view, long index) {
  // With two directories, indexes 0 and 1 are valid and 2 gives null.
  if (!view || index < 0 || index >= DBVIEW_searchDirCount(view)) return nullptr;
  return view->searchDirs[static_cast<size_t>(index)].c_str();
}

long DBVIEW_getSetting(const dbview *view, uint32_t sourceIndex, long settingId,
                       long *outValue) {
  if (!view || !outValue) return 0;
  auto it = view->settings.find({sourceIndex, settingId});
  // An unset setting leaves outValue untouched, and the result tells it from one set to 0.
  if (it == view->settings.end()) return 0;
  *outValue = it->second;
  return 1;
}

}  // extern "C"
