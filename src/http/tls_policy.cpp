#include "http/tls_policy.h"

#include "base/i18n.h"

namespace http {

base::Error RequireTls12(const std::function<bool(bool withTls13)>& accept) {
  if (accept(true) || accept(false)) return {};
  // Windows 7 gets TLS 1.1 and 1.2 for WinHTTP only through KB3140245.
  return base::Error::New(base::S(
      "This Windows cannot use TLS 1.2 for HTTPS. Install Windows update KB3140245 (TLS 1.1/1.2 for WinHTTP) "
      "and restart",
      "此 Windows 无法为 HTTPS 启用 TLS 1.2。请安装 Windows 更新 KB3140245（为 WinHTTP 启用 TLS 1.1/1.2）后重启"));
}

}  // namespace http
