/*
 * Fixes the per-platform runtime layout and checks that a folder is protected before native files
 * go into it.
 */
#include "native/platform.h"

#include "applog/applog.h"
#include "base/format.h"
#include "sys/sys.h"

namespace native {

const RuntimeLayout& PlatformLayout() {
#ifdef _WIN32
  // Windows ships the VPN library and Wintun beside the program; elsewhere the layout only needs
  // the bridge and script, and libraryNames stays empty.
  static const RuntimeLayout layout{
      kMachineDir,
      kAsciiRuntimeDir,
      "wintun.dll",
      {"libopenconnect-5.dll", "libopenconnect.dll"},
      {"libopenconnect.dll", "wintun.dll", "oc_progress_bridge.dll", "vpnc-script-win-hostroute.js"},
      "未找到 libopenconnect/wintun（请将 DLL 与 exe 放在同一目录）",
  };
#else
  // libopenconnect comes from the system; the kernel provides tun.
  static const RuntimeLayout layout{
      kMachineDir,
      kAsciiRuntimeDir,
      "liboc_progress_bridge.so",
      {},
      {"liboc_progress_bridge.so", "vpnc-script-hostroute.sh"},
      "未找到 liboc_progress_bridge.so（请将原生文件与程序放在同一目录）",
  };
#endif
  return layout;
}

// Notes are logged even when securing fails. An error from EnsureSecureDir comes first; otherwise
// an untrusted result is also an error.
base::Error SecureFolder(const std::string& dir) {
  sys::SecureDir sd = sys::EnsureSecureDir(dir);
  for (const auto& note : sd.notes) applog::Warn(note);
  if (sd.err) return sd.err;
  if (!sd.trusted) return base::Errorf("%s is not protected", dir);
  return {};
}

}  // namespace native
