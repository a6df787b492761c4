/*
 * Forwards each NetOps method unchanged to an inner NetOps that it does not own, holding one
 * recursive mutex for the whole call, so that calls from concurrent session threads reach the
 * inner object one at a time. Return values pass straight back through the call helper. Methods
 * that return nothing take the lock directly, to the same effect. A test may lock mu itself to
 * inspect the inner object between steps, and because the mutex is recursive, that thread can
 * still call through the wrapper while it holds the lock.
 */
#pragma once
// Serialises every call into another NetOps, so that an in-memory fake can
// serve a session whose threads act at the same time.

#include <mutex>

#include "netcfg/netops.h"

namespace fakes {

class LockedNetOps final : public netcfg::NetOps {
 public:
  // Recursive, so a thread that already holds it, such as a test reading the inner fake, can call
  // any wrapper method without deadlocking on itself.
  std::recursive_mutex mu;  // tests hold it to read the inner fake

 private:
  // Runs f with mu held and returns whatever f returns; the guard releases the lock when it leaves
  // scope, including when f throws.
  template <class F>
  auto call(F f) {
    std::lock_guard lock(mu);
    return f();
  }

 public:
  // Only a reference is stored, so the inner NetOps must outlive this wrapper.
  explicit LockedNetOps(netcfg::NetOps& inner) : in_(inner) {}

  // Each lambda captures the arguments by reference, which holds because it runs to completion
  // before the method returns.
  base::Result<sys::ProcessResult> Route(const netcfg::RouteOp& op) override { return call([&] { return in_.Route(op); }); }
  base::Result<sys::ProcessResult> SetMtu(std::uint32_t i, int m) override { return call([&] { return in_.SetMtu(i, m); }); }
  base::Result<sys::ProcessResult> SetAddress(const std::string& n, const std::string& a, const std::string& m) override {
    return call([&] { return in_.SetAddress(n, a, m); });
  }
  base::Result<sys::ProcessResult> SetDns(const std::string& n, const std::string& s, int p) override {
    return call([&] { return in_.SetDns(n, s, p); });
  }
  base::Result<std::vector<netcfg::DefaultRouteLine>> DefaultRouteListing() override {
    return call([&] { return in_.DefaultRouteListing(); });
  }
  base::Result<sys::ProcessResult> RunBulkRoutes(const std::string& op, const std::vector<std::string>& c,
                                                 const std::string& g, int t) override {
    return call([&] { return in_.RunBulkRoutes(op, c, g, t); });
  }
  std::pair<bool, std::string> BulkSupport() override { return call([&] { return in_.BulkSupport(); }); }
  base::Result<std::vector<netcfg::mibIPForwardRow>> ReadForwardTable() override {
    return call([&] { return in_.ReadForwardTable(); });
  }
  std::uint32_t DeleteForwardRow(const netcfg::mibIPForwardRow& r) override {
    return call([&] { return in_.DeleteForwardRow(r); });
  }
  std::uint32_t InterfaceIndexByName(const std::string& n) override {
    return call([&] { return in_.InterfaceIndexByName(n); });
  }
  base::Result<std::vector<netcfg::AdapterInfo>> ListAdapters() override { return call([&] { return in_.ListAdapters(); }); }
  base::Result<std::vector<std::string>> InterfaceAddresses(std::uint32_t i) override {
    return call([&] { return in_.InterfaceAddresses(i); });
  }
  // Same locking as call, with no value to hand back.
  void RestoreInterfaceState() override {
    std::lock_guard lock(mu);
    in_.RestoreInterfaceState();
  }
  base::Error BlockOutside(const std::string& gw) override { return call([&] { return in_.BlockOutside(gw); }); }
  void Unblock() override {
    std::lock_guard lock(mu);
    in_.Unblock();
  }
  bool BlockStandsBehindTunnel() override { return call([&] { return in_.BlockStandsBehindTunnel(); }); }
  base::Error BlockIPv6(const netcfg::IPv6Policy& p) override { return call([&] { return in_.BlockIPv6(p); }); }
  void UnblockIPv6() override {
    std::lock_guard lock(mu);
    in_.UnblockIPv6();
  }
  base::Error RestrictDns(std::uint32_t i, const std::vector<std::string>& s) override {
    return call([&] { return in_.RestrictDns(i, s); });
  }
  void LiftDnsRestriction() override {
    std::lock_guard lock(mu);
    in_.LiftDnsRestriction();
  }
  base::Error ApplyFilter(const netcfg::FilterPolicy& p) override { return call([&] { return in_.ApplyFilter(p); }); }
  void RemoveFilter() override {
    std::lock_guard lock(mu);
    in_.RemoveFilter();
  }
  bool UndoPlatformChange(const netcfg::JournalEntry& e) override {
    return call([&] { return in_.UndoPlatformChange(e); });
  }
  bool SetUnicastInterface(netcfg::SocketHandle s, std::uint32_t i) override {
    return call([&] { return in_.SetUnicastInterface(s, i); });
  }
  bool BindIPv4(netcfg::SocketHandle s, std::uint32_t a) override { return call([&] { return in_.BindIPv4(s, a); }); }
  std::optional<std::pair<std::uint16_t, std::uint32_t>> SocketName(netcfg::SocketHandle s) override {
    return call([&] { return in_.SocketName(s); });
  }

 private:
  // Every forwarded call reaches this object only while mu is held.
  netcfg::NetOps& in_;
};

}  // namespace fakes
