/*
 * Posts put tasks in one queue and add a thread until the limit is reached; each thread loops in
 * run(), taking the oldest task. One mutex guards the queue, the thread list and the stop flag,
 * and is not held while a task runs.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace celdo {

WorkerPool::WorkerPool(unsigned threads) : max_(std::max(threads, 1u)) {}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(m_);
    stopping_ = true;
    threads = std::move(threads_);
  }
  wake_.notify_all();
  // Joined without the lock, which run() must take again before it can see the flag and return.
  for (auto& t : threads) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::unique_lock lock(m_);
    tasks_.push_back(std::move(task));
    if (threads_.size() < max_) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        // Out of threads: the ones running take the task; with none, this one does.
        if (threads_.empty()) {
          // The lock has been held since the push, so the last task is still this one.
          std::function<void()> here = std::move(tasks_.back());
          tasks_.pop_back();
          // Unlocked first, so that the task may itself call post().
          lock.unlock();
          here();
          return;
        }
      }
    }
  }
  wake_.notify_one();
}

std::size_t WorkerPool::started() const {
  const std::lock_guard lock(m_);
  return threads_.size();
}

void WorkerPool::run() {
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    // Checked before the queue, so waiting tasks are not started once stopping.
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace celdo
