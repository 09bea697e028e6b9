// The relay's command line:
//   reelwick-relay --listen HOST:PORT --cert FILE --key FILE [--tunnel-ports FIRST-LAST]
#pragma once

#include <string>
#include <vector>

#include "global/error.h"

namespace reelwick::relay {

inline constexpr const char* kUsage =
    "usage: reelwick-relay --listen HOST:PORT --cert FILE --key FILE "
    "[--tunnel-ports FIRST-LAST]";

struct CommandLine {
  std::string listen_host;  // an IP address or a name; IPv6 without brackets
  int listen_port = 0;      // 0 = any free port
  std::string cert_file;    // PEM certificate chain for TLS
  std::string key_file;     // PEM private key
  int first_tunnel_port = 20000;
  int last_tunnel_port = 20999;
};

// Reads the arguments after the program name. Every option is required once, except
// --tunnel-ports; unknown options, missing values and malformed addresses or ranges fail
// with a message that names the problem.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

}  // namespace reelwick::relay
