// The window's services in the running program. Kept apart from the window so that the GUI
// tests can build a window with their own services.
#include <QApplication>
#include <utility>

#include "convert/chain.h"
#include "gateway/gateway.h"
#include "global/platform.h"
#include "global/settings.h"
#include "web/service.h"
#include "window/main_window.h"

namespace reelwick::window {

Services DesktopServices(convert::Environment environment) {
  Services services;
  services.convert = [environment = std::move(environment)](const std::string& path,
                                                            const convert::Sinks& sinks) {
    return convert::Run(environment, path, sinks);
  };
  services.ffmpeg = &global::P_ffmpeg;
  services.web_port = [] { return web::ListeningPort(); };
  services.gateway = global::P_vidorra.Gateway;
  services.hash_id = [] { return gateway::HashID(); };
  services.open_url = platform::OpenUrl;
  services.auto_mode = !global::WatchDirs.empty();
  return services;
}

int Run(QApplication& app, global::TaskStatus& status, convert::Environment environment) {
  return Run(app, status, DesktopServices(std::move(environment)));
}

}  // namespace reelwick::window
