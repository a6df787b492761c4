#pragma once
// Where a bulk route run gets its files. rundll32 loads cmroute.dll and
// reads routes.txt from its working folder while the client is elevated, so
// both live in a folder only administrators can write, created afresh each
// run.

#include <string>

#include "base/error.h"

namespace netcfg {

// Copies dll and writes routesText as routes.txt into "cmroute" under the
// machine folder, both folders verified protected first. Returns the folder.
base::Result<std::string> StageBulkRoutes(const std::string& dll, const std::string& machineDir,
                                          const std::string& routesText);

}  // namespace netcfg
