// The view as libprejcl_host.so keeps it; nothing else sees inside it (prejcl/view.h).
#ifndef PREJCL_HOST_DBVIEW_H
#define PREJCL_HOST_DBVIEW_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "prejcl/prejcl.h"

struct dbview {
  std::string baseDir;  // ends with "/", or empty when there is none
  std::map<std::pair<uint32_t, long>, long> settings;  // (source index, id) -> value
  std::vector<std::string> searchDirs;                 // default search, in order
  prejcl_diagnostic_handler handler = nullptr;         // told every diagnostic of a run
  void *handlerContext = nullptr;
};

#endif
