// Carries changes of observable values, and any other work from background threads, onto the
// thread of one QObject (the GUI thread for a window). Observables notify on the writer's
// thread; widgets may only be touched on the GUI thread, so every notification is re-posted.
//
// Notifications of one binding are coalesced: while one is waiting in the event queue, further
// changes post nothing, and the waiting one reads the newest value when it runs. A flood of
// progress updates therefore costs one queued event at a time.
//
// Teardown is safe against writers on other threads: the destructor unsubscribes every
// binding and closes the gate under its lock, so a notification that is already running on
// another thread either posts before the gate closes (and Qt drops the event with the target)
// or sees the gate closed and does nothing.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "global/observable.h"

namespace reelwick::window {

class GuiBridge {
 public:
  // target must outlive the bridge; work runs on target's thread.
  explicit GuiBridge(QObject* target);
  ~GuiBridge();
  GuiBridge(const GuiBridge&) = delete;
  GuiBridge& operator=(const GuiBridge&) = delete;

  // Calls apply(newest value) on the target's thread after every change of value, and once
  // right away with the current value (the caller is on the target's thread).
  template <typename T>
  void Bind(Observable<T>& value, std::type_identity_t<std::function<void(const T&)>> apply) {
    apply(value.Get());
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto id = value.Subscribe([gate = gate_, pending, &value, apply](const T&) {
      if (pending->exchange(true)) return;  // one is queued already and will read the newest
      gate->Post([pending, &value, apply] {
        pending->store(false);
        apply(value.Get());
      });
    });
    unbinds_.push_back([&value, id] { value.Unsubscribe(id); });
  }

  // Runs work on the target's thread, unless the bridge is gone by then. Any thread.
  void Post(std::function<void()> work) { gate_->Post(std::move(work)); }

  // A function that does the same as Post and may outlive the bridge (it then does nothing).
  std::function<void(std::function<void()>)> Poster() const;

 private:
  struct Gate {
    std::mutex mutex;
    QObject* target;
    void Post(std::function<void()> work);
  };

  std::shared_ptr<Gate> gate_;
  std::vector<std::function<void()>> unbinds_;
};

}  // namespace reelwick::window
