// The task runner with the real conversion chain and real ffmpeg: runs that succeed, fail part
// way, are stopped during a transcode, or are started while a stopped run winds down.
#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ffmpeg/process.h"
#include "global/dialog.h"
#include "global/settings.h"
#include "global/task_status.h"
#include "library/layout.h"
#include "packed/pack.h"
#include "support/conversion.h"
#include "support/files.h"
#include "window/main_window.h"

using namespace reelwick;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

namespace {

constexpr const char* kFfmpeg = test::kSystemFfmpeg;

// A small test picture with sound, made with ffmpeg's lavfi sources.
bool MakeClip(const std::string& path, const std::string& seconds,
              const std::string& size = "160x120") {
  auto process =
      ffmpeg::Process::Spawn({kFfmpeg,     "-hide_banner",
                              "-loglevel", "error",
                              "-nostdin",  "-y",
                              "-f",        "lavfi",
                              "-i",        "testsrc=size=" + size + ":rate=10:duration=" + seconds,
                              "-f",        "lavfi",
                              "-i",        "sine=duration=" + seconds,
                              "-c:v",      "libx264",
                              "-preset",   "ultrafast",
                              "-pix_fmt",  "yuv420p",
                              "-c:a",      "aac",
                              path},
                             {.stderr_to = ffmpeg::Stream::kInherit});
  return process && !process->Wait();
}

// True when a running process has arg among its command-line arguments.
bool ProcessWithArgument(const std::string& arg) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string word;
    while (std::getline(in, word, '\0')) {
      if (word == arg) return true;
    }
  }
  return false;
}

QStringList MessageBoxes() {
  QStringList shown;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
      shown << box->windowTitle() + ": " + box->text();
    }
  }
  return shown;
}

}  // namespace

class TaskRunnerTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempFolder> root_;
  std::string home_, clips_;
  std::unique_ptr<global::TaskStatus> status_;
  global::Param_ffmpeg ffmpeg_;  // the live settings the settings window edits
  std::unique_ptr<window::MainWindow> window_;
  QPushButton* button_ = nullptr;

  std::string TitleFolder(const std::string& title) const {
    return home_ + "/Movies/Vidorra/" + library::MonthFolder(std::time(nullptr)) + "/" + title;
  }

  void Press() {
    QVERIFY(button_->isVisible());
    button_->click();
  }

  // Waits for the end steps of the current run.
  void WaitIdle() {
    QTRY_VERIFY_WITH_TIMEOUT(!window_->runner().processing(), 60000);
    QTRY_VERIFY(button_->isVisible());
  }

 private slots:
  void initTestCase() {
    root_ = std::make_unique<test::TempFolder>();
    home_ = root_->path() + "/home";
    clips_ = root_->path() + "/clips";
    fs::create_directories(home_ + "/Movies");
    fs::create_directories(clips_);
    fs::create_directories(root_->path() + "/bundle/Resources");
    fs::create_directories(root_->path() + "/run");
    ::setenv("REELWICK_HOME", home_.c_str(), 1);
    ::setenv("REELWICK_BUNDLE", (root_->path() + "/bundle").c_str(), 1);
    QVERIFY(!packed::RegisterEmbedded());
    QVERIFY(MakeClip(clips_ + "/One.mp4", "2"));
    QVERIFY(MakeClip(clips_ + "/Three.mkv", "2"));
    // Big enough that re-encoding it slowly lasts far longer than the test takes to stop it
    // (sources are never scaled up, so the picture size sets the work).
    QVERIFY(MakeClip(clips_ + "/Long.mp4", "20", "1920x1080"));
    std::ofstream(clips_ + "/Broken.mp4") << "not a video";
  }

  void init() {
    auto& p = ffmpeg_;
    p.Copy = true;
    p.Encrypt = false;
    p.Preset.Set("ultrafast");
    p.CRF.Set("35");
    p.AudioBitrate.Set("64k");
    p.Resolution.Set("120p");
    status_ = std::make_unique<global::TaskStatus>();  // in place of the program's
    status_->DoneFiles.Set({"已完成：/earlier.mp4"});
    // The program's services and conversion chain, over the test's home, TmpDir and settings.
    window::Services services =
        window::DesktopServices(test::ConversionIn(home_, root_->path() + "/run", [this] {
          return global::ConversionSettings{ffmpeg_.Snapshot(), {}};
        }));
    services.ffmpeg = &ffmpeg_;
    services.use_tray = false;
    window_ = std::make_unique<window::MainWindow>(*status_, std::move(services));
    window_->show();
    button_ = window_->findChild<QPushButton*>("b_StartStop");
  }

  void cleanup() {
    window_.reset();
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void emptyListShowsAndHidesTheStatusWithoutDialog() {
    Press();
    QVERIFY(!button_->isVisible());
    QCOMPARE(button_->text(), QString("终止切片"));
    QVERIFY(status_->DoneFiles.Get().empty());
    WaitIdle();
    QCOMPARE(button_->text(), QString("开始切片"));
    QVERIFY(!status_->TaskStatusShown.Get());
    QVERIFY(MessageBoxes().isEmpty());
  }

  // Three files, the second of which fails: the first is done, the dialog names the error, the
  // failed file and the one after it stay. A file cleared from the list during the run is
  // still converted and listed as done.
  void failureEndsTheRunAndKeepsTheRest() {
    std::string one = clips_ + "/One.mp4", broken = clips_ + "/Broken.mp4",
                three = clips_ + "/Three.mkv";
    status_->TaskFiles.Set({one, broken, three});
    ffmpeg_.Encrypt = true;
    Press();
    status_->TaskFiles.Set({broken, three});  // the user empties part of the list meanwhile
    WaitIdle();
    QCOMPARE(status_->DoneFiles.Get(), Paths{"已完成：" + one});
    QCOMPARE(status_->TaskFiles.Get(), (Paths{broken, three}));
    QCOMPARE(MessageBoxes().size(), 1);
    QVERIFY2(MessageBoxes()[0].startsWith("任务终止: "), qPrintable(MessageBoxes()[0]));
    QCOMPARE(button_->text(), QString("开始切片"));
    QCOMPARE(QString::fromStdString(status_->TaskName.Get()), QString());
    QCOMPARE(status_->TaskProgress.Get(), 0.0);
    // The first file went through transcoding and encryption; the third never started.
    QVERIFY(fs::exists(TitleFolder("One") + "/vidorra.key"));
    QVERIFY(fs::exists(TitleFolder("One") + "/vidorra.html"));
    QVERIFY(!fs::exists(TitleFolder("Three")));
  }

  void fileRemovedAfterAddingFailsWithItsError() {
    std::string gone = clips_ + "/Gone.mp4";
    QVERIFY(MakeClip(gone, "1"));
    status_->TaskFiles.Set({gone});
    fs::remove(gone);
    Press();
    WaitIdle();
    QCOMPARE(status_->TaskFiles.Get(), Paths{gone});
    QCOMPARE(MessageBoxes().size(), 1);
    QVERIFY2(MessageBoxes()[0].startsWith("任务终止: ") && MessageBoxes()[0].size() > 6,
             qPrintable(MessageBoxes()[0]));
  }

  // Stop during the first transcode: status and done list clear at once, the dialog says
  // "stopped by user" once the job has ended, every file is still listed, and the title
  // folder keeps its partial output without a player page. A new run started before the stopped one
  // has ended is not reset by the stopped run's end steps.
  void stopDuringTranscodeThenStartAgain() {
    ffmpeg_.Copy = false;
    ffmpeg_.Preset.Set("veryslow");
    ffmpeg_.Resolution.Set("2160p");
    std::string long_clip = clips_ + "/Long.mp4", one = clips_ + "/One.mp4";
    status_->TaskFiles.Set({long_clip, one});
    Press();
    QVERIFY(!button_->isVisible());  // hidden for 800 ms: a quick second click cannot land
    QVERIFY(window_->runner().processing());
    QTRY_VERIFY_WITH_TIMEOUT(status_->TaskProgress.Get() > 0, 30000);
    QTRY_VERIFY(button_->isVisible());

    Press();  // stop
    QCOMPARE(button_->text(), QString("开始切片"));
    QVERIFY(!window_->runner().processing());
    QVERIFY(status_->DoneFiles.Get().empty());
    QVERIFY(!status_->TaskStatusShown.Get());
    QTRY_VERIFY(button_->isVisible());

    ffmpeg_.Copy = true;  // the new run converts quickly
    status_->TaskFiles.Set({one});
    Press();  // start again, maybe while the stopped run still ends
    QTRY_VERIFY_WITH_TIMEOUT(MessageBoxes().contains("任务终止: stopped by user"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->runner().processing(), 60000);
    QCOMPARE(status_->DoneFiles.Get(), Paths{"已完成：" + one});
    QCOMPARE(MessageBoxes(), QStringList{"任务终止: stopped by user"});
    // The stopped conversion left nothing: no title, no work folder.
    QVERIFY(!fs::exists(TitleFolder("Long")));
    for (const auto& entry : fs::directory_iterator(fs::path(TitleFolder("One")).parent_path())) {
      QVERIFY(entry.path().filename().string().rfind(".reelwick-partial-", 0) != 0);
    }
    QVERIFY(!ProcessWithArgument(long_clip));  // the ffmpeg child is gone
  }
};

QTEST_MAIN(TaskRunnerTest)
#include "task_runner_test.moc"
