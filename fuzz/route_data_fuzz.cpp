// libFuzzer target: the mainland route data file. Every entry read must be
// an address with a prefix length.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "split/chnroutes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzsupport::dataRoot() + "/routes/chnroutes-v4";
  fuzzsupport::writeFile(path, data, size);
  auto r = split::LoadCIDRs(path);
  if (!r) {
    if (r.error().Text().empty()) fuzzsupport::fail("error without a text");
    return 0;
  }
  for (const auto& cidr : *r) {
    if (cidr.empty() || cidr.find('/') == std::string::npos) fuzzsupport::fail("entry without a prefix length");
  }
  return 0;
}
