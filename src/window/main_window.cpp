/*
 * Builds the main window and ties it to the shared task status. Button handlers write to the
 * status or start work, and the bindings on bridge_ carry status changes back to the widgets on
 * the GUI thread. Folders are listed on the thread pool, which reports through the status and the
 * global dialog presenter and touches no widget here. Init must run before a window with a tray is
 * built, and the status must outlive the window and its listings.
 */
#include "window/main_window.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "global/dialog.h"
#include "library/video_files.h"
#include "packed/pack.h"
#include "window/dialogs.h"
#include "window/gui_bridge.h"
#include "window/settings_window.h"
#include "window/task_list.h"

namespace reelwick::window {

QByteArray TrayIcon;

// Fills TrayIcon, which InstallTray reads later. The QByteArray constructor copies the bytes, so
// the local string may go out of scope.
void Init() {
  std::string bytes = packed::Lookup("resource/public/img/icon.png");
  TrayIcon = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

namespace {

constexpr int kAutoModeTrayDelayMs = 300;
constexpr int kListMinimumHeight = 200;

QString Q(const char* text) {
  return QString::fromUtf8(text);
}

// A file name as the file system spells it (names need not be valid UTF-8).
std::string LocalPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QPushButton* MakeButton(const char* text, QWidget* parent) {
  auto* button = new QPushButton(Q(text), parent);
  button->setAccessibleName(Q(text));
  return button;
}

QListWidget* MakeList(const char* name, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setAccessibleName(Q(name));
  list->setMinimumHeight(kListMinimumHeight);
  list->setWordWrap(false);
  list->setTextElideMode(Qt::ElideNone);  // full paths; the list scrolls sideways instead
  list->setUniformItemSizes(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return list;
}

// Rebuilds the list from scratch, so selection and current row are lost at each change. Names that
// are not valid UTF-8 show replacement characters; take paths from the status, not from the item
// text.
void ShowEntries(QListWidget* list, const std::vector<std::string>& entries) {
  list->clear();
  for (const auto& entry : entries) list->addItem(QString::fromStdString(entry));
}

// May run on a pool thread: ShowError reaches the window through the presenter set in the
// constructor, which posts to the GUI thread.
void ShowErrors(const std::vector<std::string>& errors) {
  for (const auto& error : errors) global::ShowError("错误", error);
}

}  // namespace

// Builds the filter in Qt's form, a label with space-separated patterns in parentheses: suffixes
// ".mp4" and ".mkv" would give "视频文件 (*.mp4 *.mkv)".
QString VideoFileFilter() {
  QStringList patterns;
  for (const auto& suffix : library::Suffixes) patterns << "*" + QString::fromStdString(suffix);
  return Q("视频文件 (") + patterns.join(' ') + ")";
}

// The order of steps matters: BuildContent creates start_stop_, which the runner then takes, and
// the widgets that BindStatus fills at once, since Bind applies each current value before it
// returns.
MainWindow::MainWindow(global::TaskStatus& status, Services services)
    : status_(status), services_(std::move(services)), bridge_(std::make_unique<GuiBridge>(this)) {
  setObjectName("W_main");
  setWindowTitle(Q("岚屿影库 - ") + Q(kCredit));
  setAccessibleName(Q("岚屿影库"));
  resize(800, 600);
  setCentralWidget(BuildContent());
  setAcceptDrops(true);
  runner_ = std::make_unique<TaskRunner>(start_stop_, status_, services_.convert);
  connect(start_stop_, &QPushButton::clicked, runner_.get(), &TaskRunner::Press);
  BindStatus();
  if (services_.use_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
    InstallTray();
  } else {
    spdlog::info(
        "no system tray on this desktop: closing the main window quits Reelwick, "
        "and \"托盘\" minimises the window instead of hiding it");
  }
  // The presenter is global and may be called on any thread, so it holds Poster(), which stays
  // callable after bridge_ is gone. The texts are converted to QString copies here because the
  // references end with the call, before the queued work runs.
  global::SetDialogPresenter([post = bridge_->Poster(), this](global::DialogKind kind,
                                                              const std::string& title,
                                                              const std::string& text) {
    // The window outlives every posted call: the bridge drops them once it is gone.
    post([this, kind, title = QString::fromStdString(title), text = QString::fromStdString(text)] {
      ShowMessage(this, kind, title, text);
    });
  });
}

// Stops everything that could still reach the widgets before Qt deletes them. The runner goes
// first because it uses start_stop_; the bridge then unsubscribes from the status, which lives on.
// Calls still queued for this window are dropped by Qt along with it.
MainWindow::~MainWindow() {
  global::SetDialogPresenter({});
  runner_.reset();  // stops a run and waits for it; its dialogs become log lines now
  bridge_.reset();
}

QWidget* MainWindow::BuildContent() {
  auto* content = new QWidget(this);
  auto* outer = new QVBoxLayout(content);

  auto* upper = new QVBoxLayout;
  auto* title = new QLabel(Q("任务文件列表"), content);
  title->setAlignment(Qt::AlignHCenter);
  upper->addWidget(title);
  task_list_ = MakeList("任务文件列表", content);
  upper->addWidget(task_list_);
  upper->addLayout(BuildControlRow());
  outer->addLayout(upper);

  auto* separator = new QFrame(content);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  outer->addWidget(separator);

  start_stop_ = MakeButton(kStartText, content);
  start_stop_->setObjectName("b_StartStop");
  // Hidden for 800 ms after each press; keeping its room stops the lists from jumping.
  QSizePolicy policy = start_stop_->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  start_stop_->setSizePolicy(policy);
  outer->addWidget(start_stop_);

  done_list_ = MakeList("已完成列表", content);
  outer->addWidget(done_list_);
  outer->addStretch();

  auto* status = new QHBoxLayout;
  task_label_ = new QLabel(content);
  task_label_->setObjectName("TaskLabel");
  // No accessible name: a screen reader reads the status text itself.
  progress_bar_ = new QProgressBar(content);
  progress_bar_->setObjectName("ProgressBar");
  progress_bar_->setAccessibleName(Q("任务进度"));
  progress_bar_->setRange(0, 100);
  status->addWidget(task_label_);
  // The stretch factor of 1 gives the bar all the width the label leaves.
  status->addWidget(progress_bar_, 1);
  task_label_->hide();
  progress_bar_->hide();
  outer->addLayout(status);
  return content;
}

// The widgets start as children of the window and move to the content widget once this row joins
// its layout. Only those needed again later are kept in members; the others live on through their
// parent.
QLayout* MainWindow::BuildControlRow() {
  auto* row = new QHBoxLayout;
  add_file_ = MakeButton("添加文件", this);
  add_folder_ = MakeButton("添加目录", this);
  auto* clear_tasks = MakeButton("清空任务列表", this);
  auto* clear_done = MakeButton("清空已完成列表", this);
  settings_ = MakeButton("转码设置", this);
  auto* web_player = MakeButton("网页播放器", this);
  auto* public_id = MakeButton("公网ID", this);
  tray_check_ = new QCheckBox(Q("托盘"), this);
  tray_check_->setObjectName("TrayCheck");
  tray_check_->setAccessibleName(Q("托盘"));

  connect(add_file_, &QPushButton::clicked, this, &MainWindow::AddFile);
  connect(add_folder_, &QPushButton::clicked, this, &MainWindow::AddFolder);
  // The visible list is not cleared here: the binding of TaskFiles empties it when the change
  // arrives. The same holds for DoneFiles below.
  connect(clear_tasks, &QPushButton::clicked, this, [this] { status_.TaskFiles.Set({}); });
  connect(clear_done, &QPushButton::clicked, this, [this] { status_.DoneFiles.Set({}); });
  connect(settings_, &QPushButton::clicked, this, &MainWindow::OpenSettings);
  connect(web_player, &QPushButton::clicked, this, &MainWindow::OpenWebPlayer);
  connect(public_id, &QPushButton::clicked, this, &MainWindow::ShowPublicIdDialog);
  // The tick only sets the status. Hiding or showing follows in ApplyTrayCheck through the
  // binding, so a tick by the user and one set by the program take the same path.
  connect(tray_check_, &QCheckBox::toggled, this, [this](bool on) { status_.TrayCheck.Set(on); });

  row->addWidget(add_file_);
  row->addWidget(add_folder_);
  row->addStretch();
  // The casts give the braced list one element type; with mixed pointer types the loop would not
  // compile.
  for (QWidget* widget : {static_cast<QWidget*>(clear_tasks), static_cast<QWidget*>(clear_done),
                          static_cast<QWidget*>(settings_), static_cast<QWidget*>(web_player),
                          static_cast<QWidget*>(public_id), static_cast<QWidget*>(tray_check_)}) {
    row->addWidget(widget);
  }
  return row;
}

void MainWindow::BindStatus() {
  bridge_->Bind(status_.TaskFiles,
                [this](const std::vector<std::string>& files) { ShowEntries(task_list_, files); });
  bridge_->Bind(status_.DoneFiles,
                [this](const std::vector<std::string>& done) { ShowEntries(done_list_, done); });
  bridge_->Bind(status_.TaskName, [this](const std::string& name) {
    task_label_->setText(QString::fromStdString(name));
  });
  bridge_->Bind(status_.TaskProgress, [this](const double& percent) {
    // NaN passes through std::clamp unchanged and has no defined rounding, so values that are not
    // finite count as 0. Thus 99.6 shows as 100, 150 as 100, and infinity as 0.
    double clamped = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    progress_bar_->setValue(static_cast<int>(std::lround(clamped)));
  });
  bridge_->Bind(status_.TaskStatusShown, [this](const bool& shown) {
    task_label_->setVisible(shown);
    progress_bar_->setVisible(shown);
  });
  bridge_->Bind(status_.TrayCheck, [this](const bool& ticked) { ApplyTrayCheck(ticked); });
}

// Setting tray_ switches the window's behaviour: from then on ApplyTrayCheck hides instead of
// minimising, and closeEvent turns a user's close into hiding.
void MainWindow::InstallTray() {
  tray_ = new QSystemTrayIcon(this);
  QPixmap icon;
  // If the bytes do not load as PNG, the entry gets no picture, but its menu is still installed.
  if (icon.loadFromData(TrayIcon, "PNG")) tray_->setIcon(QIcon(icon));
  tray_->setToolTip(Q("岚屿影库"));
  // The window is the menu's parent because setContextMenu does not take ownership.
  auto* menu = new QMenu(Q("岚屿影库"), this);
  menu->setAccessibleName(Q("岚屿影库"));
  menu->addAction(Q("显示"), this, &MainWindow::ShowFromTray);
  menu->addSeparator();
  menu->addAction(Q("退出"), qApp, &QCoreApplication::quit);
  tray_->setContextMenu(menu);
  // A plain click on the icon brings the window back too, as on most Linux desktops.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) ShowFromTray();
  });
  tray_->show();
  // The window hides into the tray; closing the settings window must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
}

// Brings check box and window in line with the status. tray_applied_ holds the state last applied,
// so a repeated notification neither hides nor raises the window again.
void MainWindow::ApplyTrayCheck(bool ticked) {
  if (ticked == tray_applied_) return;
  tray_applied_ = ticked;
  {
    // Without the blocker setChecked would emit toggled and write this value back to TrayCheck,
    // possibly over a newer one set meanwhile. The inner scope ends the blocking before the window
    // changes.
    QSignalBlocker quiet(tray_check_);
    tray_check_->setChecked(ticked);
  }
  if (tray_ != nullptr) {
    setVisible(!ticked);
  } else if (ticked) {
    showMinimized();  // without a tray a hidden window could not be brought back
  } else {
    showNormal();
  }
}

// Set(false) reaches the window only through a queued call, so the state is applied directly as
// well; the queued call then finds nothing to do. showNormal is still needed when closeEvent hid
// the window while the box was unticked, since ApplyTrayCheck then returns early.
void MainWindow::ShowFromTray() {
  status_.TrayCheck.Set(false);
  ApplyTrayCheck(false);
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Only the user's close request (the window manager's, hence spontaneous) goes to the tray.
  // Quitting (tray menu, SIGTERM) closes every window first and must not be refused here.
  if (tray_ != nullptr && event->spontaneous()) {
    event->ignore();
    hide();  // TrayCheck keeps its state; "显示" brings the window back
    return;
  }
  event->accept();
  // Ends the program explicitly, because with a tray installed closing the last window no longer
  // does.
  QCoreApplication::quit();
}

