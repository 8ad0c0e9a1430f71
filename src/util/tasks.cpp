#include "util/tasks.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace tabulo {

TaskRunner::TaskRunner(std::size_t max_threads, std::size_t per_lane)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), per_lane_(std::max<std::size_t>(per_lane, 1)) {}

TaskRunner::~TaskRunner() {
  wait_idle();
}

std::size_t TaskRunner::startable(const Lane& lane) const {
  if (lane.running >= per_lane_) return 0;
  return std::min(lane.queue.size(), per_lane_ - lane.running);
}

bool TaskRunner::submit(std::string_view lane, std::function<void()> task) {
  return enqueue(lane, std::move(task)) == nullptr;
}

void TaskRunner::spawn(std::function<void()> task) {
  if (auto refused = enqueue("", std::move(task))) {
    try {
      refused();
    } catch (...) {
    }
  }
}

std::function<void()> TaskRunner::enqueue(std::string_view lane_name, std::function<void()> task) {
  std::unique_lock lock(mutex_);
  auto it = lanes_.find(lane_name);
  if (it == lanes_.end()) it = lanes_.emplace(std::string(lane_name), Lane{}).first;
  Lane& lane = it->second;
  startable_ -= startable(lane);
  lane.queue.push_back(std::move(task));
  startable_ += startable(lane);
  if (!lane.ready && startable(lane) > 0) {
    lane.ready = true;
    ready_.push_back(it);
  }
  add_workers();
  if (workers_ > 0) return nullptr;
  // No worker exists, so nothing runs and nothing else waits: the task is alone in its lane. Hand it back.
  startable_ -= startable(lane);
  std::function<void()> refused = std::move(lane.queue.back());
  lane.queue.pop_back();
  ready_.erase(std::remove(ready_.begin(), ready_.end(), it), ready_.end());
  lanes_.erase(it);
  return refused;
}

void TaskRunner::add_workers() {
  while (startable_ > seeking_ && workers_ < max_threads_) {
    ++workers_;
    ++seeking_;
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      // The system has no thread to spare: the workers there are take the queued tasks in turn.
      --workers_;
      --seeking_;
      return;
    }
  }
}

void TaskRunner::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (ready_.empty()) {
      --seeking_;
      if (--workers_ == 0) idle_.notify_all();
      return;
    }
    const Lanes::iterator it = ready_.front();
    ready_.pop_front();
    Lane& lane = it->second;
    startable_ -= startable(lane);
    std::function<void()> task = std::move(lane.queue.front());
    lane.queue.pop_front();
    ++lane.running;
    startable_ += startable(lane);
    if (startable(lane) > 0) {
      ready_.push_back(it);  // its next task waits for the other lanes' turns
    } else {
      lane.ready = false;
    }
    --seeking_;
    add_workers();

    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release captures before the count drops, so waiters see them gone
    lock.lock();

    ++seeking_;
    startable_ -= startable(lane);
    --lane.running;
    startable_ += startable(lane);
    if (!lane.ready && startable(lane) > 0) {
      lane.ready = true;
      ready_.push_back(it);
    }
    if (lane.running == 0 && lane.queue.empty()) lanes_.erase(it);
  }
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return workers_ == 0; });
}

}  // namespace tabulo
