#pragma once
// The settings store: the per-user data directory and the one settings file
// in it, with the account password protected for the current user only.

#include <string>

#include "base/error.h"

namespace config {

struct Config {
  std::string ServerURL;
  std::string Username;
  std::string Password;  // clear in memory only
  bool SplitTunnelEnabled = false;
  std::string LastConnectedNodeName;
  std::string LastConnectedNodeAddress;
  bool LastWasConnected = false;
  bool StartOnBoot = false;
  bool AutoConnectOnLaunch = false;
  bool NotificationsEnabled = true;
  bool IgnoreCertificateErrors = false;
  bool KillSwitchEnabled = false;
  std::string Language;
};

// The standard "file does not exist" error (no per-user data location).
const base::Error& ErrNotExist();

// NimbarClient under the per-user cache (node list), settings and state
// (traffic history) directories, created (mode 0700) with their parents.
// On Windows all three are one folder under the local application data.
base::Result<std::string> Dir();
base::Result<std::string> ConfigDir();
base::Result<std::string> StateDir();
base::Result<std::string> configPath();
base::Result<std::string> TrafficHistoryPath();

// Load returns a record even with an error: the defaults when there is no
// file, an all-empty record (notifications off) when it cannot be read.
// A file that does not decode is renamed to
// connection-config.json.damaged-<local time> first, so the next Save
// cannot destroy the password and settings it still holds.
struct Loaded {
  Config cfg;
  base::Error err;
};
Loaded Load();
base::Error Save(Config cfg);

std::string NormalizeServerURL(const std::string& s);
std::string NormalizeLanguage(const std::string& s);
bool IsEnglish(const std::string& s);
bool HasCredentials(const Config& cfg);

// Protection of the password: Base64 of the protected bytes, empty for an
// empty password.
base::Result<std::string> protectPassword(const std::string& plain);
// The clear password; empty when it cannot be recovered.
std::string unprotectPassword(const std::string& stored);

// Files of the data directory: written whole through a temporary file in
// the same folder and renamed into place, mode 0600.
base::Error WritePrivateFile(const std::string& path, const std::string& data);
// Creates dir and missing parents with mode 0700.
base::Error MakePrivateDirs(const std::string& dir);

std::string Base64Encode(const std::string& bytes);
// Standard padded alphabet; false on malformed input.
bool Base64Decode(const std::string& text, std::string* out);

}  // namespace config
