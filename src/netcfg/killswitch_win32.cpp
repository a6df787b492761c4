// The kill switch's filter set in the Windows filtering platform: one
// dynamic session, so the filters live exactly as long as its handle (and
// never past the process), with a sublayer of its own.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fwpmu.h>
#include <iphlpapi.h>
#include <objbase.h>

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "netcfg/commands.h"
#include "netcfg/killswitch.h"

namespace netcfg::wfp {

namespace {

// Layer and condition keys of the platform (not in every SDK's headers).
constexpr GUID kLayerConnectV4 = {0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerRecvAcceptV4 = {0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
constexpr GUID kCondRemoteAddress = {0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID kCondLocalPort = {0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
constexpr GUID kCondRemotePort = {0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kCondProtocol = {0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr GUID kCondFlags = {0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
constexpr UINT32 kSessionDynamic = 0x00000001;
constexpr UINT32 kFlagIsLoopback = 0x00000001;

wchar_t kSessionName[] = L"NIMBAR kill switch";
wchar_t kSublayerName[] = L"NIMBAR kill switch filters";

// The one session and the gateway it lets through; guarded by mu.
std::mutex mu;
HANDLE engine = nullptr;
std::string engineGateway;

std::vector<LocalAddress> localAddresses() {
  std::vector<LocalAddress> out;
  ULONG size = 15000;
  std::vector<unsigned char> buf;
  ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  for (int attempt = 0; attempt < 3; ++attempt) {
    buf.assign(size, 0);
    ULONG r = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (r == NO_ERROR) break;
    if (r != ERROR_BUFFER_OVERFLOW || attempt == 2) return out;  // no local link known: block it too
  }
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

base::Error failed(const char* call, DWORD rc) { return base::Errorf("%s: 0x%08x", call, static_cast<unsigned>(rc)); }

// Adds one filter. Address masks live in `masks` until the call returns.
DWORD addFilter(HANDLE h, const GUID& sublayer, const Filter& f) {
  std::vector<FWP_V4_ADDR_AND_MASK> masks;
  masks.reserve(f.conditions.size());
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
    }
  }
  std::wstring name = L"NIMBAR kill switch: " + std::wstring(f.name.begin(), f.name.end());
  FWPM_FILTER0 filter{};
  filter.displayData.name = name.data();
  filter.layerKey = f.layer == Layer::AuthConnectV4 ? kLayerConnectV4 : kLayerRecvAcceptV4;
  filter.subLayerKey = sublayer;
  filter.weight.type = FWP_UINT8;
  filter.weight.uint8 = f.weight;
  filter.numFilterConditions = static_cast<UINT32>(conds.size());
  filter.filterCondition = conds.empty() ? nullptr : conds.data();
  filter.action.type = f.action == Action::Permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
  UINT64 id = 0;
  return FwpmFilterAdd0(h, &filter, nullptr, &id);
}

// A new session holding the whole set. The permits go in before the blocks,
// so while it is being filled the set never blocks more than it should, and
// a failure half-way closes the session, which takes back all of it.
base::Result<HANDLE> openSession(std::uint32_t gateway) {
  FWPM_SESSION0 session{};
  session.flags = kSessionDynamic;
  session.displayData.name = kSessionName;
  HANDLE h = nullptr;
  if (DWORD rc = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &h)) return failed("FwpmEngineOpen0", rc);

  FWPM_SUBLAYER0 sublayer{};
  // A fresh key per session: the old session's sublayer still exists while
  // this one is filled.
  if (HRESULT hr = CoCreateGuid(&sublayer.subLayerKey); FAILED(hr)) {
    FwpmEngineClose0(h);
    return failed("CoCreateGuid", static_cast<DWORD>(hr));
  }
  sublayer.displayData.name = kSublayerName;
  sublayer.weight = 0xffff;
  if (DWORD rc = FwpmSubLayerAdd0(h, &sublayer, nullptr)) {
    FwpmEngineClose0(h);
    return failed("FwpmSubLayerAdd0", rc);
  }

  std::vector<Filter> set = KillSwitchFilters(gateway, LocalSubnets(localAddresses()));
  std::stable_partition(set.begin(), set.end(), [](const Filter& f) { return f.action == Action::Permit; });
  for (const auto& f : set) {
    if (DWORD rc = addFilter(h, sublayer.subLayerKey, f)) {
      FwpmEngineClose0(h);
      return failed("FwpmFilterAdd0", rc);
    }
  }
  return h;
}

}  // namespace

base::Error Block(const std::string& gatewayIPv4) {
  auto gw = ParseIPv4(gatewayIPv4);
  if (!gw) return base::Error::New("invalid gateway");
  std::lock_guard lock(mu);
  if (engine && engineGateway == gatewayIPv4) return {};
  auto opened = openSession(*gw);
  if (!opened) return opened.error();
  // The new set is complete before the old one goes: no gap.
  if (engine) FwpmEngineClose0(engine);
  engine = *opened;
  engineGateway = gatewayIPv4;
  return {};
}

void Unblock() {
  std::lock_guard lock(mu);
  if (!engine) return;
  FwpmEngineClose0(engine);
  engine = nullptr;
  engineGateway.clear();
}

}  // namespace netcfg::wfp
