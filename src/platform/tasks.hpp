#pragma once
// The task runtime shared by both platform implementations: a fixed pool of worker threads for
// short tasks, and threads that come and go for blocking work, so a blocked launch never holds a
// worker that a page request needs. Also the fair gate that serialises launches.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace vorla_presenter::platform {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned workers = 0);  // 0: max(4, hardware threads)
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Runs `fn` on a blocking thread and waits. A throwing `fn` gives the text "task panicked".
  Status run_blocking(std::function<Status()> fn);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    unsigned idle = 0;
    unsigned threads = 0;
  };
  void worker_loop();
  void blocking_loop();

  Queue workers_;
  Queue blocking_;
  std::vector<std::thread> worker_threads_;
};

// Runs the tasks posted to it one at a time, in posting order, on threads that `spawn` provides.
// An idle strand starts its first task with one spawn, so it adds no hop of its own.
class Strand {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  explicit Strand(Spawn spawn);
  void post(std::function<void()> task);

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool running = false;
  };
  static void drain(const std::shared_ptr<State>& state);
  Spawn spawn_;
  std::shared_ptr<State> state_;
};

// A first come, first served lock with one permit. `lock` blocks the calling thread (callers run
// on blocking threads) until every earlier caller has unlocked.
class FairGate {
 public:
  class Guard {
   public:
    explicit Guard(FairGate* gate) : gate_(gate) {}
    Guard(Guard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (gate_) gate_->unlock();
    }

   private:
    FairGate* gate_;
  };

  [[nodiscard]] Guard lock();
  // How many callers hold or wait for the gate (for tests and diagnostics).
  std::uint64_t queued() const;

 private:
  void unlock();
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace vorla_presenter::platform
