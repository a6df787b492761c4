#pragma once
// A watch on the system's network: links, addresses, IPv4/IPv6 routes and
// rules. While it lives it calls `changed` from a thread of its own after
// each change (a burst may bring several calls: callers debounce). Ending
// it waits for a call in progress.

#include <functional>
#include <memory>

namespace netcfg {

class NetWatch {
 public:
  virtual ~NetWatch() = default;
};

// Linux: an rtnetlink socket on the link, address, route and rule groups;
// Windows: NotifyRouteChange2, NotifyIpInterfaceChange and
// NotifyUnicastIpAddressChange. Nothing (null) where it cannot be made.
std::unique_ptr<NetWatch> WatchSystemNetwork(std::function<void()> changed);

}  // namespace netcfg
