#pragma once
// Reads a system table whose size is only known by asking: the call is
// given a buffer and its size, answers "more" with the size it needs, and
// the buffer grows to that. A table that grows between two calls (routes
// being added) answers "more" again, so the call is repeated a few times
// rather than once.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netcfg {

struct SizedRead {
  std::uint32_t code = 0;  // the last answer: ok, "more" when attempts ran out, or an error
  std::vector<unsigned char> buf;
};

// call(void* buffer or nullptr, unsigned long* size) -> answer code.
template <typename Call>
SizedRead ReadSized(Call call, std::uint32_t ok, std::uint32_t more, int attempts, unsigned long initial = 0) {
  SizedRead out;
  unsigned long size = initial;
  for (int i = 0; i < attempts; ++i) {
    out.buf.assign(size, 0);
    unsigned long asked = size;
    out.code = call(size ? static_cast<void*>(out.buf.data()) : nullptr, &asked);
    if (out.code == ok) return out;
    if (out.code != more) return out;
    // Room for what arrives before the next call.
    unsigned long want = asked > size ? asked : size + 1;
    size = want + want / 8;
  }
  return out;
}

}  // namespace netcfg