// Takes manual control away when the services ask for auto mode. The disabled add_file_ also
// serves as the flag by which the drag and drop handlers refuse files.
void MainWindow::ApplyAutoMode() {
  if (!services_.auto_mode) return;
  add_file_->setEnabled(false);
  add_folder_->setEnabled(false);
  start_stop_->setText(Q("自动模式"));
  start_stop_->setAccessibleName(Q("自动模式"));
  start_stop_->setEnabled(false);
  // Goes through TrayCheck like a user's tick, after the window has been shown. With this as
  // context, the timer does not fire into a destroyed window.
  QTimer::singleShot(kAutoModeTrayDelayMs, this, [this] { status_.TrayCheck.Set(true); });
}

void MainWindow::AddFile() {
  auto* dialog = new QFileDialog(this, Q("添加文件"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(VideoFileFilter());
  dialog->setAccessibleName(Q("添加文件"));
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
    std::string path = LocalPath(file);
    // The name filter only narrows what the dialog lists, so the suffix is checked again on the
    // path actually chosen.
    if (library::CheckSuffix(path)) AddTaskFiles(status_, {path});
  });
  // open() returns at once and the choice arrives through fileSelected; cancelling emits no such
  // signal and changes nothing.
  dialog->open();
}

void MainWindow::AddFolder() {
  auto* dialog = new QFileDialog(this, Q("添加目录"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setAccessibleName(Q("添加目录"));
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& folder) { AddFolderInBackground(LocalPath(folder)); });
  dialog->open();
}

