// The task runner behind the start/stop button: a press starts a run over a snapshot of the
// task status's TaskFiles on a thread of its own, a second press stops it. Each file goes through
// the conversion chain; a finished file moves to DoneFiles, the first error ends the run with the
// dialog "任务终止". The runner owns the button's text and the status row while it runs.
//
// Threads: Press() and the end steps run on the GUI thread (the end steps are posted there by
// the run), so the running flag, the current stop signal and the run serial are only touched
// on that thread. Each run keeps its own reference to the stop signal it started with and its
// serial; the end steps of a run that was stopped, or superseded by a newer one, leave the
// button, the flag and the status row alone. A run started while a stopped one is still
// winding down waits for it before its first file, so two runs never write the status at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "convert/chain.h"
#include "global/error.h"
#include "global/stop_signal.h"
#include "global/task_status.h"

class QPushButton;

namespace reelwick::window {

// Converts one file through the conversion contract (convert::Run in the program): reports
// through sinks until their stop signal is raised, and returns what it made or the error.
// Called on the run's thread.
using ConvertFile =
    std::function<Result<convert::Converted>(const std::string& path, const convert::Sinks& sinks)>;

class TaskRunner : public QObject {
 public:
  // Drives status (which must outlive the runner) while it runs.
  TaskRunner(QPushButton* button, global::TaskStatus& status, ConvertFile convert,
             QObject* parent = nullptr);
  // Stops a run that is going on and waits for its thread.
  ~TaskRunner() override;

  // The button's press: hides it for 800 ms, then starts or stops a run.
  void Press();

  bool processing() const { return processing_; }

 private:
  void Start();
  void Stop();
  // The end steps of the run with this serial, on the GUI thread.
  void Finish(unsigned serial);

  QPointer<QPushButton> button_;
  global::TaskStatus& status_;
  ConvertFile convert_;
  bool processing_ = false;
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
  unsigned serial_ = 0;
  std::thread thread_;
};

// Button texts of the runner.
inline constexpr const char* kStartText = "开始切片";
inline constexpr const char* kStopText = "终止切片";

}  // namespace reelwick::window
