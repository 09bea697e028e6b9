#include "global/task_status.h"

namespace reelwick::global {

void TaskStatus::Reset() {
  TaskName.Set("");
  TaskProgress.Set(0.0);
}

void TaskStatus::MarkDone(const std::string& path) {
  DoneFiles.Append(kDonePrefix + path);
  TaskFiles.Remove(path);
}

}  // namespace reelwick::global
