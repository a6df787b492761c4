#include <cstdlib>
#include <string>

#include "base/text.h"
#include "portal/portal.h"

namespace portal {

// The locale's language in the usual precedence: LC_ALL, then LC_MESSAGES,
// then LANG; "zh" or "zh_CN.UTF-8" and the like count as Chinese.
bool systemPrefersChinese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string lang = base::ToLower(v);
    return lang == "zh" || lang.starts_with("zh_") || lang.starts_with("zh.") || lang.starts_with("zh@") ||
           lang.starts_with("zh-");
  }
  return false;
}

}  // namespace portal
