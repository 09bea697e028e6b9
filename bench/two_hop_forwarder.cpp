// The reference for bench/relay.sh: the least that any design with two extra hops between a
// visitor and the service must do. Hop one accepts visitors on the given loopback port and
// connects each one to hop two (a loopback port of its own), which connects it to the
// service; each hop copies bytes both ways, one blocking thread per direction, through one
// buffer per direction allocated once. No parsing, no TLS, no pooling: only the two extra
// connections and the copies through user space.
//
// Usage: reelwick_two_hop_forwarder LISTEN_PORT TARGET_PORT
// Prints "forwarding <listen port> -> <target port>" once both hops listen; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

int Listen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<unsigned short>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<unsigned short>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One direction: read, write all of it, until the source ends; then end the destination's
// sending side so that its peer sees the end too.
void Copy(int source, int destination) {
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    ssize_t n = read(source, buffer.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t written = write(destination, buffer.get() + done, static_cast<std::size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        shutdown(source, SHUT_RD);
        return;
      }
      done += written;
    }
  }
  shutdown(destination, SHUT_WR);
}

// Serves every connection of listener: connects it to next_port and copies both ways.
void Hop(int listener, int next_port) {
  for (;;) {
    int visitor = accept(listener, nullptr, nullptr);
    if (visitor < 0) continue;
    std::thread([visitor, next_port] {
      int next = Connect(next_port);
      if (next < 0) {
        close(visitor);
        return;
      }
      NoDelay(visitor);
      NoDelay(next);
      std::thread back(Copy, next, visitor);
      Copy(visitor, next);
      back.join();
      close(next);
      close(visitor);
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LISTEN_PORT TARGET_PORT\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a visitor that leaves mid-answer fails a write, no more
  int listen_port = std::atoi(argv[1]);
  int target_port = std::atoi(argv[2]);
  int second = Listen(0);
  int first = Listen(listen_port);
  std::thread(Hop, second, target_port).detach();
  std::printf("forwarding %d -> %d\n", BoundPort(first), target_port);
  std::fflush(stdout);
  Hop(first, BoundPort(second));
}
