// Remote access through a gateway relay: the program's one gateway client and the machine's
// public ID. Nothing of this runs unless the setting `Gateway` is set.
#pragma once

#include <string>

#include "gateway/control_client.h"

namespace reelwick::gateway {

// Called once at start-up when `Gateway` is set: computes the public ID from the host facts,
// writes the access line to the log ("your permanent ID is: [<id>], your can access your
// service through:" and, on the next line, "[http://<gateway>/node/<id>/]") and starts the
// client's tasks, which run for the rest of the process. A gateway value that cannot be read
// is logged as an error and leaves the client off (the ID is still computed). token is the
// setting GatewayToken (empty: the control connection carries no token).
void Setup(const std::string& gateway, const std::string& token, LocalPortLookup local_port);

// The public ID; empty before Setup.
std::string HashID();

}  // namespace reelwick::gateway
