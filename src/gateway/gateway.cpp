#include "gateway/gateway.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "gateway/identity.h"
#include "global/platform.h"

namespace reelwick::gateway {
namespace {

std::shared_mutex id_mutex;  // guards announced_id
std::string announced_id;    // what HashID answers
// The program's client: its tasks run until the process ends.
std::unique_ptr<ControlClient> client;

}  // namespace

void Setup(const std::string& gateway, const std::string& token, LocalPortLookup local_port) {
  Result<std::string> public_id = PublicID(platform::ReadHostFacts());
  if (!public_id) {
    spdlog::error("gateway client off: {}", public_id.error().message());
    return;
  }
  const std::string id = *public_id;
  {
    std::unique_lock lock(id_mutex);
    announced_id = id;
  }
  auto address = ParseGateway(gateway);
  if (!address) {
    spdlog::error("gateway client off: {}", address.error().message());
    return;
  }
  spdlog::info("your permanent ID is: [{}], your can access your service through:\n[{}]", id,
               address->AccessUrl(id));
  ControlClientConfig config;
  config.gateway = *address;
  config.public_id = id;
  config.token = token;
  config.local_port = std::move(local_port);
  client = std::make_unique<ControlClient>(std::move(config));
  client->Start();
}

std::string HashID() {
  std::shared_lock lock(id_mutex);
  return announced_id;
}

}  // namespace reelwick::gateway
