/*
 * Linux side of desktop.h. The autostart entry is a .desktop file in the folder taken from
 * XDG_CONFIG_HOME or HOME, written with escaped Name and Exec values. It is read back by finding
 * the first Exec= line and unescaping it. HostName comes from gethostname.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/format.h"
#include "sys/desktop.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace sys {
namespace {

// Empty when neither variable holds a non-empty value; every caller treats that as having no
// folder.
std::string autostartDir() {
  auto xdg = Getenv("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty()) return JoinPath(*xdg, "autostart");
  auto home = Getenv("HOME");
  if (home && !home->empty()) return JoinPath(JoinPath(*home, ".config"), "autostart");
  return {};
}

// An empty folder passes through as an empty path, so each caller can tell.
std::string entryPath(const std::string& name) {
  std::string dir = autostartDir();
  return dir.empty() ? std::string() : JoinPath(dir, name + ".desktop");
}

// A desktop file's string values escape the backslash and line breaks.
std::string escapeValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string unescapeValue(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 's' ? ' ' : n == 't' ? '\t' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

base::Error SetAutostart(const std::string& name, const std::string& command) {
  std::string path = entryPath(name);
  // The "%s" format keeps the message text from being read as a format.
  if (path.empty()) return base::Errorf("%s", "no configuration folder (XDG_CONFIG_HOME, HOME)");
  std::error_code ec;
  // An existing folder is not an error for create_directories.
  std::filesystem::create_directories(FsPath(DirOf(path)), ec);
  if (ec) return base::Errorf("autostart folder: %s", ec.message());
  // The command is written as given: only escaped, with no quoting added.
  std::string text = "[Desktop Entry]\nType=Application\nName=" + escapeValue(name) +
                     "\nExec=" + escapeValue(command) + "\nX-GNOME-Autostart-enabled=true\n";
  return WriteFreshFile(path, text);
}

base::Error RemoveAutostart(const std::string& name) {
  std::string path = entryPath(name);
  // With no folder there can be no entry, so removal succeeds.
  if (path.empty()) return {};
  std::error_code ec;
  // remove with an error_code reports no error for a file that does not exist.
  std::filesystem::remove(FsPath(path), ec);
  if (ec) return base::Errorf("remove autostart entry: %s", ec.message());
  return {};
}

std::optional<std::string> ReadAutostart(const std::string& name) {
  std::string path = entryPath(name);
  if (path.empty()) return std::nullopt;
  std::ifstream in(FsPath(path));
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    // Only a line that starts with Exec= counts, and only the first such line.
    if (line.rfind("Exec=", 0) == 0) return unescapeValue(line.substr(5));
  }
  return std::nullopt;
}

std::optional<std::string> HostName() {
  char buf[256] = {};
  // At most 255 bytes are passed, and the buffer starts zeroed, so the last byte stays a
  // terminator even if the name is cut short.
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
  return std::string(buf);
}

}  // namespace sys
