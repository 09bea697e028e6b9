// The visitor behind a relay on this machine. The relay reaches the service through
// tunnels that connect from loopback, so every remote visitor would otherwise have the
// address 127.0.0.1: one visitor guessing passwords would lock every remote visitor out.
// The relay names the visitor in X-Forwarded-For (replacing whatever the visitor sent) and
// the visitor's scheme in X-Forwarded-Proto. Those headers are believed only from a loopback
// peer: from anywhere else they are the client's own claims.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelwick::web::http {

struct Visitor {
  std::string address;  // the IP address that the throttle, admission and log lines use
  bool https = false;   // the visitor came over HTTPS to the relay
};

// True for 127.0.0.0/8 and ::1 (IPv4-mapped forms included).
bool IsLoopbackAddress(std::string_view address);

// The visitor of a request from peer (an IP address in text form) with these headers: the
// peer itself, unless the peer is loopback and X-Forwarded-For holds an IP address (the last
// one of a list, the one the nearest proxy added). https follows X-Forwarded-Proto under the
// same condition.
Visitor VisitorOf(const std::string& peer,
                  const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace reelwick::web::http
