#pragma once
// Every command runs on its own worker thread, so a long statement of one session never delays another
// command. Tasks are detached (nothing cancels them); the runner only counts them so that a process can
// wait for the work it started before it exits.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace tabulo {

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // Starts `task` on a new thread. An exception escaping the task is swallowed: tasks report through
  // their own responders, never by throwing.
  void spawn(std::function<void()> task);

  // Blocks until every spawned task has returned.
  void wait_idle();

  std::size_t running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace tabulo
