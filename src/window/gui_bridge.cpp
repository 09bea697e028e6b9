#include "window/gui_bridge.h"

#include <QMetaObject>

namespace reelwick::window {

GuiBridge::GuiBridge(QObject* target) : gate_(std::make_shared<Gate>()) {
  gate_->target = target;
}

GuiBridge::~GuiBridge() {
  for (auto& unbind : unbinds_) unbind();
  std::lock_guard lock(gate_->mutex);
  gate_->target = nullptr;
}

std::function<void(std::function<void()>)> GuiBridge::Poster() const {
  return [gate = gate_](std::function<void()> work) { gate->Post(std::move(work)); };
}

void GuiBridge::Gate::Post(std::function<void()> work) {
  std::lock_guard lock(mutex);
  if (target == nullptr) return;
  // Qt discards the queued call when target is destroyed before it runs.
  QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
}

}  // namespace reelwick::window
