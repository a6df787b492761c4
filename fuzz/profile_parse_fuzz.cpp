// libFuzzer target: profile documents from the gateway server are outside
// input. Parse must never crash, and every node it returns must hold a
// non-empty address and name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "profile/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string doc(reinterpret_cast<const char*>(data), size);
  auto r = profile::Parse(doc);
  if (r.ok()) {
    if (r->empty()) std::abort();
    for (const auto& n : *r) {
      if (n.Address.empty() || n.Name.empty()) std::abort();
    }
  } else if (r.error().Text().empty()) {
    std::abort();
  }
  return 0;
}
