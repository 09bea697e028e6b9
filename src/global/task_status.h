// The status of conversions as one object: what the main window shows and every conversion
// driver (the window's task runner, the folder watcher's worker) writes. The members are plain
// observable values, so non-GUI code reports progress without knowing about widgets; the
// window subscribes to them and re-posts every change to the Qt thread. All of them may be
// read and written from any thread.
//
// The program owns one TaskStatus (made in main.cpp) and hands it to the window, the task
// runner and the watcher; tests make their own.
#pragma once

#include <string>
#include <vector>

#include "global/observable.h"

namespace reelwick::global {

// The text before the full path in every DoneFiles entry.
inline constexpr const char* kDonePrefix = "已完成：";

struct TaskStatus {
  TaskStatus() = default;
  TaskStatus(const TaskStatus&) = delete;
  TaskStatus& operator=(const TaskStatus&) = delete;

  // Resets the status text to "" and the progress to 0, as drivers do between files.
  void Reset();

  // Records a finished file: appends kDonePrefix + path to DoneFiles, then removes path from
  // TaskFiles (nothing happens there when the list no longer holds it).
  void MarkDone(const std::string& path);

  // Full paths of the files waiting for conversion, in the order they were added. Shown by
  // the task list; changed by the add and clear buttons, the task runner and the folder
  // watcher. Merges must go through Update() so that an entry appended meanwhile is never
  // lost.
  ObservableStringList TaskFiles;

  // One entry per finished file: kDonePrefix followed by the file's full path.
  ObservableStringList DoneFiles;

  // Status text of the running job (the jobs' status sink); drivers reset it to "".
  ObservableText TaskName;

  // Progress of the running job in percent, 0 to 100 (the jobs' progress sink); drivers
  // reset it to 0.
  ObservableNumber TaskProgress{0.0};

  // Whether the status row (status label and progress bar) is shown. Drivers show it while a
  // file is being converted and hide it otherwise.
  Observable<bool> TaskStatusShown{false};

  // The tray check box "托盘": true hides the main window in the tray, false shows it. Auto
  // mode ticks it; the folder watcher unticks it to bring the window back with an error
  // dialog. Setting the state it already has changes nothing on screen.
  Observable<bool> TrayCheck{false};
};

}  // namespace reelwick::global
