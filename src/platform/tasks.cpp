/*
 * Implements the pools, the strand and the gate declared in tasks.hpp. Worker threads are made in
 * the constructor and joined in the destructor. Blocking threads are made on demand, detached, and
 * leave after ten idle seconds; the `threads` count lets the destructor wait for them. A strand
 * hands one drain loop to its spawn function each time it goes from idle to running. FairGate
 * admits callers in ticket order.
 */
#include "platform/tasks.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "platform/debug_log.hpp"

namespace vorla_presenter::platform {

TaskRuntime::TaskRuntime(unsigned workers) {
  // hardware_concurrency may report 0, which still gives 4 workers.
  if (workers == 0) workers = std::max(4U, std::thread::hardware_concurrency());
  worker_threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) worker_threads_.emplace_back([this] { worker_loop(); });
  workers_.threads = workers;
}

TaskRuntime::~TaskRuntime() {
  // The flag is set under each queue's own lock, so a waiter checking its predicate cannot miss
  // it.
  for (Queue* q : {&workers_, &blocking_}) {
    std::lock_guard lock(q->mutex);
    q->stopping = true;
    q->cv.notify_all();
  }
  for (auto& t : worker_threads_) t.join();
  // Blocking threads are detached; wait until the last one has left the queue.
  std::unique_lock lock(blocking_.mutex);
  // blocking_loop notifies this condition variable as each thread leaves.
  blocking_.cv.wait(lock, [this] { return blocking_.threads == 0; });
}

namespace {

void run_guarded(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    // A task that throws has already failed its caller; nothing may escape a thread.
    debug_log_exception("task");
  }
}

}  // namespace

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(workers_.mutex);
  workers_.tasks.push_back(std::move(task));
  workers_.cv.notify_one();
}

void TaskRuntime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(workers_.mutex);
      workers_.cv.wait(lock, [this] { return workers_.stopping || !workers_.tasks.empty(); });
      // Returns only once stopping and empty, so tasks queued before destruction still run.
      if (workers_.tasks.empty()) return;
      task = std::move(workers_.tasks.front());
      workers_.tasks.pop_front();
    }
    run_guarded(task);
  }
}

void TaskRuntime::spawn_blocking(std::function<void()> task) {
  std::lock_guard lock(blocking_.mutex);
  blocking_.tasks.push_back(std::move(task));
  // Taking the idle mark here means a second spawn right after sees none left and starts its own
  // thread, instead of two tasks waiting on one idle thread.
  if (blocking_.idle > 0) {
    --blocking_.idle;  // reserve the idle thread for this task
    blocking_.cv.notify_one();
    return;
  }
  // Counted under the lock before the thread starts, so the destructor's wait cannot miss it.
  ++blocking_.threads;
  std::thread([this] { blocking_loop(); }).detach();
}

void TaskRuntime::blocking_loop() {
  using namespace std::chrono_literals;
  std::unique_lock lock(blocking_.mutex);
  for (;;) {
    if (!blocking_.tasks.empty()) {
      auto task = std::move(blocking_.tasks.front());
      blocking_.tasks.pop_front();
      lock.unlock();
      run_guarded(task);
      // Destroys the task's captures before the lock is taken again.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (blocking_.stopping) break;
    ++blocking_.idle;
    // Returns false only on timeout with nothing queued and no stop.
    bool woken = blocking_.cv.wait_for(lock, 10s, [this] { return blocking_.stopping || !blocking_.tasks.empty(); });
    if (!woken) {
      --blocking_.idle;
      break;  // idle long enough: let the thread go
    }
    if (blocking_.tasks.empty()) {
      --blocking_.idle;  // woken for stopping
      break;
    }
    // The spawner already took our idle mark when it queued the task.
  }
  --blocking_.threads;
  blocking_.cv.notify_all();
}

Status TaskRuntime::run_blocking(std::function<Status()> fn) {
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  // std::function needs a copyable callable, so the move-only promise is held through a shared
  // pointer.
  spawn_blocking([fn = std::move(fn), done]() mutable {
    try {
      done->set_value(fn());
    } catch (...) {
      debug_log_exception("blocking task");
      done->set_value(std::unexpected(std::string("task panicked")));
    }
  });
  // Blocks the calling thread until the blocking thread sets the value.
  return result.get();
}

Strand::Strand(Spawn spawn) : spawn_(std::move(spawn)), state_(std::make_shared<State>()) {}

void Strand::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    // A drain already running will reach this task, so only the post that sets `running` spawns.
    if (state_->running) return;
    state_->running = true;
  }
  // The drain holds the state by shared pointer, so it can outlive the Strand.
  spawn_([state = state_] { drain(state); });
}

void Strand::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state->mutex);
      if (state->tasks.empty()) {
        state->running = false;
        return;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    run_guarded(task);
  }
}

FairGate::Guard FairGate::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // With tickets 0, 1, 2 taken, ticket 0 runs; unlock raises `serving_` to 1 and wakes all, but
  // only ticket 1 passes.
  cv_.wait(lock, [&] { return serving_ == ticket; });
  return Guard(this);
}

void FairGate::unlock() {
  std::lock_guard lock(mutex_);
  ++serving_;
  cv_.notify_all();
}

std::uint64_t FairGate::queued() const {
  std::lock_guard lock(mutex_);
  // For example, next ticket 3 and serving 1 gives 2: one holder and one waiter.
  return next_ticket_ - serving_;
}

}  // namespace vorla_presenter::platform
