// The task runner: bounded threads, lanes that a flood cannot take over, lanes in turn, every task run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "util/tasks.h"

namespace tabulo {
namespace {

using namespace std::chrono_literals;

// Counts the tasks running at once, overall and in the flooded lane.
struct Peaks {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void enter() {
    const int n = ++now;
    int seen = peak.load();
    while (n > seen && !peak.compare_exchange_weak(seen, n)) {
    }
  }
  void leave() { --now; }
};

TEST(TaskRunner, AFloodOfBlockedTasksInOneLaneLeavesRoomForTheOthers) {
  TaskRunner runner(/*max_threads=*/4, /*per_lane=*/2);
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  Peaks all, busy;
  std::atomic<int> done{0};
  constexpr int kFlood = 20000;
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_TRUE(runner.submit("busy", [&] {
      all.enter();
      busy.enter();
      open.wait();
      busy.leave();
      all.leave();
      ++done;
    }));
  }
  // Other lanes still get a thread while the flood waits; the last of them lets the flood go.
  std::promise<void> others_ran;
  std::atomic<int> others{0};
  for (const char* lane : {"a", "b", "c"}) {
    ASSERT_TRUE(runner.submit(lane, [&] {
      all.enter();
      if (++others == 3) others_ran.set_value();
      all.leave();
    }));
  }
  ASSERT_EQ(others_ran.get_future().wait_for(60s), std::future_status::ready) << "a flooded lane starved the others";
  EXPECT_EQ(done.load(), 0);
  gate.set_value();
  runner.wait_idle();
  EXPECT_EQ(done.load(), kFlood);
  EXPECT_LE(busy.peak.load(), 2);
  EXPECT_LE(all.peak.load(), 4);
}

// Lanes take turns: a lane with many tasks queued does not run them all before a later lane's first.
TEST(TaskRunner, LanesTakeTurnsAndEachKeepsItsOrder) {
  TaskRunner runner(/*max_threads=*/1, /*per_lane=*/1);
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  std::mutex mutex;
  std::vector<std::string> order;
  auto task = [&](std::string name, bool hold) {
    return [&, name, hold] {
      if (hold) open.wait();
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  };
  ASSERT_TRUE(runner.submit("a", task("a1", true)));
  for (const char* name : {"a2", "a3"}) ASSERT_TRUE(runner.submit("a", task(name, false)));
  for (const char* name : {"b1", "b2"}) ASSERT_TRUE(runner.submit("b", task(name, false)));
  gate.set_value();
  runner.wait_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3"}));
}

TEST(TaskRunner, SpawnedTasksAllRunAndAThrowingTaskEndsQuietly) {
  std::atomic<int> ran{0};
  {
    TaskRunner runner;
    for (int i = 0; i < 500; ++i) {
      runner.spawn([&, i] {
        ++ran;
        if (i % 7 == 0) throw std::runtime_error("ignored");
      });
    }
    runner.wait_idle();
    EXPECT_EQ(ran.load(), 500);
    runner.spawn([&] { ++ran; });
  }  // the destructor waits for the last one
  EXPECT_EQ(ran.load(), 501);
}

}  // namespace
}  // namespace tabulo
