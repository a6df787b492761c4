/*
 * Watches the kernel's rtnetlink groups for link, address, route and rule changes and reports them
 * to a callback from a worker thread. WatchSystemNetwork opens the netlink socket and an eventfd
 * and hands both to LinuxNetWatch, whose thread drains every queued message and calls back once
 * per batch. The destructor signals the eventfd, joins the thread, then closes both descriptors.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "applog/applog.h"
#include "netcfg/netwatch.h"

namespace netcfg {

namespace {

class LinuxNetWatch final : public NetWatch {
 public:
  LinuxNetWatch(int sock, int stop, std::function<void()> changed)
      : sock_(sock), stop_(stop), thread_([this, fn = std::move(changed)] { run(fn); }) {}
  ~LinuxNetWatch() override {
    std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(sock_);
    ::close(stop_);
  }

 private:
  void run(const std::function<void()>& changed) {
    char buf[16384];
    for (;;) {
      pollfd fds[2] = {{sock_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop wins over pending socket data: anything still queued then is not reported.
      if (fds[1].revents) return;
      // Everything queued is one burst: read it all, then say so once. A
      // full queue (ENOBUFS) lost messages, which is a change all the same.
      bool any = false;
      for (;;) {
        // MSG_DONTWAIT ends the drain with EAGAIN once the queue is empty; the messages themselves
        // are discarded, only their arrival counts.
        ssize_t n = ::recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == ENOBUFS)) {
          any = true;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      if (any) changed();
    }
  }

  int sock_, stop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NetWatch> WatchSystemNetwork(std::function<void()> changed) {
  int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (sock < 0) return nullptr;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE |
                 RTMGRP_IPV4_RULE;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(sock);
    return nullptr;
  }
  // The IPv6 rule group is joined by its group number; if that fails, the watch still runs without
  // it.
  int group = RTNLGRP_IPV6_RULE;
  (void)::setsockopt(sock, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group);
  int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    ::close(sock);
    return nullptr;
  }
  return std::make_unique<LinuxNetWatch>(sock, stop, std::move(changed));
}

}  // namespace netcfg
