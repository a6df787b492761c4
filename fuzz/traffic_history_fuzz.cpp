// libFuzzer target: the traffic history file. Whatever decodes must encode
// and decode again to the same points.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "vpn/traffic_history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto points = vpn::decodeTrafficHistory(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!points) return 0;
  std::string text = vpn::encodeTrafficHistory(*points);
  if (text.empty()) fuzzsupport::fail("decoded points do not encode");
  auto back = vpn::decodeTrafficHistory(text);
  if (!back || back->size() != points->size()) fuzzsupport::fail("encoded history does not decode");
  for (std::size_t i = 0; i < back->size(); ++i) {
    const auto& a = (*points)[i];
    const auto& b = (*back)[i];
    if (a.t != b.t || a.in != b.in || a.out != b.out) fuzzsupport::fail("a point changed on the way round");
  }
  return 0;
}
