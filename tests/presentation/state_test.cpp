/*
 * Exercises the presentation state held in a Runtime that is registered with an in-memory FakeApp.
 * That state is the open-presentation record behind a poisonable lock, plus the free functions
 * that read, change, close and wait on it. The fixture opens a record by writing it straight
 * through the lock, and each test then drives the public operations and checks the results through
 * presentation_snapshot copies. The kOperations table lets several tests assert the same error
 * text from every operation at once: with no record, with an open record, and with a poisoned
 * lock. Later tests cover window teardown on close, polling for that teardown, and concurrent
 * callers.
 */
#include "presentation/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/fake/fake_app.hpp"

namespace vorla_presenter {
namespace {

using platform::fake::FakeApp;
using std::chrono::steady_clock;

// Each test gets a fresh FakeApp with an empty Runtime, so no record is open until open() is
// called.
class StateTest : public ::testing::Test {
 protected:
  StateTest() { app.states().manage(std::make_shared<Runtime>()); }

  // Replaces the whole record, so fullscreen and the ready flags go back to their defaults on
  // every call; the table test relies on this to start each case fresh.
  void open(std::optional<std::string> slide, std::optional<std::string> notes) {
    ActivePresentation presentation;
    presentation.session = "s-1";
    presentation.slide_display = std::move(slide);
    presentation.notes_display = std::move(notes);
    auto guard = app.state<Runtime>().lock();
    // ASSERT_TRUE in a void helper returns only from this helper, not from the calling test.
    ASSERT_TRUE(guard);
    guard->presentation() = std::move(presentation);
  }

  // If the record is missing, this fails the current test through EXPECT and returns a default
  // record, so the caller's later checks still run.
  ActivePresentation snapshot() {
    auto copy = presentation_snapshot(app);
    EXPECT_TRUE(copy) << copy.error();
    return copy ? *copy : ActivePresentation{};
  }

  // Throws while a guard from map_lock_error is alive, so the exception leaves the locked section
  // and the state is expected to be poisoned afterwards; the catch swallows it so only the
  // poisoned flag remains.
  void poison() {
    try {
      auto guard = map_lock_error(app.state<Runtime>().lock());
      ASSERT_TRUE(guard);
      throw std::runtime_error("fault inside the locked section");
    } catch (const std::runtime_error&) {
    }
  }

  void build(const std::string& label) {
    platform::WindowOptions options;
    options.label = label;
    ASSERT_TRUE(app.build_window(options));
  }

