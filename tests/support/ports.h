// Loopback ports for tests that start real servers or programs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace reelwick::test {

namespace detail {

// Whether a listening socket could bind the loopback port now (0: any port; the port bound
// is left in port).
inline bool CanBind(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  socklen_t length = sizeof address;
  if (bound && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return bound;
}

}  // namespace detail

// A port that nothing listens on at the moment it is returned. Chosen at random below the
// kernel's range of ephemeral ports: a port from that range may be taken, before the program
// under test binds it, by the outgoing connection of another test running at the same time
// (some open thousands). Above the relay's default tunnel ports (20000-20999).
inline int FreePort() {
  int ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  constexpr int kLow = 21000;
  if (ephemeral_low > kLow + 1000) {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kLow, ephemeral_low - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
      int port = pick(random);
      if (detail::CanBind(port)) return port;
    }
  }
  int port = 0;
  detail::CanBind(port);
  return port;
}

}  // namespace reelwick::test
