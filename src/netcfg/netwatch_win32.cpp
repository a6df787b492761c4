/*
 * Registers three IP Helper notifications (routes, interfaces, unicast addresses) for both
 * families, each with the object as its context, and forwards every one of them to a single stored
 * callback. The object counts as made when at least one registration succeeded, and the destructor
 * cancels only those that did.
 */
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <mutex>

#include "netcfg/netwatch.h"

namespace netcfg {

namespace {

class WinNetWatch final : public NetWatch {
 public:
  explicit WinNetWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    NotifyRouteChange2(AF_UNSPEC, &WinNetWatch::onRoute, this, FALSE, &route_);
    NotifyIpInterfaceChange(AF_UNSPEC, &WinNetWatch::onInterface, this, FALSE, &iface_);
    NotifyUnicastIpAddressChange(AF_UNSPEC, &WinNetWatch::onAddress, this, FALSE, &address_);
  }
  // CancelMibChangeNotify2 waits for a callback in progress.
  ~WinNetWatch() override {
    for (HANDLE h : {route_, iface_, address_})
      if (h) CancelMibChangeNotify2(h);
  }
  // One working registration is enough for the watch to exist.
  bool ok() const { return route_ || iface_ || address_; }

 private:
  static void WINAPI onRoute(PVOID ctx, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) { fire(ctx); }
  static void WINAPI onInterface(PVOID ctx, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) { fire(ctx); }
  static void WINAPI onAddress(PVOID ctx, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) { fire(ctx); }
  // ctx is the `this` given at registration; this runs on the system's notification thread.
  static void fire(PVOID ctx) { static_cast<WinNetWatch*>(ctx)->changed_(); }

  std::function<void()> changed_;
  HANDLE route_ = nullptr, iface_ = nullptr, address_ = nullptr;
};

}  // namespace

std::unique_ptr<NetWatch> WatchSystemNetwork(std::function<void()> changed) {
  auto w = std::make_unique<WinNetWatch>(std::move(changed));
  if (!w->ok()) return nullptr;
  return w;
}

}  // namespace netcfg
