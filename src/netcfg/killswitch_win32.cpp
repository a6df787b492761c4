// The filter sets in the Windows filtering platform. A dynamic set lives in
// a session of its own, so its filters live exactly as long as its handle
// (and never past the process), with a sublayer of its own. The persistent
// set (the kill switch's) lives in a provider and sublayer of ours with
// fixed keys, kept by the platform across a crash and a reboot until a
// later run removes it. Everything here is in Windows 7 (Vista and later).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fwpmu.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <objbase.h>

#include <algorithm>
#include <mutex>

#include "applog/applog.h"
#include "base/format.h"
#include "netcfg/commands.h"
#include "netcfg/killswitch.h"
#include "sys/win32_text.h"

namespace netcfg::wfp {

namespace {

// Layer and condition keys of the platform (not in every SDK's headers).
constexpr GUID kLayerConnectV4 = {0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerRecvAcceptV4 = {0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
constexpr GUID kLayerConnectV6 = {0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kLayerRecvAcceptV6 = {0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
constexpr GUID kCondRemoteAddress = {0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID kCondLocalPort = {0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
constexpr GUID kCondRemotePort = {0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kCondProtocol = {0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr GUID kCondFlags = {0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
constexpr GUID kCondLocalInterface = {0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
constexpr UINT32 kSessionDynamic = 0x00000001;
constexpr UINT32 kFlagIsLoopback = 0x00000001;
// FWPM_FILTER_FLAG_PERSISTENT, FWPM_PROVIDER_FLAG_PERSISTENT and
// FWPM_SUBLAYER_FLAG_PERSISTENT are all this bit.
constexpr UINT32 kPersistent = 0x00000001;
constexpr DWORD kAlreadyExists = 0x80320009;     // FWP_E_ALREADY_EXISTS
constexpr DWORD kFilterNotFound = 0x80320003;    // FWP_E_FILTER_NOT_FOUND
constexpr DWORD kProviderNotFound = 0x80320005;  // FWP_E_PROVIDER_NOT_FOUND
constexpr DWORD kSublayerNotFound = 0x80320007;  // FWP_E_SUBLAYER_NOT_FOUND

// Ours for good: a later run (or the recovery after a crash) finds the
// kill switch's filters by these.
GUID kProviderKey = {0x8e45cef8, 0x8596, 0x4adc, {0x9c, 0xb8, 0xe5, 0x42, 0x19, 0x9b, 0xed, 0xbe}};
constexpr GUID kPersistentSublayerKey = {0x27d32de3, 0xcf20, 0x4366, {0xb9, 0xcd, 0x02, 0x15, 0xc6, 0x51, 0xc8, 0x03}};

wchar_t kSessionName[] = L"NIMBAR network guard";
wchar_t kSublayerName[] = L"NIMBAR network guard filters";
wchar_t kProviderName[] = L"NIMBAR network guard";
wchar_t kPersistentSublayerName[] = L"NIMBAR kill switch (kept across restarts)";

base::Error wfpFailed(const char* call, DWORD rc) {
  return base::Errorf("%s: 0x%08x", call, static_cast<unsigned>(rc));
}

const GUID& layerKey(Layer l) {
  switch (l) {
    case Layer::AuthConnectV4: return kLayerConnectV4;
    case Layer::AuthRecvAcceptV4: return kLayerRecvAcceptV4;
    case Layer::AuthConnectV6: return kLayerConnectV6;
    case Layer::AuthRecvAcceptV6: return kLayerRecvAcceptV6;
  }
  return kLayerConnectV4;
}

// Adds one filter. The values conditions point at live in the vectors
// until the call returns.
base::Error addFilter(HANDLE h, const GUID& sublayer, const Filter& f, bool persistent) {
  std::vector<FWP_V4_ADDR_AND_MASK> masks;
  std::vector<FWP_V6_ADDR_AND_MASK> masks6;
  std::vector<UINT64> luids;
  masks.reserve(f.conditions.size());
  masks6.reserve(f.conditions.size());
  luids.reserve(f.conditions.size());
  std::vector<FWPM_FILTER_CONDITION0> conds(f.conditions.size());
  for (std::size_t i = 0; i < f.conditions.size(); ++i) {
    const Condition& c = f.conditions[i];
    FWPM_FILTER_CONDITION0& w = conds[i];
    w.matchType = FWP_MATCH_EQUAL;
    switch (c.field) {
      case Field::RemoteAddress:
        w.fieldKey = kCondRemoteAddress;
        masks.push_back({c.value, c.mask});
        w.conditionValue.type = FWP_V4_ADDR_MASK;
        w.conditionValue.v4AddrMask = &masks.back();
        break;
      case Field::RemoteAddress6: {
        w.fieldKey = kCondRemoteAddress;
        FWP_V6_ADDR_AND_MASK m{};
        std::copy(c.address6.begin(), c.address6.end(), m.addr);
        m.prefixLength = static_cast<UINT8>(c.value);
        masks6.push_back(m);
        w.conditionValue.type = FWP_V6_ADDR_MASK;
        w.conditionValue.v6AddrMask = &masks6.back();
        break;
      }
      case Field::RemotePort:
      case Field::LocalPort:
        w.fieldKey = c.field == Field::RemotePort ? kCondRemotePort : kCondLocalPort;
        w.conditionValue.type = FWP_UINT16;
        w.conditionValue.uint16 = static_cast<UINT16>(c.value);
        break;
      case Field::Protocol:
        w.fieldKey = kCondProtocol;
        w.conditionValue.type = FWP_UINT8;
        w.conditionValue.uint8 = static_cast<UINT8>(c.value);
        break;
      case Field::LoopbackFlag:
        w.fieldKey = kCondFlags;
        w.matchType = FWP_MATCH_FLAGS_ALL_SET;
        w.conditionValue.type = FWP_UINT32;
        w.conditionValue.uint32 = kFlagIsLoopback;
        break;
      case Field::LocalInterface: {
        // The platform knows interfaces by LUID; an index that no longer
        // names one cannot be filtered on.
        NET_LUID luid{};
        if (DWORD rc = ConvertInterfaceIndexToLuid(c.value, &luid)) return wfpFailed("ConvertInterfaceIndexToLuid", rc);
        luids.push_back(luid.Value);
        w.fieldKey = kCondLocalInterface;
        w.conditionValue.type = FWP_UINT64;
        w.conditionValue.uint64 = &luids.back();
        break;
      }
    }
  }
  std::wstring name = L"NIMBAR network guard: " + std::wstring(f.name.begin(), f.name.end());
  FWPM_FILTER0 filter{};
  filter.displayData.name = name.data();
  filter.layerKey = layerKey(f.layer);
  filter.subLayerKey = sublayer;
  if (persistent) {
    filter.flags = kPersistent;
    filter.providerKey = &kProviderKey;
  }
  filter.weight.type = FWP_UINT8;
  filter.weight.uint8 = f.weight;
  filter.numFilterConditions = static_cast<UINT32>(conds.size());
  filter.filterCondition = conds.empty() ? nullptr : conds.data();
  filter.action.type = f.action == Action::Permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
  UINT64 id = 0;
  if (DWORD rc = FwpmFilterAdd0(h, &filter, nullptr, &id)) return wfpFailed("FwpmFilterAdd0", rc);
  return {};
}

class WfpEngine final : public Guard::Engine {
 public:
  // A new session holding the whole set, committed at once; a failure
  // half-way closes the session, which takes back all of it.
  base::Result<Guard::Session> Open(const std::vector<Filter>& filters) override {
    FWPM_SESSION0 session{};
    session.flags = kSessionDynamic;
    session.displayData.name = kSessionName;
    HANDLE h = nullptr;
    if (DWORD rc = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &h)) {
      return wfpFailed("FwpmEngineOpen0", rc);
    }
    auto fail = [h](const char* call, DWORD rc) {
      FwpmEngineClose0(h);
      return wfpFailed(call, rc);
    };
    if (DWORD rc = FwpmTransactionBegin0(h, 0)) return fail("FwpmTransactionBegin0", rc);
    FWPM_SUBLAYER0 sublayer{};
    // A fresh key per session: the old session's sublayer still exists while
    // this one is filled.
    if (HRESULT hr = CoCreateGuid(&sublayer.subLayerKey); FAILED(hr)) return fail("CoCreateGuid", static_cast<DWORD>(hr));
    sublayer.displayData.name = kSublayerName;
    sublayer.weight = 0xffff;
    if (DWORD rc = FwpmSubLayerAdd0(h, &sublayer, nullptr)) return fail("FwpmSubLayerAdd0", rc);
    for (const auto& f : filters) {
      if (base::Error err = addFilter(h, sublayer.subLayerKey, f, false)) {
        FwpmEngineClose0(h);
        return err;
      }
    }
    if (DWORD rc = FwpmTransactionCommit0(h)) return fail("FwpmTransactionCommit0", rc);
    return reinterpret_cast<Guard::Session>(h);
  }

  void Close(Guard::Session s) override { FwpmEngineClose0(reinterpret_cast<HANDLE>(s)); }

  // One transaction: the old persistent filters out and the new ones in,
  // so the machine is never open in between; an abort leaves the old.
  base::Error SetPersistent(const std::vector<Filter>& filters) override {
    FWPM_SESSION0 session{};
    session.displayData.name = kSessionName;
    HANDLE h = nullptr;
    if (DWORD rc = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &h)) {
      return wfpFailed("FwpmEngineOpen0", rc);
    }
    base::Error err = replacePersistent(h, filters);
    FwpmEngineClose0(h);
    return err;
  }

  std::vector<OnLinkNet> OnLinkNets() override {
    std::vector<OnLinkNet> out;
    std::vector<unsigned char> buf;
    if (!adapters(AF_UNSPEC, buf)) return out;  // no local link known: block it too
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      std::string name = a->FriendlyName ? sys::Narrow(a->FriendlyName) : std::string();
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        const SOCKADDR* sa = u->Address.lpSockaddr;
        int prefix = u->OnLinkPrefixLength;
        if (!sa) continue;
        if (sa->sa_family == AF_INET && prefix <= 32) {
          std::uint32_t addr = NetToHost(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
          out.push_back({name, FormatIPv4(addr & PrefixMaskHost(prefix)), prefix, false});
        } else if (sa->sa_family == AF_INET6 && prefix <= 128) {
          const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
          unsigned char net[16];
          for (int i = 0; i < 16; ++i) {
            int bits = std::clamp(prefix - 8 * i, 0, 8);
            net[i] = static_cast<unsigned char>(b[i] & (0xff00 >> bits));
          }
          std::string text;
          for (int i = 0; i < 16; i += 2) text += base::Sprintf(i ? ":%x" : "%x", (net[i] << 8) | net[i + 1]);
          out.push_back({name, text, prefix, true});
        }
      }
    }
    return out;
  }

  std::vector<LocalAddress> LocalAddresses() override {
    std::vector<LocalAddress> out;
    std::vector<unsigned char> buf;
    if (!adapters(AF_INET, buf)) return out;  // no local link known: block it too
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
        LocalAddress l;
        l.address = NetToHost(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
        l.prefix = u->OnLinkPrefixLength;
        l.up = a->OperStatus == IfOperStatusUp;
        l.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        out.push_back(l);
      }
    }
    return out;
  }

  // The callback runs on a thread of the system's pool; cancelling waits
  // for a call in progress, so the guard never calls this under its lock.
  void WatchAddresses(bool on, std::function<void()> changed) override {
    if (on == (notify_ != nullptr)) return;
    if (!on) {
      CancelMibChangeNotify2(notify_);
      notify_ = nullptr;
      return;
    }
    changed_ = std::move(changed);
    if (DWORD rc = NotifyUnicastIpAddressChange(AF_UNSPEC, &WfpEngine::onAddressChange, this, FALSE, &notify_)) {
      // Each renewed block still reads the addresses afresh.
      applog::Warnf("NotifyUnicastIpAddressChange: %d; the local link is read only when the block is renewed",
                    static_cast<int>(rc));
      notify_ = nullptr;
    }
  }

 private:
  static bool adapters(ULONG family, std::vector<unsigned char>& buf) {
    ULONG size = 15000;
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    for (int attempt = 0; attempt < 3; ++attempt) {
      buf.assign(size, 0);
      ULONG r = GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
      if (r == NO_ERROR) return true;
      if (r != ERROR_BUFFER_OVERFLOW) return false;
    }
    return false;
  }

  // The ids of every filter of our provider, whichever run added them.
  static base::Result<std::vector<UINT64>> persistentFilterIds(HANDLE h) {
    HANDLE e = nullptr;
    if (DWORD rc = FwpmFilterCreateEnumHandle0(h, nullptr, &e)) return wfpFailed("FwpmFilterCreateEnumHandle0", rc);
    std::vector<UINT64> ids;
    for (;;) {
      FWPM_FILTER0** page = nullptr;
      UINT32 n = 0;
      if (DWORD rc = FwpmFilterEnum0(h, e, 256, &page, &n)) {
        FwpmFilterDestroyEnumHandle0(h, e);
        return wfpFailed("FwpmFilterEnum0", rc);
      }
      for (UINT32 i = 0; i < n; ++i) {
        if (page[i]->providerKey && IsEqualGUID(*page[i]->providerKey, kProviderKey)) ids.push_back(page[i]->filterId);
      }
      if (page) FwpmFreeMemory0(reinterpret_cast<void**>(&page));
      if (n < 256) break;
    }
    FwpmFilterDestroyEnumHandle0(h, e);
    return ids;
  }

  static base::Error replacePersistent(HANDLE h, const std::vector<Filter>& filters) {
    auto ids = persistentFilterIds(h);
    if (!ids) return ids.error();
    if (ids->empty() && filters.empty()) return {};
    if (DWORD rc = FwpmTransactionBegin0(h, 0)) return wfpFailed("FwpmTransactionBegin0", rc);
    auto abort = [h](base::Error err) {
      FwpmTransactionAbort0(h);
      return err;
    };
    for (UINT64 id : *ids) {
      DWORD rc = FwpmFilterDeleteById0(h, id);
      if (rc && rc != kFilterNotFound) return abort(wfpFailed("FwpmFilterDeleteById0", rc));
    }
    if (filters.empty()) {
      DWORD rc = FwpmSubLayerDeleteByKey0(h, &kPersistentSublayerKey);
      if (rc && rc != kSublayerNotFound) return abort(wfpFailed("FwpmSubLayerDeleteByKey0", rc));
      rc = FwpmProviderDeleteByKey0(h, &kProviderKey);
      if (rc && rc != kProviderNotFound) return abort(wfpFailed("FwpmProviderDeleteByKey0", rc));
    } else {
      FWPM_PROVIDER0 provider{};
      provider.providerKey = kProviderKey;
      provider.displayData.name = kProviderName;
      provider.flags = kPersistent;
      DWORD rc = FwpmProviderAdd0(h, &provider, nullptr);
      if (rc && rc != kAlreadyExists) return abort(wfpFailed("FwpmProviderAdd0", rc));
      FWPM_SUBLAYER0 sublayer{};
      sublayer.subLayerKey = kPersistentSublayerKey;
      sublayer.displayData.name = kPersistentSublayerName;
      sublayer.flags = kPersistent;
      sublayer.providerKey = &kProviderKey;
      sublayer.weight = 0xffff;
      rc = FwpmSubLayerAdd0(h, &sublayer, nullptr);
      if (rc && rc != kAlreadyExists) return abort(wfpFailed("FwpmSubLayerAdd0", rc));
      for (const auto& f : filters) {
        if (base::Error err = addFilter(h, kPersistentSublayerKey, f, true)) return abort(err);
      }
    }
    if (DWORD rc = FwpmTransactionCommit0(h)) return abort(wfpFailed("FwpmTransactionCommit0", rc));
    return {};
  }

  static void WINAPI onAddressChange(void* self, MIB_UNICASTIPADDRESS_ROW*, MIB_NOTIFICATION_TYPE) {
    static_cast<WfpEngine*>(self)->changed_();
  }

  HANDLE notify_ = nullptr;
  std::function<void()> changed_;
};

}  // namespace

// Never destroyed: an address notification may arrive while the process ends.
Guard& SystemGuard() {
  static auto* engine = new WfpEngine;
  static auto* guard = new Guard(*engine);
  return *guard;
}

}  // namespace netcfg::wfp
