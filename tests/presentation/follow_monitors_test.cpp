#include "presentation/follow_monitors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "windows_fixture.hpp"

namespace vorla_presenter::testing {
namespace {

using Log = std::vector<std::string>;

std::size_t count(const Log& log, const std::string& entry) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}

// A talk on screen (slides on the right monitor, speaker view on the left) whose program follows
// the monitors.
class FollowMonitorsTest : public WindowsFixture {
 protected:
  FollowMonitorsTest() {
    open();
    build_presentation_windows();
    change([](ActivePresentation& p) {
      p.presenter_ready = true;
      p.slides_ready = true;
    });
    EXPECT_TRUE(place_presentation_windows(app).has_value());
    follow_monitors(app);
    app.clear_log();
  }

  void projector_off() {
    app.change_monitors({monitor("Left", 0, 0)}, 0);
    // The window manager puts the full-screen slides on the monitor that is left.
    window("slides")->moved_by_window_manager(1, 1);
  }
  void projector_on() { app.change_monitors({monitor("Left", 0, 0), monitor("Right", 1920, 0)}, 0); }

  void settle() { ASSERT_TRUE(app.wait_idle()); }

  void expect_talk_placed() {
    EXPECT_EQ(window("slides")->fullscreen_point(), std::make_pair(1921.0, 1.0));
    EXPECT_TRUE(window("slides")->visible());
    EXPECT_EQ(window("presenter")->fullscreen_point(), std::make_pair(1.0, 1.0));
    EXPECT_TRUE(window("presenter")->visible());
    EXPECT_EQ(state().slide_display, kRight);
    EXPECT_EQ(state().notes_display, kLeft);
    EXPECT_FALSE(state().kept_choice.has_value());
  }
};

TEST_F(FollowMonitorsTest, AProjectorOffAndOnPutsTheSlidesBackWithoutAPageAsking) {
  projector_off();
  projector_on();
  settle();
  expect_talk_placed();
  // Both changes were followed once, on the layout they ended in: the speaker view was never
  // hidden for a single display in between.
  const auto log = app.log();
  EXPECT_EQ(count(log, "presenter:hide"), 0u);
  EXPECT_EQ(count(log, "slides:fullscreen(1921,1)"), 1u);
  EXPECT_EQ(count(log, "presenter:leave_fullscreen"), 0u) << "the speaker view stayed where it was";
}

TEST_F(FollowMonitorsTest, AStormOfSwitchesEndsWithTheTalkPlaced) {
  // Ten off/on switches in about a second, with one pause long enough for a round to run against
  // the projector being off.
  for (int i = 0; i < 10; ++i) {
    projector_off();
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 4 ? 2 * kMonitorsSettle.count() : 40));
    projector_on();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  settle();
  expect_talk_placed();
  // The last round placed the talk on both monitors.
  const auto log = app.log();
  const auto last_hide = std::find(log.rbegin(), log.rend(), "presenter:hide");
  const auto last_placed = std::find(log.rbegin(), log.rend(), "slides:fullscreen(1921,1)");
  ASSERT_NE(last_placed, log.rend());
  EXPECT_LT(last_placed - log.rbegin(), last_hide - log.rbegin());
}

TEST_F(FollowMonitorsTest, WhileTheProjectorIsOffTheSlidesFillTheLaptopAndTheChoiceWaits) {
  projector_off();
  settle();
  EXPECT_EQ(window("slides")->fullscreen_point(), std::make_pair(1.0, 1.0));
  EXPECT_FALSE(window("presenter")->visible());
  EXPECT_EQ(state().slide_display, kLeft);
  ASSERT_TRUE(state().kept_choice.has_value());
  EXPECT_EQ(state().kept_choice->slide, kRight);

  projector_on();
  settle();
  expect_talk_placed();
}

TEST_F(FollowMonitorsTest, AModeChangeAloneLeavesTheWindowsWhereTheyAre) {
  auto smaller = monitor("Right", 1920, 0);
  smaller.width = 1280;
  smaller.height = 720;
  app.change_monitors({monitor("Left", 0, 0), smaller}, 0);
  settle();
  for (const auto& entry : app.log()) EXPECT_EQ(entry.find("fullscreen"), std::string::npos) << entry;
  EXPECT_EQ(state().displays.at(1).width, 1280u);
  expect_talk_placed();
}

TEST_F(FollowMonitorsTest, AWindowTheWindowManagerMovesAfterTheRoundIsPutBack) {
  projector_on();  // a change that needs nothing
  std::this_thread::sleep_for(kMonitorsSettle + std::chrono::milliseconds(100));
  window("slides")->moved_by_window_manager(1, 1);
  settle();
  expect_talk_placed();
}

TEST_F(FollowMonitorsTest, WithoutAPresentationAChangeDoesNothing) {
  close_presentation(app);
  app.clear_log();
  app.change_monitors({monitor("Left", 0, 0)}, 0);
  settle();
  EXPECT_TRUE(app.log().empty());
}

}  // namespace
}  // namespace vorla_presenter::testing
