#pragma once
// The mainland route data file: where it is and how it reads.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace split {

// The first regular file of the search order below exeDir (empty: the
// running executable's directory).
base::Result<std::string> ResolveDataFile(const std::string& exeDir = {});
base::Result<std::vector<std::string>> LoadCIDRs(const std::string& path);
// Leading one bits of a dotted mask; -1 when the mask is not four parts of 0..255.
int maskToOnes(std::string_view mask);

}  // namespace split
