#include "window/task_runner.h"

#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "global/dialog.h"

namespace reelwick::window {

namespace {

constexpr int kButtonHiddenMs = 800;

// Converts files in order until the first error, which is shown as "任务终止".
void ConvertAll(const std::vector<std::string>& files, const StopSignal& stop,
                const ConvertFile& convert, global::TaskStatus& status) {
  for (const auto& path : files) {
    status.Reset();
    Result<convert::Converted> made = convert(path, {status.TaskName, status.TaskProgress, stop});
    if (!made) {
      status.Reset();
      global::ShowInformation("任务终止", made.error().message());
      return;
    }
    status.MarkDone(path);
  }
}

// Starts a run afresh: empty status text, zero progress, empty done list.
void ClearStatus(global::TaskStatus& status) {
  status.Reset();
  status.DoneFiles.Set({});
}

}  // namespace

TaskRunner::TaskRunner(QPushButton* button, global::TaskStatus& status, ConvertFile convert,
                       QObject* parent)
    : QObject(parent), button_(button), status_(status), convert_(std::move(convert)) {}

TaskRunner::~TaskRunner() {
  stop_->Raise();
  if (thread_.joinable()) thread_.join();
}

void TaskRunner::Press() {
  if (button_) {
    button_->hide();
    QTimer::singleShot(kButtonHiddenMs, button_.data(), &QPushButton::show);
  }
  if (processing_) {
    Stop();
  } else {
    Start();
  }
}

void TaskRunner::Stop() {
  if (button_) button_->setText(QString::fromUtf8(kStartText));
  stop_->Raise();
  stop_ = std::make_shared<StopSignal>();
  ClearStatus(status_);
  status_.TaskStatusShown.Set(false);
  processing_ = false;
  ++serial_;  // the stopped run's end steps no longer apply
}

void TaskRunner::Start() {
  if (button_) button_->setText(QString::fromUtf8(kStopText));
  ClearStatus(status_);
  status_.TaskStatusShown.Set(true);
  std::vector<std::string> files = status_.TaskFiles.Get();
  processing_ = true;
  unsigned serial = ++serial_;
  thread_ = std::thread([this, previous = std::move(thread_), files = std::move(files),
                         stop = stop_, convert = convert_, serial]() mutable {
    if (previous.joinable()) previous.join();  // a stopped run still winding down
    ConvertAll(files, *stop, convert, status_);
    // The runner outlives this thread (its destructor joins), so posting to it is safe.
    QMetaObject::invokeMethod(
        this, [this, serial] { Finish(serial); }, Qt::QueuedConnection);
  });
}

void TaskRunner::Finish(unsigned serial) {
  if (serial != serial_) return;
  if (button_) {
    button_->setText(QString::fromUtf8(kStartText));
    button_->update();
  }
  status_.Reset();
  status_.TaskStatusShown.Set(false);
  processing_ = false;
}

}  // namespace reelwick::window
