// The relay's command line:
//   reelwick-relay --listen HOST:PORT --cert FILE --key FILE (--nodes FILE | --open)
//                  [--node-domain DOMAIN] [--tunnel-ports FIRST-LAST]
//   reelwick-relay enroll FILE ID
#pragma once

#include <string>
#include <vector>

#include "global/error.h"

namespace reelwick::relay {

inline constexpr const char* kUsage =
    "usage: reelwick-relay --listen HOST:PORT --cert FILE --key FILE (--nodes FILE | --open)\n"
    "                      [--node-domain DOMAIN] [--tunnel-ports FIRST-LAST]\n"
    "       reelwick-relay enroll FILE ID\n"
    "  --nodes FILE         the enrolled nodes, one \"<id> <token>\" line each\n"
    "  --open               serve any node that connects, without a token (not advised)\n"
    "  --node-domain DOMAIN serve node <id> at <id>.DOMAIN, each on an origin of its own;\n"
    "                       without it the relay serves one node, under /node/<id>/\n"
    "  enroll FILE ID       add node ID with a fresh token to FILE and print the line";

struct CommandLine {
  std::string listen_host;  // an IP address or a name; IPv6 without brackets
  int listen_port = 0;      // 0 = any free port
  std::string cert_file;    // PEM certificate chain for TLS
  std::string key_file;     // PEM private key
  std::string nodes_file;   // the enrolled nodes; empty with --open
  bool open = false;        // any node may connect, without a token
  std::string node_domain;  // lower case; empty = one node in the path form
  int first_tunnel_port = 20000;
  int last_tunnel_port = 20999;
};

// Reads the arguments after the program name. --listen, --cert, --key and exactly one of
// --nodes and --open are required; unknown options, missing values and malformed addresses,
// ranges or domains fail with a message that names the problem.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// A host name of DNS labels (letters, digits, "-"; no empty label), compared in lower case.
bool IsDomainName(std::string_view name);

}  // namespace reelwick::relay
