// libFuzzer target: every answer body the portal can send. Each endpoint's
// judging must end in a record or an error with a text, never a crash; the
// loose readers must hold their rules on whatever the answer carries.
#include <cmath>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz_support.h"
#include "portal/portal.h"

namespace {

void readers(const base::json::Value& v, int depth) {
  double f = portal::asFloat(&v);
  if (!std::isfinite(f)) fuzzsupport::fail("asFloat gave a value that is not finite");
  portal::asInt64(&v);
  std::string s = portal::asString(&v);
  if (v.is(base::json::Kind::Number) && s != v.text) fuzzsupport::fail("asString changed a number's text");
  if (depth > 3) return;
  for (const auto& item : v.items) readers(item, depth + 1);
  for (const auto& [key, member] : v.members) readers(member, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  base::Result<std::string> answer(body);
  auto u = portal::readUserInfo(answer);
  if (!u && u.error().Text().empty()) fuzzsupport::fail("account lookup failed without a text");
  auto signIn = portal::judgeSignIn(u);
  if (!signIn && signIn.error().Text().empty()) fuzzsupport::fail("sign-in failed without a text");
  if (u) {
    u->IsExpired();
    u->RemainingUntilExpiry();
  }
  portal::readProducts(answer);
  portal::readOrder(answer);
  portal::readOrderStatus(answer);
  portal::readSiteAnswer(answer, "failed");
  portal::parseEndTime(body);
  auto parsed = base::json::Parse(body);
  if (parsed.value) {
    readers(*parsed.value, 0);
    // What was read writes back to text that reads the same.
    auto again = base::json::Parse(parsed.value->Dump());
    if (!again.value || again.value->Dump() != parsed.value->Dump()) fuzzsupport::fail("Dump does not read back");
  }
  return 0;
}
