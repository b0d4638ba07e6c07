#include <gtest/gtest.h>

#include "windows_fixture.hpp"

namespace vorla_presenter::testing {
namespace {

using Log = std::vector<std::string>;

class ApplyFullscreenTest : public WindowsFixture {
 protected:
  ApplyFullscreenTest() {
    platform::WindowOptions options;
    options.label = "slides";
    target = app.build_window(options).value();
    app.clear_log();
  }
  platform::WindowPtr target;
};

TEST_F(ApplyFullscreenTest, UsesAPointJustInsideTheDisplay) {
  struct Case {
    std::int32_t left, top;
    std::pair<double, double> point;
  };
  const Case cases[] = {{0, 0, {1.0, 1.0}},
                        {1920, 0, {1921.0, 1.0}},
                        {-1920, -1080, {-1919.0, -1079.0}},
                        {2147483647, -2147483648, {2147483648.0, -2147483647.0}}};
  for (const auto& c : cases) {
    DisplayInfo display;
    display.left = c.left;
    display.top = c.top;
    ASSERT_TRUE(apply_fullscreen(*target, display).has_value());
    EXPECT_EQ(window("slides")->fullscreen_point(), c.point);
  }
  ASSERT_TRUE(apply_fullscreen(*target, std::nullopt).has_value());
  EXPECT_FALSE(window("slides")->fullscreen_point().has_value());
  // Leaving full screen when not in it is fine.
  EXPECT_TRUE(apply_fullscreen(*target, std::nullopt).has_value());
}

TEST_F(ApplyFullscreenTest, ReportsTheFrameworksText) {
  app.fail("fullscreen", "slides", "no monitor there");
  app.fail("leave_fullscreen", "slides", "cannot leave");
  EXPECT_EQ(apply_fullscreen(*target, DisplayInfo{}).error(), "no monitor there");
  EXPECT_EQ(apply_fullscreen(*target, std::nullopt).error(), "cannot leave");
  app.clear_failures();
  ASSERT_TRUE(target->destroy().has_value());
  EXPECT_EQ(apply_fullscreen(*target, std::nullopt).error(), platform::kWindowGone);
}

class PlacementTest : public WindowsFixture {
 protected:
  PlacementTest() {
    open();
    for (const char* label : {"presenter", "slides"}) {
      platform::WindowOptions options;
      options.label = label;
      options.visible = false;
      EXPECT_TRUE(app.build_window(options).has_value());
    }
    ready(true, true);
    app.clear_log();
  }

  void ready(bool presenter, bool slides) {
    change([&](ActivePresentation& p) {
      p.presenter_ready = presenter;
      p.slides_ready = slides;
    });
  }
};

TEST_F(PlacementTest, TwoDisplaysGetOneWindowEach) {
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                            "presenter:fullscreen(1,1)", "presenter:show", "slides:fullscreen(1921,1)", "slides:show",
                            "home:hide", "presenter:focus"}));
  EXPECT_EQ(state().slide_display, kRight);
  EXPECT_EQ(state().notes_display, kLeft);
  EXPECT_TRUE(state().shown);  // from now on a failed load no longer ends the talk
}

TEST_F(PlacementTest, OneDisplayHidesThePresenter) {
  one_display();
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                            "presenter:hide", "slides:fullscreen(1,1)", "slides:show", "home:hide", "slides:focus"}));
  EXPECT_FALSE(state().notes_display.has_value());
}

TEST_F(PlacementTest, WithFullScreenOffTheSlidesStayWindowed) {
  change([](ActivePresentation& p) { p.fullscreen = false; });
  one_display();
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                            "presenter:hide", "slides:show", "home:hide", "slides:focus"}));
  EXPECT_FALSE(window("slides")->fullscreen_point().has_value());
  EXPECT_TRUE(window("slides")->visible());
}

