#include "util/tasks.h"

#include <thread>

namespace tabulo {

TaskRunner::~TaskRunner() { wait_idle(); }

void TaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  std::thread([this, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release captures before the count drops, so waiters see them gone
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TaskRunner::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace tabulo