  FakeApp app;
};

// Every operation that needs the record, as the pages and the launch call it.
const std::vector<std::pair<const char*, std::function<std::string(platform::App&)>>> kOperations = {
    {"presentation_snapshot",
     [](platform::App& a) { auto r = presentation_snapshot(a); return r ? std::string() : r.error(); }},
    {"set_slide_display", [](platform::App& a) { auto r = set_slide_display(a, "A"); return r ? std::string() : r.error(); }},
    {"set_notes_display", [](platform::App& a) { auto r = set_notes_display(a, "A"); return r ? std::string() : r.error(); }},
    {"apply_display_choice",
     [](platform::App& a) { auto r = apply_display_choice(a, std::nullopt, std::nullopt); return r ? std::string() : r.error(); }},
    {"clear_fullscreen", [](platform::App& a) { auto r = clear_fullscreen(a); return r ? std::string() : r.error(); }},
    {"mark_window_ready", [](platform::App& a) { auto r = mark_window_ready(a, true); return r ? std::string() : r.error(); }},
};

// Walks the table three times: before open every operation reports kNoPresentation, with the
// record open each returns an empty string for success, and after close_presentation the record is
// gone again.
TEST_F(StateTest, EveryOperationNeedsAnOpenPresentation) {
  for (const auto& [name, operation] : kOperations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(operation(app), kNoPresentation);
  }
  open("A", "B");
  for (const auto& [name, operation] : kOperations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(operation(app), "");
  }
  close_presentation(app);
  for (const auto& [name, operation] : kOperations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(operation(app), kNoPresentation);
  }
}

// Each case opens the before pair and sets one side to id. Taking the id already on the other side
// swaps the two, so the other side gets the old value, which may be empty; e.g. slide A and notes
// B, then set slide B, gives slide B and notes A. A new id, or one already on both sides, only
// overwrites the chosen side.
TEST_F(StateTest, SettingOneSideSwapsWhenItTakesTheOtherSidesDisplay) {
  using Ids = std::pair<std::optional<std::string>, std::optional<std::string>>;
  struct Case {
    Ids before;
    bool slide_side;
    std::string id;
    Ids after;
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {{"A", "B"}, true, "B", {"B", "A"}},
      {{none, "B"}, true, "B", {"B", none}},
      {{"A", "B"}, true, "C", {"C", "B"}},
      {{"A", "B"}, false, "A", {"B", "A"}},
      {{"A", none}, false, "A", {none, "A"}},
      {{"A", "A"}, true, "A", {"A", "A"}},
      {{"A", "A"}, false, "A", {"A", "A"}},
      {{none, none}, false, "A", {none, "A"}},
  };
  for (const auto& c : cases) {
    // The trace names the side, the id and the starting pair, with "-" for an empty side.
    SCOPED_TRACE((c.slide_side ? "slide " : "notes ") + c.id + " from " + c.before.first.value_or("-") + "," +
                 c.before.second.value_or("-"));
    open(c.before.first, c.before.second);
    auto status = c.slide_side ? set_slide_display(app, c.id) : set_notes_display(app, c.id);
    ASSERT_TRUE(status) << status.error();
    auto after = snapshot();
    EXPECT_EQ(after.slide_display, c.after.first);
    EXPECT_EQ(after.notes_display, c.after.second);
  }
}

// Unlike the setters, apply_display_choice writes each given side as is, so both sides may end up
// equal; nullopt leaves a side untouched rather than clearing it.
TEST_F(StateTest, ApplyDisplayChoiceReplacesOnlyTheGivenSidesWithoutSwapping) {
  open("A", "B");
  ASSERT_TRUE(apply_display_choice(app, std::nullopt, "A"));
  EXPECT_EQ(snapshot().slide_display, "A");
  EXPECT_EQ(snapshot().notes_display, "A");

  ASSERT_TRUE(apply_display_choice(app, std::nullopt, std::nullopt));
  EXPECT_EQ(snapshot().slide_display, "A");
  EXPECT_EQ(snapshot().notes_display, "A");

  ASSERT_TRUE(apply_display_choice(app, "C", "D"));
  EXPECT_EQ(snapshot().slide_display, "C");
  EXPECT_EQ(snapshot().notes_display, "D");
}

// A new record starts fullscreen and not ready. mark_window_ready(true) sets presenter_ready and
// false sets slides_ready. Repeating either call or clear_fullscreen keeps the value and still
// succeeds, and nothing here turns a flag back.
TEST_F(StateTest, FlagsOnlyMoveOneWay) {
  open("A", "B");
  auto fresh = snapshot();
  EXPECT_TRUE(fresh.fullscreen);
  EXPECT_FALSE(fresh.presenter_ready);
  EXPECT_FALSE(fresh.slides_ready);

  ASSERT_TRUE(mark_window_ready(app, true));
  ASSERT_TRUE(mark_window_ready(app, true));
  EXPECT_TRUE(snapshot().presenter_ready);
  EXPECT_FALSE(snapshot().slides_ready);
  ASSERT_TRUE(mark_window_ready(app, false));
  EXPECT_TRUE(snapshot().slides_ready);
  EXPECT_TRUE(snapshot().presenter_ready);

  ASSERT_TRUE(clear_fullscreen(app));
  ASSERT_TRUE(clear_fullscreen(app));
  EXPECT_FALSE(snapshot().fullscreen);
}

// A snapshot must not share storage with the record: later changes to the record, and edits to the
// copy, including inside the displays vector, each stay on their own side.
TEST_F(StateTest, SnapshotsAreIndependentCopies) {
  open("A", "B");
  {
    auto guard = app.state<Runtime>().lock();
    // Writes a display straight into the record so that the copy of the vector can be checked
    // below.
    guard->presentation()->displays.push_back(DisplayInfo{"0:0:X", "X", 0, 0, 10, 10, 1.0, true});
  }
  auto before = snapshot();
  ASSERT_TRUE(set_slide_display(app, "B"));
  EXPECT_EQ(before.slide_display, "A");
  EXPECT_EQ(before.notes_display, "B");
  EXPECT_EQ(snapshot().slide_display, "B");
  EXPECT_EQ(snapshot().notes_display, "A");

  before.displays[0].id = "changed";
  before.notes_display.reset();
  EXPECT_EQ(snapshot().displays.at(0).id, "0:0:X");
  EXPECT_EQ(snapshot().notes_display, "A");
}

// Checks clone_presentation field by field, including the defaulted url, notes_display and
// slides_ready.
TEST_F(StateTest, ClonePresentationCopiesEveryField) {
  ActivePresentation original;
  original.session = "sess";
  original.displays = {DisplayInfo{"1:2:L", "L", 1, 2, 3, 4, 1.5, true}};
  original.slide_display = "1:2:L";
  original.fullscreen = false;
  original.presenter_ready = true;
  auto copy = clone_presentation(original);
  EXPECT_EQ(copy.url, original.url);
  EXPECT_EQ(copy.session, "sess");
  ASSERT_EQ(copy.displays.size(), 1u);
  EXPECT_EQ(copy.displays[0].id, "1:2:L");
  EXPECT_EQ(copy.displays[0].scale, 1.5);
  EXPECT_EQ(copy.slide_display, "1:2:L");
  EXPECT_FALSE(copy.notes_display.has_value());
  EXPECT_FALSE(copy.fullscreen);
  EXPECT_TRUE(copy.presenter_ready);
  EXPECT_FALSE(copy.slides_ready);
}

// close_presentation destroys slides, then presenter, directly, so listeners never see
// CloseRequested; the home window stays, no exit code is set, and the record is cleared.
TEST_F(StateTest, ClosePresentationDestroysTheWindowsWithoutACloseRequest) {
  build("home");
  build("presenter");
  build("slides");
  bool close_requested = false;
  for (const char* label : {"presenter", "slides"})
    ASSERT_TRUE(app.window(label)->add_event_listener([&close_requested](const platform::WindowEvent& event) {
      if (event.kind == platform::WindowEvent::Kind::CloseRequested) close_requested = true;
    }));
  open("A", "B");
  // Clearing the log drops the build entries, so only the destroys made by close are compared.
  app.clear_log();

  close_presentation(app);

  EXPECT_EQ(app.log(), (std::vector<std::string>{"slides:destroy", "presenter:destroy"}));
  EXPECT_EQ(app.window("slides"), nullptr);
  EXPECT_EQ(app.window("presenter"), nullptr);
  EXPECT_NE(app.window("home"), nullptr);
  EXPECT_FALSE(close_requested);
  EXPECT_FALSE(app.exit_code().has_value());
  EXPECT_EQ(presentation_snapshot(app).error(), kNoPresentation);
}

// Closing with nothing open does nothing. A destroy that fails on one window is not reported and
// does not stop the other window from being destroyed.
TEST_F(StateTest, ClosePresentationWithNothingOpenOrFailingDestroysReportsNothing) {
  close_presentation(app);
  EXPECT_TRUE(app.log().empty());

  build("slides");
  build("presenter");
  app.fail("destroy", "slides", "cannot destroy");
  app.clear_log();
  close_presentation(app);
  EXPECT_EQ(app.log(), (std::vector<std::string>{"presenter:destroy"}));
  EXPECT_NE(app.window("slides"), nullptr);
}

// Once poison() lets an exception escape a locked section, every operation returns
// kStateUnavailable instead of kNoPresentation, even though the record was open.
TEST_F(StateTest, AFaultInsideTheLockPoisonsTheStateForGood) {
  build("presenter");
  build("slides");
  open("A", "B");
  EXPECT_FALSE(app.state<Runtime>().poisoned());

  poison();

  EXPECT_TRUE(app.state<Runtime>().poisoned());
  for (const auto& [name, operation] : kOperations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(operation(app), kStateUnavailable);
  }
  // map_lock_error turns the failed lock into the same kStateUnavailable text the operations
  // report.
  EXPECT_EQ(map_lock_error(app.state<Runtime>().lock()).error(), kStateUnavailable);

  // Closing still removes the windows, and the state stays unusable afterwards.
  close_presentation(app);
  EXPECT_EQ(app.window("slides"), nullptr);
  EXPECT_EQ(app.window("presenter"), nullptr);
  for (const auto& [name, operation] : kOperations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(operation(app), kStateUnavailable);
  }
}

// Poisoning needs an exception to leave a locked section; one caught while the guard is still held
// leaves the state usable.
TEST_F(StateTest, ExceptionsThatDoNotLeaveTheLockedSectionDoNotPoison) {
  open("A", "B");
  {
    auto guard = app.state<Runtime>().lock();
    ASSERT_TRUE(guard);
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(app.state<Runtime>().poisoned());

  // A section that starts and ends normally while another exception is already unwinding (as in a
  // destructor) is not a fault of its own.
  struct TouchesStateOnUnwind {
    platform::App& app;
    // clear_fullscreen runs during stack unwinding here. Its lock starts and ends normally, so it
    // neither poisons nor fails, and the final check shows the flag change sticks.
    ~TouchesStateOnUnwind() { (void)clear_fullscreen(app); }
  };
  try {
    TouchesStateOnUnwind touch{app};
    throw std::runtime_error("outside any locked section");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(app.state<Runtime>().poisoned());
  EXPECT_FALSE(snapshot().fullscreen);
}

// Success stays success, and a failure's text is passed on unchanged as the error.
TEST_F(StateTest, MapFrameworkErrorPassesTheTextOn) {
  EXPECT_TRUE(map_framework_error(Status{}));
  EXPECT_EQ(map_framework_error(std::unexpected(std::string("window not found: `x`"))).error(), "window not found: `x`");
}

// The clock is read inside run_blocking so that only wait_for_previous_presentation is measured.
TEST_F(StateTest, WaitSucceedsAtOnceWhenTheWindowsAreGone) {
  build("home");
  steady_clock::duration elapsed{};
  auto status = app.run_blocking([this, &elapsed] {
    const auto start = steady_clock::now();
    auto outcome = wait_for_previous_presentation(app);
    elapsed = steady_clock::now() - start;
    return outcome;
  });
  EXPECT_TRUE(status) << status.error();
  // No look failed, so there was no 20 ms sleep.
  EXPECT_LT(elapsed, std::chrono::milliseconds(20));
}

// With destroys deferred, the presenter window outlives close_presentation, so every look finds
// it. The 2 to 6 second bound matches a hundred looks with a 20 ms sleep between them, plus slack.
TEST_F(StateTest, WaitGivesUpAfterAHundredLooks) {
  build("presenter");
  app.defer_destroys(true);
  close_presentation(app);
  ASSERT_NE(app.window("presenter"), nullptr);

  const auto start = steady_clock::now();
  auto status = app.run_blocking([this] { return wait_for_previous_presentation(app); });
  const auto elapsed = steady_clock::now() - start;
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kStillClosing);
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
}

// A second thread plays the event loop and runs the deferred destroys after 100 ms. The wait must
// notice within its polling and succeed well before it would give up.
TEST_F(StateTest, WaitSucceedsOnceTheEventLoopHasDestroyedTheWindows) {
  build("slides");
  build("presenter");
  app.defer_destroys(true);
  close_presentation(app);
  std::thread event_loop([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    app.run_deferred_destroys();
  });
  const auto start = steady_clock::now();
  auto status = app.run_blocking([this] { return wait_for_previous_presentation(app); });
  const auto elapsed = steady_clock::now() - start;
  event_loop.join();
  EXPECT_TRUE(status) << status.error();
  EXPECT_GE(elapsed, std::chrono::milliseconds(100));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

// Written for ThreadSanitizer: readers and writers from several threads, and the swap rule keeps
// the two ids apart whatever the interleaving.
TEST_F(StateTest, ConcurrentSnapshotsAndChangesKeepTheRecordConsistent) {
  open("A", "B");
  std::atomic<bool> equal_seen = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &equal_seen] {
      const std::string ids[] = {"A", "B", "C"};
      for (int i = 0; i < 500; ++i) {
        // Each thread cycles through A, B and C from its own offset; even threads set the slide
        // side and odd ones the notes side, so both sides compete for the same ids.
        const auto& id = ids[static_cast<std::size_t>(i + t) % 3];
        (void)(t % 2 == 0 ? set_slide_display(app, id) : set_notes_display(app, id));
        (void)mark_window_ready(app, i % 2 == 0);
        auto copy = presentation_snapshot(app);
        // A snapshot with both sides equal would show the swap rule broken under some
        // interleaving.
        if (copy && copy->slide_display == copy->notes_display) equal_seen = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(equal_seen);
  EXPECT_FALSE(app.state<Runtime>().poisoned());
  auto last = snapshot();
  // Every thread calls mark_window_ready with both true and false, and the flags only move one
  // way, so both ready flags end set.
  EXPECT_TRUE(last.presenter_ready && last.slides_ready);
}

}  // namespace
}  // namespace vorla_presenter
