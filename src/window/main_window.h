// The main window "岚屿影库": the task list with its add and clear buttons, the start/stop
// button of the task runner, the done list and the status row, plus the buttons that open the
// settings window, the web player and the public ID, and the tray check box "托盘".
//
// The window shows the task status it is given (global/task_status.h): TaskFiles, DoneFiles,
// TaskName, TaskProgress, TaskStatusShown and TrayCheck may be written from any thread, and
// every change reaches the widgets on the GUI thread through a GuiBridge. While the window exists
// it is also the presenter of global::ShowInformation / ShowError.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "global/error.h"
#include "global/settings.h"
#include "global/task_status.h"
#include "window/task_runner.h"

class QApplication;
class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;

namespace reelwick::window {

// What the window needs from the rest of the program; main.cpp (or a test) fills it in.
struct Services {
  ConvertFile convert;                     // the conversion chain for one file
  global::Param_ffmpeg* ffmpeg = nullptr;  // what the settings window edits; none: not offered
  std::function<int()> web_port;           // the web service's port, -1 when it is not listening
  std::string gateway;                     // the gateway host; empty when none is configured
  std::function<std::string()> hash_id;    // the public ID; empty function: no gateway client
  std::function<MaybeError(const std::string& url)> open_url;  // opens a URL in the browser
  bool auto_mode = false;                                      // watched folders are configured
  bool use_tray = true;  // install the tray icon when the desktop has a tray
};

class MainWindow : public QMainWindow {
 public:
  // Shows and drives status, which must outlive the window.
  MainWindow(global::TaskStatus& status, Services services);
  ~MainWindow() override;

  // Applies auto mode when it is configured; call once the window is shown.
  void ApplyAutoMode();

  // The handlers of the control row, also used by tests.
  void AddFile();
  void AddFolder();
  void OpenSettings();
  void OpenWebPlayer();
  void ShowPublicIdDialog();
  // Files and folders dropped on the window: accepted videos, and the videos directly in a
  // dropped folder, join the task list. Refused in auto mode.
  void AddDropped(const QList<QUrl>& urls);
  // The tray item "显示": unticks TrayCheck and brings the window back.
  void ShowFromTray();

  TaskRunner& runner() { return *runner_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* BuildContent();
  QLayout* BuildControlRow();
  void BindStatus();
  void InstallTray();
  // Shows or hides the window for the tray check box; a state already applied changes nothing.
  void ApplyTrayCheck(bool ticked);
  // Lists folder on a worker thread and merges its videos into TaskFiles.
  void AddFolderInBackground(const std::string& folder);

  global::TaskStatus& status_;
  Services services_;
  std::unique_ptr<class GuiBridge> bridge_;
  std::unique_ptr<TaskRunner> runner_;
  QListWidget* task_list_ = nullptr;
  QListWidget* done_list_ = nullptr;
  QPushButton* add_file_ = nullptr;
  QPushButton* add_folder_ = nullptr;
  QPushButton* settings_ = nullptr;
  QPushButton* start_stop_ = nullptr;
  QCheckBox* tray_check_ = nullptr;
  QLabel* task_label_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  bool tray_applied_ = false;  // the TrayCheck state last applied to the window
};

// The PNG bytes of the tray icon, read from the pack during start-up.
extern QByteArray TrayIcon;

// Reads the tray icon from the resource pack (start-up step of this module).
void Init();

// The program's services: the conversion chain in `environment`, the web service's port, the
// gateway settings, xdg-open and the watched folders.
Services DesktopServices(convert::Environment environment);

// Builds the main window over status with services, shows it, applies auto mode and runs the
// event loop until the application quits; returns its exit code.
int Run(QApplication& app, global::TaskStatus& status, Services services);
// The same with DesktopServices(environment).
int Run(QApplication& app, global::TaskStatus& status, convert::Environment environment);

// The credit at the end of every window title.
inline constexpr const char* kCredit = "Reelwick";

// The video-file filter of the file-open dialog, built from library::Suffixes.
QString VideoFileFilter();

}  // namespace reelwick::window
