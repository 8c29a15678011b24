// The pool: every task posted runs, on no more threads than it may start, and
// it goes only once the task running has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/worker_pool.h"

namespace {

TEST(WorkerPool, RunsEveryTaskOnNoMoreThreadsThanItMayStart) {
  constexpr int kTasks = 200;
  celdo::WorkerPool pool(3);
  EXPECT_EQ(pool.started(), 0u);  // nothing is started before there is work
  std::mutex m;
  std::condition_variable cv;
  std::set<std::thread::id> ran;
  int count = 0;
  for (int i = 0; i < kTasks; ++i)
    pool.post([&] {
      const std::lock_guard lock(m);
      ran.insert(std::this_thread::get_id());
      if (++count == kTasks) cv.notify_one();
    });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return count == kTasks; });
  EXPECT_LE(pool.started(), 3u);
  EXPECT_LE(ran.size(), 3u);
  EXPECT_FALSE(ran.contains(std::this_thread::get_id()));
}

TEST(WorkerPool, ZeroThreadsMeansOne) {
  celdo::WorkerPool pool(0);
  std::atomic<bool> ran = false;
  pool.post([&] { ran = true; });
  while (!ran) std::this_thread::yield();
  EXPECT_EQ(pool.started(), 1u);
}

TEST(WorkerPool, GoingWaitsForTheTaskRunning) {
  std::atomic<bool> running = false;
  std::atomic<bool> finished = false;
  {
    celdo::WorkerPool pool(1);
    pool.post([&] {
      running = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
    while (!running) std::this_thread::yield();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