TEST_F(PlacementTest, BeforeBothPagesAreReadyOnlyTheChoiceIsRefreshed) {
  for (auto [presenter, slides] : {std::pair{false, false}, {true, false}, {false, true}}) {
    ready(presenter, slides);
    change([](ActivePresentation& p) { p.slide_display.reset(); });
    ASSERT_TRUE(place_presentation_windows(app).has_value());
    EXPECT_TRUE(app.log().empty());
    EXPECT_EQ(state().slide_display, kRight);  // stored by the refresh all the same
    EXPECT_EQ(state().displays.size(), 2u);
    EXPECT_FALSE(state().shown);
  }
}

TEST_F(PlacementTest, MissingWindowsAreReportedSlidesFirst) {
  ASSERT_TRUE(window("presenter")->destroy().has_value());
  ASSERT_TRUE(window("slides")->destroy().has_value());
  EXPECT_EQ(place_presentation_windows(app).error(), "Slide window is unavailable");
  platform::WindowOptions options;
  options.label = "slides";
  ASSERT_TRUE(app.build_window(options).has_value());
  app.clear_log();
  EXPECT_EQ(place_presentation_windows(app).error(), "Notes window is unavailable");
  EXPECT_TRUE(app.log().empty());
}

TEST_F(PlacementTest, ChoiceAndStateErrorsPassThrough) {
  app.set_monitors({}, std::nullopt);
  EXPECT_EQ(place_presentation_windows(app).error(), "No display is connected");
  two_displays();
  app.fail("primary_monitor", "home", "no primary answer");
  EXPECT_EQ(place_presentation_windows(app).error(), "no primary answer");
  app.clear_failures();
  ASSERT_TRUE(window("home")->destroy().has_value());
  EXPECT_EQ(place_presentation_windows(app).error(), "Presenter is closing");
}

TEST_F(PlacementTest, NoPresentationOpen) {
  close_presentation(app);
  EXPECT_EQ(place_presentation_windows(app).error(), "No presentation is open");
}

TEST_F(PlacementTest, AFailedStepStopsWhereItIs) {
  const Log all = {"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                   "presenter:fullscreen(1,1)", "presenter:show", "slides:fullscreen(1921,1)", "slides:show"};
  struct Case {
    const char* op;
    const char* label;
    std::size_t done;  // log entries before the failing one
  };
  const Case cases[] = {{"leave_fullscreen", "slides", 0}, {"leave_fullscreen", "presenter", 1},
                        {"decorations", "presenter", 2},   {"fullscreen", "presenter", 3},
                        {"show", "presenter", 4},          {"fullscreen", "slides", 5},
                        {"show", "slides", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ":" + c.op);
    app.clear_failures();
    app.clear_log();
    app.fail(c.op, c.label, "framework says no");
    EXPECT_EQ(place_presentation_windows(app).error(), "framework says no");
    EXPECT_EQ(app.log(), Log(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.done)));
  }
}

TEST_F(PlacementTest, HidingThePresenterCanFailToo) {
  one_display();
  app.fail("hide", "presenter", "cannot hide");
  EXPECT_EQ(place_presentation_windows(app).error(), "cannot hide");
}

TEST_F(PlacementTest, HomeAndFocusNeverFailThePlacement) {
  app.fail("hide", "home", "cannot hide home");
  app.fail("focus", "", "cannot focus");
  EXPECT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log().back(), "slides:show");
  EXPECT_TRUE(window("presenter")->visible());
  EXPECT_TRUE(window("slides")->visible());
}

TEST_F(PlacementTest, ADisconnectedNotesDisplayFollowsTheChoiceRules) {
  // Notes were on the right, slides on the left; the right display goes.
  change([](ActivePresentation& p) {
    p.slide_display = kLeft;
    p.notes_display = kRight;
  });
  one_display();
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(window("slides")->fullscreen_point(), std::make_pair(1.0, 1.0));
  EXPECT_FALSE(window("presenter")->visible());
}

}  // namespace
}  // namespace vorla_presenter::testing
