#pragma once
// Threads that run posted tasks, for the classes that spread their work over
// cores. The owner keeps its own order and back-pressure; the pool only runs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace celdo {

// Up to `threads` threads, each started by the post that finds one missing,
// so that work which never spreads never pays for a thread. Tasks run in the
// order posted, each on whichever thread is free.
class WorkerPool {
 public:
  // The owner sizes it from threadBudget(); at least one thread.
  explicit WorkerPool(unsigned threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Lets the running tasks end and joins; tasks not yet taken are dropped,
  // so a task must not count on running once the pool goes.
  ~WorkerPool();

  // Queues `task`. When no thread can be started and none runs, the task
  // runs here instead, so a posted task is never lost while the pool lives.
  void post(std::function<void()> task);
  // How many threads have been started.
  [[nodiscard]] std::size_t started() const;

 private:
  void run();

  const unsigned max_;
  mutable std::mutex m_;
  // Plain condition variable and flag: the stop-token wait of
  // condition_variable_any was seen to hang under Wine.
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // under m_
  bool stopping_ = false;                    // under m_
  std::vector<std::thread> threads_;         // grown by post only, under m_
};

}  // namespace celdo
