// reelwick-relay: a gateway relay that users can host themselves.
//   reelwick-relay --listen HOST:PORT --cert FILE --key FILE (--nodes FILE | --open) ...
//   reelwick-relay enroll FILE ID
// Serves until SIGTERM or SIGINT, then closes every connection and exits with status 0.
// SIGHUP reads the certificate and key files again (after a renewal) without dropping a
// connection; files that cannot be used leave the certificate in use, and the log says why.
#include <signal.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "enrolment.h"
#include "global/log.h"
#include "options.h"
#include "relay.h"

namespace {

// "enroll FILE ID": adds the node with a fresh token and prints its line, which the node's
// owner copies into the node's GatewayToken setting.
int EnrollNode(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "reelwick-relay: enroll needs FILE and ID\n%s\n", reelwick::relay::kUsage);
    return 2;
  }
  auto line = reelwick::relay::Enroll(args[1], args[2]);
  if (!line) {
    std::fprintf(stderr, "reelwick-relay: %s\n", line.error().message().c_str());
    return 1;
  }
  std::fputs(line->c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace reelwick;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s\n", relay::kUsage);
    return 0;
  }
  if (!args.empty() && args[0] == "enroll") return EnrollNode(args);
  // Blocked before the relay's thread exists, so that only sigwait below takes them.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a peer's reset must not end the relay
  InitLogging();

  auto line = relay::ParseCommandLine(args);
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
  for (std::size_t i = 1; i <= line->more_listen.size(); ++i) {
    spdlog::info("relay listening on {}:{} too", line->more_listen[i - 1].host,
                 (*server)->ListenPort(i));
  }
  spdlog::info("relay listening on {}:{} (TLS and plain HTTP), tunnel ports {}-{}",
               line->listen_host, (*server)->ListenPort(), line->first_tunnel_port,
               line->last_tunnel_port);
  int signal_number = 0;
  while (sigwait(&quit, &signal_number) != 0 || signal_number == SIGHUP) {
    if (signal_number == SIGHUP) {
      (void)(*server)->ReloadCertificate();  // logs the outcome either way
      signal_number = 0;
    }
  }
  spdlog::info("relay stopping on signal {}", signal_number);
  (*server)->Stop();
  spdlog::info("relay stopped");
  spdlog::shutdown();
  return 0;
}
