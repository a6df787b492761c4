// Interface counters from GetIfEntry. The row layout is declared here, field
// for field, and checked against the system header at compile time.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstddef>
#include <cstdint>

#include "vpn/traffic_counters.h"

namespace vpn {
namespace {

// Same size and layout as the system's MIB_IFROW, so GetIfEntry can fill it directly; only the
// index is written and the octet and packet counts are read.
struct mibIfRow {
  wchar_t WszName[256];
  std::uint32_t DwIndex;
  std::uint32_t DwType;
  std::uint32_t DwMtu;
  std::uint32_t DwSpeed;
  std::uint32_t DwPhysAddrLen;
  std::uint8_t BPhysAddr[8];
  std::uint32_t DwAdminStatus;
  std::uint32_t DwOperStatus;
  std::uint32_t DwLastChange;
  std::uint32_t DwInOctets;
  std::uint32_t DwInUcastPkts;
  std::uint32_t DwInNUcastPkts;
  std::uint32_t DwInDiscards;
  std::uint32_t DwInErrors;
  std::uint32_t DwInUnknownProtos;
  std::uint32_t DwOutOctets;
  std::uint32_t DwOutUcastPkts;
  std::uint32_t DwOutNUcastPkts;
  std::uint32_t DwOutDiscards;
  std::uint32_t DwOutErrors;
  std::uint32_t DwOutQLen;
  std::uint32_t DwDescrLen;
  std::uint8_t BDescr[256];
};

// The size check keeps GetIfEntry inside the row, and the offset checks cover every field this
// file touches plus the final description buffer, so a layout drift stops the build.
static_assert(sizeof(mibIfRow) == sizeof(MIB_IFROW));
static_assert(offsetof(mibIfRow, DwIndex) == offsetof(MIB_IFROW, dwIndex));
static_assert(offsetof(mibIfRow, DwInOctets) == offsetof(MIB_IFROW, dwInOctets));
static_assert(offsetof(mibIfRow, DwInUcastPkts) == offsetof(MIB_IFROW, dwInUcastPkts));
static_assert(offsetof(mibIfRow, DwInNUcastPkts) == offsetof(MIB_IFROW, dwInNUcastPkts));
static_assert(offsetof(mibIfRow, DwOutOctets) == offsetof(MIB_IFROW, dwOutOctets));
static_assert(offsetof(mibIfRow, DwOutUcastPkts) == offsetof(MIB_IFROW, dwOutUcastPkts));
static_assert(offsetof(mibIfRow, DwOutNUcastPkts) == offsetof(MIB_IFROW, dwOutNUcastPkts));
static_assert(offsetof(mibIfRow, BDescr) == offsetof(MIB_IFROW, bDescr));

using GetIfEntryFn = DWORD(WINAPI*)(mibIfRow*);

// The DLL and symbol are looked up once, on the first call, through a thread-safe static
// initializer; if either is missing, this call and every later one return null without retrying.
GetIfEntryFn getIfEntry() {
  static GetIfEntryFn fn = [] {
    HMODULE dll = ::LoadLibraryW(L"iphlpapi.dll");
    return dll ? reinterpret_cast<GetIfEntryFn>(reinterpret_cast<void*>(::GetProcAddress(dll, "GetIfEntry")))
               : nullptr;
  }();
  return fn;
}

}  // namespace

std::optional<IfCounterReading> readIfCounters(std::uint32_t ifIndex) {
  GetIfEntryFn fn = getIfEntry();
  if (!fn) return std::nullopt;
  // Zeroed first so that every field except the index goes in as zero.
  mibIfRow row{};
  row.DwIndex = ifIndex;
  // Any nonzero status, such as an unknown index, reads as an unreadable interface.
  if (fn(&row) != 0) return std::nullopt;
  IfCounterReading r;
  // The 32-bit counts widen without sign extension and stay in 0..4294967295, so a wrap shows at
  // the 32-bit width.
  r.rxOctets = row.DwInOctets;
  r.txOctets = row.DwOutOctets;
  // The sums stay 32-bit, as the counters they come from.
  r.rxPackets = static_cast<std::uint32_t>(row.DwInUcastPkts + row.DwInNUcastPkts);
  // For example, 4294967290 unicast plus 10 non-unicast gives 4, not 4294967300.
  r.txPackets = static_cast<std::uint32_t>(row.DwOutUcastPkts + row.DwOutNUcastPkts);
  return r;
}

}  // namespace vpn
