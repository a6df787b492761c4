#pragma once
// What the lab suites ask of the client namespace: its network state, the
// echo server's view of us, route lookups and the lab's control script.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace lab {

inline std::string env(const char* name) { return sys::Getenv(name).value_or(""); }

inline std::string run(const std::string& exe, const std::vector<std::string>& args) {
  auto r = sys::RunProcess(exe, args, 20000);
  return r ? r->output : "(" + r.error().Text() + ")";
}

// Everything of the client namespace that a connection may change, in both
// families, with the packet filter.
inline std::string networkState() {
  return run("/sbin/ip", {"-4", "route", "show", "table", "all"}) +
         run("/sbin/ip", {"-6", "route", "show", "table", "all"}) + run("/sbin/ip", {"-o", "addr"}) +
         run("/sbin/ip", {"-o", "link"}) + run("/usr/sbin/nft", {"list", "ruleset"}) +
         testsupport::ReadFile("/etc/resolv.conf");
}

// The address the echo server saw us come from.
inline std::string echo(const std::string& host) {
  return base::TrimSpace(run("/usr/bin/curl", {"-s", "--max-time", "5", "http://" + host + ":8080/"}));
}

inline std::string routeGet(const std::string& host) { return run("/sbin/ip", {"route", "get", host}); }

// The first IPv4 address the system's resolver gives for name ("" for none).
inline std::string resolveIPv4(const std::string& name) {
  auto r = sys::RunProcess("/usr/bin/getent", {"ahostsv4", name}, 20000);
  if (!r) return "(" + r.error().Text() + ")";
  if (r->exitCode != 0) return "(exit " + std::to_string(r->exitCode) + ") " + r->output;
  return r->output.substr(0, r->output.find(' '));
}

inline void control(const std::vector<std::string>& args) {
  auto r = sys::RunProcess(env("MARLO_LAB_CONTROL"), args, 30000);
  ASSERT_TRUE(r && r->exitCode == 0) << "control " << base::Join(args, " ");
}

}  // namespace lab
