#include "window/main_window.h"

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>

#include <spdlog/spdlog.h>

#include "packed/pack.h"

namespace reelwick::window {

QByteArray TrayIcon;

void Init() {
  std::string bytes = packed::Lookup("resource/public/img/icon.png");
  TrayIcon = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

int Run(QApplication& app) {
  QMainWindow window;
  window.setObjectName("W_main");
  window.setWindowTitle(QString::fromUtf8("岚屿影库 - ") + QString::fromUtf8(kCredit));
  window.resize(800, 600);
  QPixmap icon;
  if (icon.loadFromData(TrayIcon, "PNG")) window.setWindowIcon(icon);
  window.show();
  spdlog::info("main window shown");
  return app.exec();
}

}  // namespace reelwick::window
