// The main window on Qt's offscreen platform: adding files and folders, the bindings of the
// task status written from other threads, auto mode, the tray check box without a tray, the
// web player and public-ID buttons, and dialogs asked for by background code.
#include "window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "global/dialog.h"
#include "global/task_status.h"
#include "support/files.h"
#include "window/task_list.h"

using namespace reelwick;
using Paths = std::vector<std::string>;

Q_DECLARE_METATYPE(Paths)

namespace {

QPushButton* Button(QWidget* root, const QString& name) {
  for (auto* button : root->findChildren<QPushButton*>()) {
    if (button->accessibleName() == name) return button;
  }
  return nullptr;
}

QListWidget* List(QWidget* root, const QString& name) {
  for (auto* list : root->findChildren<QListWidget*>()) {
    if (list->accessibleName() == name) return list;
  }
  return nullptr;
}

QStringList Texts(QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

// Visible top-level dialogs of one type, newest last.
template <typename T>
std::vector<T*> Dialogs() {
  std::vector<T*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible()) {
      found.push_back(dialog);
    }
  }
  return found;
}

void CloseDialogs() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(widget)) widget->close();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Touch(const std::string& path) {
  std::ofstream(path) << "x";
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<global::TaskStatus> status_;

 private:
  std::unique_ptr<window::MainWindow> Make(window::Services services = {}) {
    services.use_tray = false;
    auto w = std::make_unique<window::MainWindow>(*status_, std::move(services));
    w->show();
    w->ApplyAutoMode();
    return w;
  }

 private slots:
  // A fresh task status for every test, in place of the program's.
  void init() { status_ = std::make_unique<global::TaskStatus>(); }
  void cleanup() { CloseDialogs(); }

  void mergeStrSlice_data() {
    QTest::addColumn<Paths>("current");
    QTest::addColumn<Paths>("added");
    QTest::addColumn<Paths>("merged");
    QTest::newRow("appends in order")
        << Paths{"/a"} << Paths{"/b", "/c"} << Paths{"/a", "/b", "/c"};
    QTest::newRow("skips present")
        << Paths{"/a", "/b"} << Paths{"/b", "/c", "/a"} << Paths{"/a", "/b", "/c"};
    QTest::newRow("skips repeats in added")
        << Paths{} << Paths{"/c", "/d", "/c"} << Paths{"/c", "/d"};
    QTest::newRow("nothing added") << Paths{"/a"} << Paths{} << Paths{"/a"};
  }
  void mergeStrSlice() {
    QFETCH(Paths, current);
    QFETCH(Paths, added);
    QFETCH(Paths, merged);
    QCOMPARE(window::MergeStrSlice(current, added), merged);
  }

  // A folder with A.MP4, b.mkv, notes.txt, movie, "movie." and a sub-folder of videos adds the
  // two videos only, through the folder dialog's choice; a second time adds nothing; a
  // folder without videos changes nothing.
  void addFolderTakesDirectVideosOnce() {
    test::TempFolder folder;
    const std::string& root = folder.path();
    for (const char* name : {"A.MP4", "b.mkv", "notes.txt", "movie", "movie."}) {
      Touch(root + "/" + name);
    }
    std::filesystem::create_directories(root + "/clips.mp4");
    Touch(root + "/clips.mp4/c.mp4");
    std::filesystem::create_directories(root + "/empty");
    Touch(root + "/empty/readme.txt");
    status_->TaskFiles.Set({root + "/b.mkv"});

    auto w = Make();
    for (const std::string& chosen : {root, root, root + "/empty"}) {
      w->AddFolder();
      auto dialogs = Dialogs<QFileDialog>();
      QCOMPARE(dialogs.size(), size_t{1});
      QCOMPARE(dialogs[0]->fileMode(), QFileDialog::Directory);
      emit dialogs[0]->fileSelected(QString::fromStdString(chosen));
      dialogs[0]->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QThreadPool::globalInstance()->waitForDone();
    }
    Paths expected = {root + "/b.mkv", root + "/A.MP4"};
    QCOMPARE(status_->TaskFiles.Get(), expected);
    QTRY_COMPARE(
        Texts(List(w.get(), "任务文件列表")),
        QStringList({QString::fromStdString(expected[0]), QString::fromStdString(expected[1])}));
  }

  void addFileFiltersBySuffix_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("added");
    QTest::newRow("upper-case video") << "Clip.MKV" << true;
    QTest::newRow("mpeg") << "old.mpeg" << true;
    QTest::newRow("text") << "notes.txt" << false;
    QTest::newRow("no extension") << "movie" << false;
    QTest::newRow("lone dot") << "movie." << false;
  }
  void addFileFiltersBySuffix() {
    QFETCH(QString, name);
    QFETCH(bool, added);
    auto w = Make();
    w->AddFile();
    auto dialogs = Dialogs<QFileDialog>();
    QCOMPARE(dialogs.size(), size_t{1});
    QCOMPARE(dialogs[0]->fileMode(), QFileDialog::ExistingFile);
    QVERIFY(dialogs[0]->nameFilters().join("").contains("*.webm"));
    emit dialogs[0]->fileSelected("/videos/" + name);
    emit dialogs[0]->fileSelected("/videos/" + name);  // the same file chosen again
    Paths expected;
    if (added) expected.push_back("/videos/" + name.toStdString());
    QCOMPARE(status_->TaskFiles.Get(), expected);
  }

  // Every change of the task status made on another thread reaches the widgets.
  void statusFromAnotherThreadReachesTheWidgets() {
    auto w = Make();
    auto* label = w->findChild<QLabel*>("TaskLabel");
    auto* bar = w->findChild<QProgressBar*>("ProgressBar");
    QVERIFY(label && bar);
    QVERIFY(!label->isVisible() && !bar->isVisible());
    std::thread writer([this] {
      status_->TaskStatusShown.Set(true);
      for (int i = 0; i <= 1000; ++i) status_->TaskProgress.Set(i / 10.0);
      status_->TaskName.Set("切片中：a.mkv");
      status_->TaskFiles.Append("/v/a.mkv");
      status_->DoneFiles.Append("已完成：/v/z.mkv");
    });
    writer.join();
    QTRY_COMPARE(label->text(), QString("切片中：a.mkv"));
    QTRY_COMPARE(bar->value(), 100);
    QVERIFY(label->isVisible() && bar->isVisible());
    QCOMPARE(Texts(List(w.get(), "任务文件列表")), QStringList({"/v/a.mkv"}));
    QCOMPARE(Texts(List(w.get(), "已完成列表")), QStringList({"已完成：/v/z.mkv"}));
    std::thread([this] { status_->TaskStatusShown.Set(false); }).join();
    QTRY_VERIFY(!label->isVisible() && !bar->isVisible());
  }

  // Files and folders dropped on the window join the task list like the add buttons; in auto
  // mode drops are refused.
  void dropAddsVideosOfFilesAndFolders_data() {
    QTest::addColumn<bool>("auto_mode");
    QTest::addColumn<bool>("added");
    QTest::newRow("manual mode") << false << true;
    QTest::newRow("auto mode") << true << false;
  }
  void dropAddsVideosOfFilesAndFolders() {
    QFETCH(bool, auto_mode);
    QFETCH(bool, added);
    test::TempFolder folder;
    const std::string& root = folder.path();
    std::filesystem::create_directories(root + "/season");
    for (const char* name : {"film.MOV", "notes.txt", "season/e1.webm", "season/cover.jpg"}) {
      Touch(root + "/" + name);
    }
    window::Services services;
    services.auto_mode = auto_mode;
    auto w = Make(std::move(services));
    w->AddDropped({QUrl::fromLocalFile(QString::fromStdString(root + "/film.MOV")),
                   QUrl::fromLocalFile(QString::fromStdString(root + "/notes.txt")),
                   QUrl::fromLocalFile(QString::fromStdString(root + "/season")),
                   QUrl("https://example.org/remote.mp4")});
    QThreadPool::globalInstance()->waitForDone();
    Paths expected;
    if (added) expected = {root + "/film.MOV", root + "/season/e1.webm"};
    QCOMPARE(status_->TaskFiles.Get(), expected);
  }

  void clearButtonsEmptyTheirLists() {
    status_->TaskFiles.Set({"/v/a.mp4"});
    status_->DoneFiles.Set({"已完成：/v/b.mp4"});
    auto w = Make();
    Button(w.get(), "清空任务列表")->click();
    QVERIFY(status_->TaskFiles.Get().empty());
    QCOMPARE(status_->DoneFiles.Length(), size_t{1});
    Button(w.get(), "清空已完成列表")->click();
    QVERIFY(status_->DoneFiles.Get().empty());
  }

  void autoModeDisablesAddAndStartThenTicksTray() {
    window::Services services;
    services.auto_mode = true;
    auto w = Make(std::move(services));
    QVERIFY(!Button(w.get(), "添加文件")->isEnabled());
    QVERIFY(!Button(w.get(), "添加目录")->isEnabled());
    auto* start = w->findChild<QPushButton*>("b_StartStop");
    QCOMPARE(start->text(), QString("自动模式"));
    QVERIFY(!start->isEnabled());
    QVERIFY(Button(w.get(), "转码设置")->isEnabled());
    QTRY_VERIFY(status_->TrayCheck.Get());
    // Without a tray the window is minimised rather than lost.
    QTRY_VERIFY(w->findChild<QCheckBox*>("TrayCheck")->isChecked());
    QTRY_VERIFY(w->isMinimized());
  }

  // The tray check box follows TrayCheck set from any thread, and the other way round.
  void trayCheckFollowsTheSharedValue() {
    auto w = Make();
    auto* box = w->findChild<QCheckBox*>("TrayCheck");
    box->click();
    QVERIFY(status_->TrayCheck.Get());
    QTRY_VERIFY(w->isMinimized());
    std::thread([this] { status_->TrayCheck.Set(false); }).join();
    QTRY_VERIFY(!box->isChecked());
    QTRY_VERIFY(!w->isMinimized());
  }

  void webPlayer_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("listening") << 8080 << ""
                               << "http://127.0.0.1:8080"
                               << "";
    QTest::newRow("not listening") << -1 << ""
                                   << ""
                                   << "提示";
    QTest::newRow("opener fails") << 9003 << "No such file or directory"
                                  << "http://127.0.0.1:9003"
                                  << "错误";
  }
  void webPlayer() {
    QFETCH(int, port);
    QFETCH(QString, failure);
    QFETCH(QString, opened);
    QFETCH(QString, dialog);
    QString seen;
    window::Services services;
    services.web_port = [port] { return port; };
    services.open_url = [&](const std::string& url) -> MaybeError {
      seen = QString::fromStdString(url);
      if (failure.isEmpty()) return std::nullopt;
      return Error(failure.toStdString());
    };
    auto w = Make(std::move(services));
    Button(w.get(), "网页播放器")->click();
    QCOMPARE(seen, opened);
    auto boxes = Dialogs<QMessageBox>();
    QCOMPARE(boxes.size(), size_t{dialog.isEmpty() ? 0u : 1u});
    if (!boxes.empty()) {
      QCOMPARE(boxes[0]->windowTitle(), dialog);
      if (!failure.isEmpty()) QCOMPARE(boxes[0]->text(), failure);
    }
  }

  void publicId_data() {
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no gateway") << "" << true << "abc"
                                << "提示"
                                << "请先设置网关!";
    QTest::newRow("no gateway client") << "gw.example.org" << false << ""
                                       << "提示"
                                       << "请先设置网关!";
    QTest::newRow("no id") << "gw.example.org" << true << ""
                           << "未知错误"
                           << "无法生成公网ID!";
  }
  void publicId() {
    QFETCH(QString, gateway);
    QFETCH(bool, client);
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(QString, text);
    window::Services services;
    services.gateway = gateway.toStdString();
    if (client) services.hash_id = [id] { return id.toStdString(); };
    auto w = Make(std::move(services));
    Button(w.get(), "公网ID")->click();
    auto boxes = Dialogs<QMessageBox>();
    QCOMPARE(boxes.size(), size_t{1});
    QCOMPARE(boxes[0]->windowTitle(), title);
    QCOMPARE(boxes[0]->text(), text);
    QCOMPARE(boxes[0]->parentWidget(), w.get());
  }

  // "复制" leaves exactly the ID on the clipboard, with nothing around it.
  void publicIdCopyPutsTheBareId() {
    const QString id = "9f86d081884c7d659a2feaa0c55ad015";
    window::Services services;
    services.gateway = "gw.example.org";
    services.hash_id = [id] { return id.toStdString(); };
    auto w = Make(std::move(services));
    QGuiApplication::clipboard()->setText("before");
    Button(w.get(), "公网ID")->click();
    QDialog* dialog = nullptr;
    for (auto* d : Dialogs<QDialog>()) {
      if (d->windowTitle() == "固定公网ID") dialog = d;
    }
    QVERIFY(dialog);
    QCOMPARE(dialog->size(), QSize(320, 100));
    auto* field = dialog->findChild<QLineEdit*>();
    QCOMPARE(field->text(), id);
    QVERIFY(!field->isEnabled());
    Button(dialog, "复制")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), id);
    QTRY_VERIFY(Dialogs<QDialog>().empty());
  }

  // Background code's dialogs appear over the main window once it exists, and are log lines
  // again after it is gone.
  void dialogsFromBackgroundCode() {
    {
      auto w = Make();
      std::thread([] { global::ShowInformation("后台任务异常终止", "错误: boom"); }).join();
      QTRY_COMPARE(Dialogs<QMessageBox>().size(), size_t{1});
      auto* box = Dialogs<QMessageBox>()[0];
      QCOMPARE(box->windowTitle(), QString("后台任务异常终止"));
      QCOMPARE(box->text(), QString("错误: boom"));
      QCOMPARE(box->parentWidget(), w.get());
      QCOMPARE(box->icon(), QMessageBox::Information);
      QVERIFY(!box->isModal());
    }
    global::ShowError("无法监听目录", "错误: gone");  // no window: logged, nothing shown
    QCoreApplication::processEvents();
    QVERIFY(Dialogs<QMessageBox>().empty());
  }

  void everyControlHasAnAccessibleName() {
    auto w = Make();
    for (QWidget* widget : w->findChildren<QWidget*>()) {
      bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QListWidget*>(widget) ||
                     qobject_cast<QProgressBar*>(widget);
      if (control) QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
    }
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
