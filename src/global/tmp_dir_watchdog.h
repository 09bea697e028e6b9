// A watchdog process that removes the run's temporary folder once this process is gone,
// however it ended: a normal exit, SIGKILL, a crash or a stack overflow, where no code of
// ours runs any more.
//
// Start() forks a small child that holds the read end of a pipe; this process keeps the write
// end (close-on-exec, so ffmpeg and other children never hold it). Watch() writes the folder's
// absolute path into the pipe once the folder exists. When the pipe reports end of file (this
// process closed it or died), the child removes that folder, without following any symbolic
// link and only if it is still the folder it saw at Watch(), then exits.
//
// The child ignores SIGINT, SIGTERM, SIGHUP and SIGQUIT (a terminal's Ctrl-C reaches the whole
// process group while this process still needs its folder), holds nothing open but its end of
// the pipe (standard input and output become /dev/null), and touches no lock shared with this
// process. Start() must run before this process has a second thread, so that the child starts
// from a consistent state (and sanitizer runtimes accept the fork).
#pragma once

#include <sys/types.h>

#include <string>

#include "global/error.h"
#include "global/unique_fd.h"

namespace reelwick::global {

class TmpDirWatchdog {
 public:
  // An empty watchdog: Watch() and Stop() do nothing.
  TmpDirWatchdog() = default;
  // Forks the watchdog process. Call while this process has one thread.
  static Result<TmpDirWatchdog> Start();

  // Stop() on the way out.
  ~TmpDirWatchdog();
  TmpDirWatchdog(TmpDirWatchdog&& other) noexcept;
  TmpDirWatchdog& operator=(TmpDirWatchdog&& other) noexcept;
  TmpDirWatchdog(const TmpDirWatchdog&) = delete;
  TmpDirWatchdog& operator=(const TmpDirWatchdog&) = delete;

  // Names the folder to remove: an existing folder, made absolute against the current folder.
  // Only the first call counts; later calls are an error.
  MaybeError Watch(const std::string& folder);

  // Closes the pipe and waits until the watchdog has ended, having removed the folder if it
  // still existed. Idempotent.
  void Stop();

  // The watchdog's process id, or -1 when there is none.
  pid_t pid() const { return pid_; }

 private:
  TmpDirWatchdog(UniqueFd pipe, pid_t pid) : pipe_(std::move(pipe)), pid_(pid) {}

  UniqueFd pipe_;  // write end, close-on-exec
  pid_t pid_ = -1;
  bool watching_ = false;
};

}  // namespace reelwick::global
