#pragma once
// The console diagnostics: a self-test of the native runtime, a real connect
// with the saved account, and the exit-IP probe.

#include <string>
#include <vector>

#include "base/error.h"

namespace marlo {

// Console modes: stop requests end the session through the normal
// disconnect and the run exits with the request's code. Call before any
// thread starts.
void InstallConsoleStop();

int runSelfTest();
int runConnectSmoke(const std::vector<std::string>& args);
int runVpnE2E(const std::vector<std::string>& args);
int runExitIP();
void printExitIPs(const std::string& label);

base::Result<std::string> fetchURL(const std::string& url);
std::string trimRaw(const std::string& text);
// The first dotted IPv4 address in text, or "-".
std::string firstIPv4(const std::string& text);
// Go-style durations ("3s", "1m30s", "250ms"); false when unreadable.
bool parseDuration(const std::string& text, long long* millis);

// The four IP-echo endpoints: label and URL.
struct ExitIPEndpoint {
  std::string label, url;
};
std::vector<ExitIPEndpoint> exitIPEndpoints();

}  // namespace marlo
