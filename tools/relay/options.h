// The relay's command line:
//   reelwick-relay --listen HOST:PORT [--listen HOST:PORT ...] --cert FILE --key FILE
//                  (--nodes FILE | --open) [--node-domain DOMAIN] [--tunnel-ports FIRST-LAST]
//                  [--redirect-http]
//   reelwick-relay enroll FILE ID
#pragma once

#include <string>
#include <vector>

#include "global/error.h"

namespace reelwick::relay {

inline constexpr const char* kUsage =
    "usage: reelwick-relay --listen HOST:PORT [--listen HOST:PORT ...] --cert FILE --key FILE\n"
    "                      (--nodes FILE | --open) [--node-domain DOMAIN]\n"
    "                      [--tunnel-ports FIRST-LAST] [--redirect-http]\n"
    "       reelwick-relay enroll FILE ID\n"
    "  --listen HOST:PORT   where visitors and nodes connect: TLS and plain HTTP on each\n"
    "                       port; repeat it for more ports (e.g. 443 and 80)\n"
    "  --cert, --key FILE   PEM certificate chain and key, read again on SIGHUP\n"
    "  --nodes FILE         the enrolled nodes, one \"<id> <token>\" line each\n"
    "  --open               serve any node that connects, without a token (not advised)\n"
    "  --node-domain DOMAIN serve node <id> at <id>.DOMAIN, each on an origin of its own;\n"
    "                       without it the relay serves one node, under /node/<id>/\n"
    "  --tunnel-ports F-L   the range of the nodes' tunnel ports (default 20000-20999)\n"
    "  --redirect-http      answer plain-HTTP visitors with a redirect to HTTPS\n"
    "  enroll FILE ID       add node ID with a fresh token to FILE and print the line";

struct ListenAddress {
  std::string host;  // an IP address or a name; IPv6 without brackets
  int port = 0;      // 0 = any free port
};

struct CommandLine {
  std::string listen_host;  // the first --listen: an IP address or a name; IPv6 without brackets
  int listen_port = 0;      // 0 = any free port
  std::vector<ListenAddress> more_listen;  // further --listen addresses, e.g. port 80
  std::string cert_file;                   // PEM certificate chain for TLS
  std::string key_file;                    // PEM private key
  std::string nodes_file;                  // the enrolled nodes; empty with --open
  bool open = false;                       // any node may connect, without a token
  std::string node_domain;                 // lower case; empty = one node in the path form
  int first_tunnel_port = 20000;
  int last_tunnel_port = 20999;
  bool redirect_http = false;  // plain-HTTP visitors get 308 to the same address on HTTPS
};

// Reads the arguments after the program name. --listen (once or more), --cert, --key and
// exactly one of --nodes and --open are required; unknown options, missing values and malformed
// addresses, ranges or domains fail with a message that names the problem.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// A host name of DNS labels (letters, digits, "-"; no empty label), compared in lower case.
bool IsDomainName(std::string_view name);

}  // namespace reelwick::relay
