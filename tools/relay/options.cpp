/*
 * Turns the argument list into a checked CommandLine in two stages. ParseCommandLine first sorts
 * the raw strings into flags, single values and listen addresses, refusing unknown names and
 * repeats; then it converts and checks them with the helpers above it. The first problem ends the
 * parse with its message, so a caller never gets a half-filled CommandLine. Files are not opened
 * here, only their names are taken.
 */
#include "options.h"

#include <charconv>
#include <map>
#include <string_view>

#include "global/text.h"

namespace reelwick::relay {
namespace {

// The whole text must be the number: "80x" stops before the end and fails, as do "+80" and " 80",
// which from_chars does not accept. On failure out may already hold a value, for example 70000
// with a maximum of 65535, so callers must drop it.
bool ParseNumber(std::string_view text, int min, int max, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out >= min &&
         out <= max;
}

MaybeError ParseListen(std::string_view value, ListenAddress& listen) {
  // The last colon splits, because an IPv6 host has colons of its own: "[::1]:443" gives "[::1]"
  // and "443", and the brackets come off next. "[]:443" ends up with an empty host and is refused.
  auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return Error("--listen: expected HOST:PORT");
  std::string_view host = value.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return Error("--listen: empty host");
  if (!ParseNumber(value.substr(colon + 1), 0, 65535, listen.port)) {
    return Error("--listen: port must be a number in 0..65535");
  }
  listen.host = std::string(host);
  return std::nullopt;
}

MaybeError ParseRange(std::string_view value, CommandLine& line) {
  // With no dash the first test ends the condition before dash is used as a position. In "5--10"
  // the second part reads as -10 and falls below the minimum of 1.
  auto dash = value.find('-');
  if (dash == std::string_view::npos ||
      !ParseNumber(value.substr(0, dash), 1, 65535, line.first_tunnel_port) ||
      !ParseNumber(value.substr(dash + 1), 1, 65535, line.last_tunnel_port) ||
      line.first_tunnel_port > line.last_tunnel_port) {
    return Error("--tunnel-ports: expected FIRST-LAST with 1 <= FIRST <= LAST <= 65535");
  }
  return std::nullopt;
}

// An option with a value must be listed here, or the parser reports it as an unknown argument
// before looking for its value.
bool TakesValue(const std::string& name) {
  return name == "--listen" || name == "--cert" || name == "--key" || name == "--tunnel-ports" ||
         name == "--nodes" || name == "--node-domain";
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool IsDomainName(std::string_view name) {
  // 253 characters for a name and 63 for a label are the DNS limits. Empty labels are refused, so
  // "a..b" fails.
  if (name.empty() || name.size() > 253) return false;
  for (std::string_view label : global::Split(name, ".")) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
  }
  return true;
}

Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  std::map<std::string, std::string> values;
  std::vector<std::string> listens;
  // The keys double as the list of known flags: a name found here takes no value.
  std::map<std::string, bool> flags{{"--open", false}, {"--redirect-http", false}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (auto flag = flags.find(name); flag != flags.end()) {
      if (flag->second) return Error(name + ": given twice");
      flag->second = true;
      continue;
    }
    if (!TakesValue(name)) return Error("unknown argument \"" + name + "\"");
    if (i + 1 >= args.size()) return Error(name + ": missing value");
    if (name == "--listen") {
      // The increment consumes the value, so the loop does not read it as an option name. Order
      // matters: the first address becomes the main one.
      listens.push_back(args[++i]);
    } else if (!values.emplace(name, args[++i]).second) {
      // emplace leaves an existing entry alone and reports false, which is how a repeat shows.
      return Error(name + ": given twice");
    }
  }
  if (listens.empty()) return Error("--listen: missing");
  for (const char* required : {"--cert", "--key"}) {
    if (!values.count(required)) return Error(std::string(required) + ": missing");
  }
  CommandLine line;
  std::vector<ListenAddress> addresses(listens.size());
  for (std::size_t i = 0; i < listens.size(); ++i) {
    if (auto error = ParseListen(listens[i], addresses[i])) return *error;
  }
  // There is at least one address, since an empty list was refused above.
  line.listen_host = addresses[0].host;
  line.listen_port = addresses[0].port;
  line.more_listen.assign(addresses.begin() + 1, addresses.end());
  bool open = flags["--open"];
  line.redirect_http = flags["--redirect-http"];
  line.cert_file = values["--cert"];
  line.key_file = values["--key"];
  // Present but empty, as from an unset shell variable in quotes, passes the check for required
  // options and is caught here.
  if (line.cert_file.empty() || line.key_file.empty()) return Error("--cert and --key need a file");
  if (values.count("--tunnel-ports")) {
    if (auto error = ParseRange(values["--tunnel-ports"], line)) return *error;
  }
  line.open = open;
  // Tested with count first, because operator[] would insert an empty entry and make the option
  // look given in the checks below.
  if (values.count("--nodes")) line.nodes_file = values["--nodes"];
  // Equal means both or neither: --open with --nodes is true == true, and leaving out both is
  // false == false.
  if (open == (values.count("--nodes") > 0)) {
    return Error("--nodes FILE or --open: exactly one of them is needed");
  }
  if (values.count("--nodes") && line.nodes_file.empty()) return Error("--nodes needs a file");
  if (values.count("--node-domain")) {
    line.node_domain = Lower(values["--node-domain"]);
    if (!IsDomainName(line.node_domain)) {
      return Error("--node-domain: expected a host name such as relay.example.org");
    }
  }
  return line;
}

}  // namespace reelwick::relay
