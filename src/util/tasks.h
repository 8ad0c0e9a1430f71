#pragma once
// Work that runs off the caller's thread, on a bounded set of worker threads. Tasks go to lanes (a command's
// name and session, say): one lane holds at most `per_lane` workers at a time and the runner at most
// `max_threads`, so a flood of tasks that block on one resource (a busy session's connection) waits in its
// lane's queue instead of taking a thread each, and every other lane still finds a worker. Lanes take turns;
// within a lane tasks start in the order given. Nothing cancels a task; the runner counts them so that a
// process can wait for the work it started before it exits.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tabulo {

class TaskRunner {
 public:
  // A workspace runs a handful of commands at once; 8 of one lane and 128 in all leave room for 16 lanes
  // flooded at the same time before any other work has to wait for a thread.
  static constexpr std::size_t kMaxThreads = 128;
  static constexpr std::size_t kPerLane = 8;

  explicit TaskRunner(std::size_t max_threads = kMaxThreads, std::size_t per_lane = kPerLane);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // Queues `task` on `lane`; it starts once its lane and the runner have room. False, with `task` not run,
  // only when no worker exists and none can be started (the system refuses another thread). An exception
  // escaping a task is swallowed: tasks report through their own responders, never by throwing.
  [[nodiscard]] bool submit(std::string_view lane, std::function<void()> task);

  // Queues `task` on the common lane; runs it on the calling thread when no worker can be started.
  void spawn(std::function<void()> task);

  // Blocks until every task given so far has returned.
  void wait_idle();

 private:
  struct Lane {
    std::deque<std::function<void()>> queue;
    std::size_t running = 0;
    bool ready = false;  // in ready_
  };
  using Lanes = std::map<std::string, Lane, std::less<>>;

  // Queues the task; hands it back when no worker exists and none can be started.
  std::function<void()> enqueue(std::string_view lane, std::function<void()> task);
  // How many of `lane`'s queued tasks could start now.
  std::size_t startable(const Lane& lane) const;
  // Starts workers while tasks could start and no worker is on its way to take them. Lock held.
  void add_workers();
  // A worker: takes the next task whose lane has room, lanes in turn, until none is left.
  void work();

  const std::size_t max_threads_;
  const std::size_t per_lane_;
  std::mutex mutex_;
  std::condition_variable idle_;
  Lanes lanes_;                        // lanes with tasks queued or running
  std::deque<Lanes::iterator> ready_;  // lanes with a task that could start, in turn order
  std::size_t startable_ = 0;          // the sum of startable() over every lane
  std::size_t workers_ = 0;            // threads alive
  std::size_t seeking_ = 0;            // of these, the ones about to look for a task
};

}  // namespace tabulo
