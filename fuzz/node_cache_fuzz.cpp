// libFuzzer target: the node cache file as anything may leave it. A damaged
// cache is "not found"; a found one has nodes and writes back unchanged.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "profile/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::writeFile(fuzzsupport::appDir() + "/gateway-nodes-cache.json", data, size);
  auto c = profile::LoadCache("https://vpn.example");
  if (!c.found) return 0;
  if (c.nodes.empty()) fuzzsupport::fail("found without nodes");
  if (profile::SaveCache("https://vpn.example", c.nodes)) fuzzsupport::fail("found list could not be saved");
  auto again = profile::LoadCache("https://vpn.example");
  if (!again.found || again.nodes != c.nodes) fuzzsupport::fail("saved cache does not read back");
  return 0;
}
