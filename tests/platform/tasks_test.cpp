#include "platform/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vorla_presenter::platform {
namespace {

using namespace std::chrono_literals;

TEST(FairGate, AdmitsWaitersInArrivalOrder) {
  // Declared before the runtime, whose end waits for its threads: a task may still be unlocking
  // the gate or the mutex when the test has seen its result.
  FairGate gate;
  std::mutex order_mutex;
  std::vector<int> order;
  TaskRuntime runtime(2);
  auto first = std::make_unique<FairGate::Guard>(gate.lock());
  std::vector<std::future<void>> done;
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    runtime.spawn_blocking([&, i, p] {
      {
        auto guard = gate.lock();
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      // Told only once the gate is left, so the count checked below no longer includes this task.
      p->set_value();
    });
    // Let each waiter take its ticket before the next one arrives.
    while (gate.queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::sleep_for(1ms);
  }
  first.reset();
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(gate.queued(), 0U);
}

TEST(TaskRuntime, BlockedLaunchesDoNotStarveWorkers) {
  // Fifty blocking tasks wait at a held gate; a thousand short tasks must still run.
  // Everything the tasks touch outlives the runtime (see above).
  FairGate gate;
  std::atomic<int> admitted{0};
  std::atomic<int> served{0};
  std::promise<void> all;
  TaskRuntime runtime(2);
  auto held = std::make_unique<FairGate::Guard>(gate.lock());
  for (int i = 0; i < 50; ++i)
    runtime.spawn_blocking([&] {
      auto guard = gate.lock();
      ++admitted;
    });
  for (int i = 0; i < 1000; ++i)
    runtime.spawn([&] {
      if (++served == 1000) all.set_value();
    });
  ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(admitted.load(), 0);
  held.reset();
  for (int i = 0; i < 1000 && admitted.load() < 50; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(admitted.load(), 50);
}

TEST(TaskRuntime, RunBlockingReturnsResultOrPanicText) {
  TaskRuntime runtime(1);
  EXPECT_TRUE(runtime.run_blocking([] { return Status{}; }).has_value());
  auto failed = runtime.run_blocking([]() -> Status { return std::unexpected(std::string("nope")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "nope");
  auto panicked = runtime.run_blocking([]() -> Status { throw 1; });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error(), "task panicked");
}

}  // namespace
}  // namespace vorla_presenter::platform

namespace vorla_presenter::platform {
namespace {

TEST(Strand, RunsItsTasksOneAtATimeInPostingOrder) {
  TaskRuntime runtime(4);
  Strand strand([&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); });
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> done;
  constexpr int kTasks = 500;
  for (int i = 0; i < kTasks; ++i)
    strand.post([&, i] {
      if (++inside > 1) overlapped = true;
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --inside;
      if (i == kTasks - 1) done.set_value();
    });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(overlapped.load());
  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
}

TEST(Strand, AThrowingTaskDoesNotStopTheLane) {
  TaskRuntime runtime(2);
  Strand strand([&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); });
  std::promise<void> after;
  strand.post([] { throw 1; });
  strand.post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vorla_presenter::platform
