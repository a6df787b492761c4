// libFuzzer target: the settings file as anything may leave it. Load must
// give the defaults, a record, or the all-empty record with an error, and a
// file it cannot read must be kept beside, byte for byte.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "config/config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = fuzzsupport::appDir();
  const std::string path = dir + "/connection-config.json";
  fuzzsupport::writeFile(path, data, size);
  auto l = config::Load();
  if (l.err) {
    if (l.err.Text().empty()) fuzzsupport::fail("error without a text");
    if (l.cfg.NotificationsEnabled || !l.cfg.Username.empty()) fuzzsupport::fail("damaged file gave a record");
    std::string original(reinterpret_cast<const char*>(data), size);
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("connection-config.json.damaged-", 0) == 0) {
        kept = base::ReadWholeFile(e.path().string()).data == original;
      }
    }
    if (!kept) fuzzsupport::fail("damaged file not kept beside");
  } else if (auto err = config::Save(l.cfg)) {
    fuzzsupport::fail("a loaded record could not be saved");
  } else {
    // What was saved loads again without error.
    if (config::Load().err) fuzzsupport::fail("saved file does not load");
  }
  return 0;
}
