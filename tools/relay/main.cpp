// reelwick-relay: a gateway relay that users can host themselves.
//   reelwick-relay --listen HOST:PORT --cert FILE --key FILE [--tunnel-ports FIRST-LAST]
// Serves until SIGTERM or SIGINT, then closes every connection and exits with status 0.
#include <signal.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "global/log.h"
#include "options.h"
#include "relay.h"

int main(int argc, char** argv) {
  using namespace reelwick;
  // Blocked before the relay's thread exists, so that only sigwait below takes them.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a peer's reset must not end the relay
  InitLogging();

  auto line = relay::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line) {
    std::fprintf(stderr, "reelwick-relay: %s\n%s\n", line.error().message().c_str(), relay::kUsage);
    return 2;
  }
  auto server = relay::Relay::Create(*line);
  if (!server) {
    std::fprintf(stderr, "reelwick-relay: %s\n", server.error().message().c_str());
    return 1;
  }
  (*server)->Start();
  spdlog::info("relay listening on {}:{} (TLS and plain HTTP), tunnel ports {}-{}",
               line->listen_host, (*server)->ListenPort(), line->first_tunnel_port,
               line->last_tunnel_port);
  int signal_number = 0;
  while (sigwait(&quit, &signal_number) != 0) {
  }
  spdlog::info("relay stopping on signal {}", signal_number);
  (*server)->Stop();
  spdlog::info("relay stopped");
  spdlog::shutdown();
  return 0;
}
