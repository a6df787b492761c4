/*
 * Walks /proc/self/fd and shuts down, in both directions, each descriptor that is a connected,
 * non-listening IPv4 or IPv6 stream socket whose peer is not a loopback address. Sockets are shut
 * down, not closed, so the descriptors stay valid for whoever holds them while their blocked reads
 * and writes return.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

#include "vpn/library_sockets.h"

namespace vpn {
namespace {

bool loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&in6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127;
}

bool intOption(int fd, int name, int* out) {
  socklen_t len = sizeof *out;
  return ::getsockopt(fd, SOL_SOCKET, name, out, &len) == 0;
}

}  // namespace

void EndLibraryConnections() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips non-numeric entries such as "." and "..", and the descriptor the directory listing
    // itself holds open.
    if (end == e->d_name || *end || fd == own) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int domain = 0, type = 0, listening = 0;
    if (!intOption(static_cast<int>(fd), SO_DOMAIN, &domain) || (domain != AF_INET && domain != AF_INET6)) continue;
    if (!intOption(static_cast<int>(fd), SO_TYPE, &type) || type != SOCK_STREAM) continue;
    if (!intOption(static_cast<int>(fd), SO_ACCEPTCONN, &listening) || listening) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // getpeername fails on an unconnected socket, so those are left alone.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0 || loopback(peer)) continue;
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  ::closedir(d);
}

}  // namespace vpn
