// The Linux client is installed and updated by the system's package manager.
#include "base/i18n.h"
#include "githubrel/launch.h"

namespace githubrel {

base::Error LaunchSetup(const std::string&, const std::string&, std::int64_t) {
  return base::Ef("Installing updates is done by the package manager on Linux",
                  "Linux 上请通过软件包管理器安装更新");
}

bool ProcessRunning(const std::string&) { return false; }

}  // namespace githubrel
