// The one way onto the GTK thread, on a GLib context of its own (no display needed): posted work
// runs there in posting order, none is left waiting in the queue while the loop sleeps (only work
// that finds the queue empty wakes the loop), and held work waits for its release.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gtk/main_loop.hpp"

namespace {

using vorla_presenter::platform::gtk::MainLoop;
using namespace std::chrono_literals;

// A thread of its own stands in for the GTK thread and runs the context until the test ends.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
      g_main_context_push_thread_default(context_);
      loop_ = std::make_unique<MainLoop>(context_);
      started.set_value();
      while (!stopping_.load()) g_main_context_iteration(context_, TRUE);
      loop_->close();
      g_main_context_pop_thread_default(context_);
    });
    ready.wait();
  }

  void TearDown() override {
    stopping_.store(true);
    g_main_context_wakeup(context_);
    thread_.join();
    loop_.reset();
    g_main_context_unref(context_);
  }

  // Runs `fn` on the loop's thread outside the queue (hold and release belong to that thread).
  void on_loop_thread(std::function<void()> fn) {
    struct Call {
      std::function<void()> fn;
      std::promise<void> done;
    };
    auto* call = new Call{std::move(fn), {}};
    auto finished = call->done.get_future();
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->fn();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
  }

  // Counts work that ran; waits for a count with a time limit (a stranded queue never gets there).
  void ran() {
    std::lock_guard lock(mutex_);
    ++ran_;
    cv_.notify_all();
  }
  bool wait_until_ran(int count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return ran_ >= count; });
  }
  int ran_count() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

  GMainContext* context_ = nullptr;
  std::unique_ptr<MainLoop> loop_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  int ran_ = 0;
};

TEST_F(MainLoopTest, BurstsFromSeveralThreadsRunOnTheLoopThreadInPostingOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  // Touched on the loop's thread only.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(loop_->post([&, t, i] {
          if (!loop_->on_main_thread()) off_thread.fetch_add(1);
          seen[static_cast<std::size_t>(t)].push_back(i);
          ran();
        }));
        if (i % 700 == 0) std::this_thread::sleep_for(1ms);  // let the loop catch up and sleep now and then
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(wait_until_ran(kThreads * kEach)) << ran_count() << " of " << kThreads * kEach << " ran";
  EXPECT_EQ(off_thread.load(), 0);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  }
}

TEST_F(MainLoopTest, WorkPostedWhileTheLoopSleepsRunsPromptly) {
  // One post at a time, and two at once (the second finds the queue busy and does not wake the
  // loop itself), each after the loop has gone back to sleep.
  int expected = 0;
  for (int round = 0; round < 100; ++round) {
    std::this_thread::sleep_for(2ms);
    const int posts = round % 2 == 0 ? 1 : 2;
    for (int i = 0; i < posts; ++i) ASSERT_TRUE(loop_->post([this] { ran(); }));
    expected += posts;
    ASSERT_TRUE(wait_until_ran(expected, 2s)) << "round " << round << ": " << ran_count() << " of " << expected;
  }
}

TEST_F(MainLoopTest, WorkThatPostsMoreWorkRunsToTheEnd) {
  constexpr int kChain = 2000;
  std::function<void(int)> link = [&](int left) {
    ran();
    if (left > 1) loop_->post([&link, left] { link(left - 1); });
  };
  ASSERT_TRUE(loop_->post([&] { link(kChain); }));
  ASSERT_TRUE(wait_until_ran(kChain)) << ran_count() << " of " << kChain;
}

TEST_F(MainLoopTest, HeldWorkWaitsForTheRelease) {
  on_loop_thread([this] { loop_->hold(); });
  ASSERT_TRUE(loop_->post([this] { ran(); }));
  ASSERT_TRUE(loop_->post([this] { ran(); }));
  EXPECT_FALSE(wait_until_ran(1, 100ms));
  on_loop_thread([this] { loop_->release(); });
  EXPECT_TRUE(wait_until_ran(2));
}

TEST_F(MainLoopTest, AQuestionFromAnotherThreadIsAnsweredOnTheLoopThread) {
  auto answer = loop_->ask<bool>([this] { return loop_->on_main_thread(); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
}

}  // namespace
