// Adds and removes the tunnel address with one netlink request each.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "bridge/oc_progress_bridge.h"

namespace {

// The one address this process added, kept so that restore deletes exactly it; valid is false when
// there is nothing to remove.
struct Added {
  bool valid = false;
  int ifindex = 0;
  in_addr addr{};
  unsigned char prefix = 32;
};
// Guards g_added across add and restore calls from different threads.
std::mutex g_mu;
Added g_added;

int prefixOf(in_addr mask) {
  uint32_t m = ntohl(mask.s_addr);
  int n = 0;
  while (m & 0x80000000u) {
    ++n;
    m <<= 1;
  }
  return m == 0 ? n : -1;  // a mask must be contiguous ones
}

// Appends one attribute at the aligned end of the message and grows nlmsg_len. The caller's buffer
// must have room; here attrs holds two 4-byte addresses.
void putAttr(nlmsghdr* h, unsigned short type, const void* data, size_t len) {
  auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(h) + NLMSG_ALIGN(h->nlmsg_len));
  rta->rta_type = type;
  rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
  std::memcpy(RTA_DATA(rta), data, len);
  h->nlmsg_len = NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(rta->rta_len);
}

// One RTM_NEWADDR / RTM_DELADDR with an acknowledgement; 0 on success.
int addressRequest(unsigned short type, unsigned short flags, int ifindex, in_addr addr, unsigned char prefix) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  struct {
    nlmsghdr h;
    ifaddrmsg ifa;
    char attrs[64];
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  req.h.nlmsg_type = type;
  // NLM_F_ACK makes the kernel answer with an NLMSG_ERROR message even on success, and the receive
  // below waits for that message.
  req.h.nlmsg_flags = static_cast<unsigned short>(NLM_F_REQUEST | NLM_F_ACK | flags);
  req.h.nlmsg_seq = 1;
  req.ifa.ifa_family = AF_INET;
  req.ifa.ifa_prefixlen = prefix;
  req.ifa.ifa_index = static_cast<unsigned>(ifindex);
  putAttr(&req.h, IFA_LOCAL, &addr, sizeof addr);
  putAttr(&req.h, IFA_ADDRESS, &addr, sizeof addr);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int result = -1;
  if (::sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) {
    char buf[4096];
    // If no reply comes within 5 seconds, recv fails and result stays -1.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      auto* h = reinterpret_cast<nlmsghdr*>(buf);
      if (NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == NLMSG_ERROR) {
        auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
        // The kernel reports a negative errno, which is returned here as a positive number.
        result = err->error == 0 ? 0 : -err->error;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

extern "C" {

OC_BRIDGE_API int oc_add_ipv4_address(int ifindex, const char* address, const char* netmask) {
  if (ifindex <= 0 || !address || !netmask) return 1;
  in_addr addr{}, mask{};
  if (::inet_pton(AF_INET, address, &addr) != 1 || ::inet_pton(AF_INET, netmask, &mask) != 1) return 1;
  int prefix = prefixOf(mask);
  if (prefix < 0) return 1;
  std::lock_guard lock(g_mu);
  // NLM_F_EXCL fails when the interface already has the address, so a later restore removes only
  // an address this call created.
  int rc = addressRequest(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, ifindex, addr, static_cast<unsigned char>(prefix));
  // This replaces any earlier record, so only the address added last is removed.
  if (rc == 0) g_added = {true, ifindex, addr, static_cast<unsigned char>(prefix)};
  return rc;
}

OC_BRIDGE_API void oc_restore_ipv4_address(void) {
  std::lock_guard lock(g_mu);
  if (!g_added.valid) return;
  // The delete's result is not checked; the record is cleared either way.
  addressRequest(RTM_DELADDR, 0, g_added.ifindex, g_added.addr, g_added.prefix);
  g_added = {};
}

}  // extern "C"
