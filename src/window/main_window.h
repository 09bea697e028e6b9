// The GUI entry: builds the main window on the application object and runs the event loop
// until the user quits.
#pragma once

#include <QByteArray>

class QApplication;

namespace reelwick::window {

// The PNG bytes of the tray icon, read from the pack during start-up.
extern QByteArray TrayIcon;

// Reads the tray icon from the resource pack (start-up step of this module).
void Init();

// Shows the main window and runs the event loop; returns its exit code.
int Run(QApplication& app);

// The credit at the end of every window title.
inline constexpr const char* kCredit = "Reelwick";

}  // namespace reelwick::window