void MainWindow::AddFolderInBackground(const std::string& folder) {
  // A folder on a slow or network file system must not freeze the window.
  // The status outlives the window and so every listing still running when it closes.
  QThreadPool::globalInstance()->start([folder, &status = status_] {
    FolderListing listing = ListVideos(folder);
    // Videos found are added even when the listing also reports an error, which is shown
    // afterwards.
    AddTaskFiles(status, listing.videos);
    if (!listing.error.empty()) ShowErrors({listing.error});
  });
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Checks only that URLs are present; whether they are local files or videos is sorted out after
  // the drop.
  if (add_file_->isEnabled() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (!add_file_->isEnabled()) return;
  event->acceptProposedAction();
  AddDropped(event->mimeData()->urls());
}

void MainWindow::AddDropped(const QList<QUrl>& urls) {
  if (!add_file_->isEnabled()) return;  // auto mode: the watcher fills the list
  std::vector<std::string> paths;
  for (const QUrl& url : urls) {
    // URLs that are not local, such as a link dragged from a browser, are skipped without a
    // message.
    if (url.isLocalFile()) paths.push_back(LocalPath(url.toLocalFile()));
  }
  // Folders are listed off the GUI thread, as for "添加目录".
  QThreadPool::globalInstance()->start([paths = std::move(paths), &status = status_] {
    std::vector<std::string> errors;
    // VideosAmong runs to its end before the errors are shown, so one bad path among several does
    // not hold back the videos it returns.
    AddTaskFiles(status, VideosAmong(paths, errors));
    ShowErrors(errors);
  });
}

void MainWindow::OpenSettings() {
  if (services_.ffmpeg != nullptr) setting_ffmpeg_show(*services_.ffmpeg, settings_);
}

void MainWindow::OpenWebPlayer() {
  // A missing web_port function counts as a service that is not running, the same as a negative
  // port.
  int port = services_.web_port ? services_.web_port() : -1;
  if (port < 0) {
    ShowMessage(this, global::DialogKind::kInformation, Q("提示"),
                Q("网页服务没有运行：请在配置文件中打开 server 后重新启动。"));
    return;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  if (auto error = services_.open_url(url)) {
    ShowMessage(this, global::DialogKind::kError, Q("错误"),
                QString::fromStdString(error->message()));
  }
}

// The gateway is checked first, so hash_id is called only when one is set. An empty result means
// that no ID could be made. The function itself is passed on too, so that copying asks for the ID
// again.
void MainWindow::ShowPublicIdDialog() {
  if (services_.gateway.empty() || !services_.hash_id) {
    ShowMessage(this, global::DialogKind::kInformation, Q("提示"), Q("请先设置网关!"));
    return;
  }
  std::string id = services_.hash_id();
  if (id.empty()) {
    ShowMessage(this, global::DialogKind::kInformation, Q("未知错误"), Q("无法生成公网ID!"));
    return;
  }
  ShowPublicId(this, QString::fromStdString(id), services_.hash_id);
}

// The window lives on this stack frame, so its destructor stops the runner after the event loop
// ends, while app and status still exist. ApplyAutoMode comes after show() because its timer later
// hides the window.
int Run(QApplication& app, global::TaskStatus& status, Services services) {
  MainWindow window(status, std::move(services));
  window.show();
  window.ApplyAutoMode();
  spdlog::info("main window shown");
  return app.exec();
}

}  // namespace reelwick::window
