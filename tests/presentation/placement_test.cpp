/*
 * Checks how the slide and speaker windows are put on displays. apply_fullscreen puts one window
 * full screen at a point just inside a display, or takes it out of full screen.
 * place_presentation_windows refreshes the display choice and, once both pages are ready, runs a
 * fixed sequence of platform calls: leave full screen, drop decorations, full screen or hide,
 * show, hide home, focus. The first failing call stops the sequence. The fake app logs each
 * successful call as label:operation, and the tests compare those logs exactly. windows_in_place
 * reports whether a placed window has left its display; a window already full screen on its
 * display is skipped by a later placement.
 */
#include <gtest/gtest.h>

#include <functional>

#include "windows_fixture.hpp"

namespace vorla_presenter::testing {
namespace {

using Log = std::vector<std::string>;

// The log is cleared after the window is built, so the expected logs contain only the calls made
// by apply_fullscreen.
class ApplyFullscreenTest : public WindowsFixture {
 protected:
  ApplyFullscreenTest() {
    platform::WindowOptions options;
    options.label = "slides";
    target = app.build_window(options).value();
    app.clear_log();
  }
  // The one window every test in this fixture places.
  platform::WindowPtr target;
};

// The point is the display's left and top plus 1, computed in double: left 2147483647 gives
// 2147483648.0, which would not fit back into int32. A nullopt display leaves full screen, after
// which the window reports no full-screen point.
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

// Platform failures come back with the platform's own text. After the window has been destroyed,
// leaving full screen reports platform::kWindowGone rather than succeeding.
TEST_F(ApplyFullscreenTest, ReportsThePlatformsText) {
  app.fail("fullscreen", "slides", "no monitor there");
  app.fail("leave_fullscreen", "slides", "cannot leave");
  // A default DisplayInfo is enough here because the fullscreen call fails before its position
  // matters.
  EXPECT_EQ(apply_fullscreen(*target, DisplayInfo{}).error(), "no monitor there");
  EXPECT_EQ(apply_fullscreen(*target, std::nullopt).error(), "cannot leave");
  app.clear_failures();
  ASSERT_TRUE(target->destroy().has_value());
  EXPECT_EQ(apply_fullscreen(*target, std::nullopt).error(), platform::kWindowGone);
}

// Each test starts from an open presentation whose windows exist and whose two pages are both
// ready, with an empty log, so one call to place_presentation_windows performs a full placement.
class PlacementTest : public WindowsFixture {
 protected:
  PlacementTest() {
    open();
    build_presentation_windows();
    ready(true, true);
    app.clear_log();
  }

  // Sets both ready flags in one change, so a test can make placement wait for either page.
  void ready(bool presenter, bool slides) {
    change([&](ActivePresentation& p) {
      p.presenter_ready = presenter;
      p.slides_ready = slides;
    });
  }
};

// With two displays, both windows first leave full screen, slides before presenter. The speaker
// view then goes full screen at (1,1) and the slides at (1921,1). Home is hidden and the speaker
// view takes focus. The choice stored is slides on kRight and notes on kLeft.
TEST_F(PlacementTest, TwoDisplaysGetOneWindowEach) {
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                            "presenter:fullscreen(1,1)", "presenter:show", "slides:fullscreen(1921,1)", "slides:show",
                            "home:hide", "presenter:focus"}));
  EXPECT_EQ(state().slide_display, kRight);
  EXPECT_EQ(state().notes_display, kLeft);
  EXPECT_TRUE(state().shown);  // from now on a failed load no longer ends the talk
}

// With one display, the speaker view is hidden instead of being put full screen, the slides take
// that display at (1,1), focus goes to the slides and no notes display is stored.
TEST_F(PlacementTest, OneDisplayHidesThePresenter) {
  one_display();
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                            "presenter:hide", "slides:fullscreen(1,1)", "slides:show", "home:hide", "slides:focus"}));
  EXPECT_FALSE(state().notes_display.has_value());
}

// The slides are still taken out of full screen and shown, but they are never put full screen.
TEST_F(PlacementTest, WithFullScreenOffTheSlidesStayWindowed) {
  change([](ActivePresentation& p) { p.fullscreen = false; });
  one_display();
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                            "presenter:hide", "slides:show", "home:hide", "slides:focus"}));
  EXPECT_FALSE(window("slides")->fullscreen_point().has_value());
  EXPECT_TRUE(window("slides")->visible());
}

// Until both pages are ready, no window call is made, but the display choice and display list are
// still recomputed and stored; the reset slide display comes back as kRight. shown stays false, so
// nothing counts as shown yet.
TEST_F(PlacementTest, BeforeBothPagesAreReadyOnlyTheChoiceIsRefreshed) {
  // Every combination except both ready is tried in turn on the same fixture.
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

// The slide window is checked before the notes window, and a missing window fails before any
// platform call, so the log stays empty.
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

// Errors from choosing displays and reading the state are returned unchanged: no monitors, a
// failed primary-monitor query and a destroyed home window each produce their own text.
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

// Closing the presentation makes placement fail instead of acting on stale windows.
TEST_F(PlacementTest, NoPresentationOpen) {
  close_presentation(app);
  EXPECT_EQ(place_presentation_windows(app).error(), "No presentation is open");
}

// Failing each step in turn shows the order of the sequence. The log holds exactly the calls
// before the failing one, because a failed call is not logged, and the error is the platform's
// text.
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
    // Each case starts from windows not placed yet: one already in place would be left alone.
    for (const char* label : {"presenter", "slides"}) {
      // Leaving full screen and hiding both windows makes every step of the sequence run again, so
      // the expected prefix of all is reached.
      ASSERT_TRUE(window(label)->leave_fullscreen().has_value());
      ASSERT_TRUE(window(label)->hide().has_value());
    }
    app.clear_log();
    app.fail(c.op, c.label, "platform says no");
    EXPECT_EQ(place_presentation_windows(app).error(), "platform says no");
    // For example, done = 3 when presenter:fullscreen fails, so the log is the three entries up to
    // presenter:decorations(off).
    EXPECT_EQ(app.log(), Log(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.done)));
  }
}

// On a single display the hide call takes the place of fullscreen and show, and its failure also
// stops placement.
TEST_F(PlacementTest, HidingThePresenterCanFailToo) {
  one_display();
  app.fail("hide", "presenter", "cannot hide");
  EXPECT_EQ(place_presentation_windows(app).error(), "cannot hide");
}

// Failures to hide home or to focus are ignored, and since failed calls are not logged, the log
// still ends at slides:show. The focus failure is set with an empty label.
TEST_F(PlacementTest, HomeAndFocusNeverFailThePlacement) {
  app.fail("hide", "home", "cannot hide home");
  app.fail("focus", "", "cannot focus");
  EXPECT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log().back(), "slides:show");
  EXPECT_TRUE(window("presenter")->visible());
  EXPECT_TRUE(window("slides")->visible());
}

// Only the left display remains, so the slides move to it at (1,1) and the speaker view is hidden,
// as with any single display.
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

// Each case places both windows, disturbs them, then places again. Decorations, both show calls,
// hiding home and focus always run, but only a window out of place leaves full screen and
// re-enters it. A window counts as out of place when it has been moved to the other display, taken
// out of full screen or hidden, when its placement cannot be read, or when the chosen displays
// have swapped.
TEST_F(PlacementTest, AWindowFullScreenOnItsDisplayIsLeftAsItIs) {
  // What a second placement does, from both windows placed by a first one and then changed.
  const Log settled = {"presenter:decorations(off)", "presenter:show", "slides:show", "home:hide", "presenter:focus"};
  struct Case {
    const char* what;
    std::function<void()> change;
    Log log;
  };
  const Case cases[] = {
      {"both in place", [] {}, settled},
      {"the window manager put the slides on the speaker's monitor",
       [this] { window("slides")->moved_by_window_manager(1, 1); },
       {"slides:leave_fullscreen", "presenter:decorations(off)", "presenter:show", "slides:fullscreen(1921,1)",
        "slides:show", "home:hide", "presenter:focus"}},
      {"the speaker view out of full screen",
       [this] { ASSERT_TRUE(window("presenter")->leave_fullscreen().has_value()); },
       {"presenter:leave_fullscreen", "presenter:decorations(off)", "presenter:fullscreen(1,1)", "presenter:show",
        "slides:show", "home:hide", "presenter:focus"}},
      {"the slides hidden", [this] { ASSERT_TRUE(window("slides")->hide().has_value()); },
       {"slides:leave_fullscreen", "presenter:decorations(off)", "presenter:show", "slides:fullscreen(1921,1)",
        "slides:show", "home:hide", "presenter:focus"}},
      {"where the slides are cannot be told", [this] { app.fail("placement", "slides", "unknown"); },
       {"slides:leave_fullscreen", "presenter:decorations(off)", "presenter:show", "slides:fullscreen(1921,1)",
        "slides:show", "home:hide", "presenter:focus"}},
      {"the displays swapped",
       [this] {
         change([](ActivePresentation& p) {
           p.slide_display = kLeft;
           p.notes_display = kRight;
         });
       },
       {"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
        "presenter:fullscreen(1921,1)", "presenter:show", "slides:fullscreen(1,1)", "slides:show", "home:hide",
        "presenter:focus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The choice is reset before each case's first placement, so every case starts from slides on
    // the right and notes on the left.
    app.clear_failures();
    change([](ActivePresentation& p) {
      p.slide_display = kRight;
      p.notes_display = kLeft;
    });
    ASSERT_TRUE(place_presentation_windows(app).has_value());
    c.change();
    app.clear_log();
    ASSERT_TRUE(place_presentation_windows(app).has_value());
    EXPECT_EQ(app.log(), c.log);
    // Whatever case ran, the slides end full screen on the display the stored choice names.
    EXPECT_EQ(window("slides")->fullscreen_point(), state().slide_display == kRight ? std::make_pair(1921.0, 1.0)
                                                                                     : std::make_pair(1.0, 1.0));
  }
}

// Windowed slides always leave full screen, even on the right display. A speaker view to be hidden
// always leaves full screen first. Slides already full screen on their single display are not
// touched again.
TEST_F(PlacementTest, WindowedSlidesAndAHiddenSpeakerViewAreAlwaysPlacedAsBefore) {
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  // Full screen switched off: the slides leave it, although they were on their display.
  change([](ActivePresentation& p) { p.fullscreen = false; });
  app.clear_log();
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:decorations(off)", "presenter:show", "slides:show",
                            "home:hide", "presenter:focus"}));
  // One display: the speaker view is hidden; the slides, already full screen there, stay.
  change([](ActivePresentation& p) { p.fullscreen = true; });
  one_display();
  // Putting the slides full screen at (1,1) by hand makes them in place for the one remaining
  // display.
  ASSERT_TRUE(window("slides")->fullscreen_at(1, 1).has_value());
  app.clear_log();
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_EQ(app.log(), (Log{"presenter:leave_fullscreen", "presenter:decorations(off)", "presenter:hide",
                            "slides:show", "home:hide", "slides:focus"}));
}

// Only a window that should be full screen on a display is compared with it, and only once both
// pages are ready. Windowed slides may stand anywhere, a hidden speaker view is out of place only
// while a notes display is chosen, and a destroyed window never counts as out of place.
TEST_F(PlacementTest, WindowsInPlaceComparesEachFullScreenWindowWithItsDisplay) {
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  // The display list is copied once, so every later check compares against the displays of the
  // first placement.
  const auto displays = state().displays;
  const auto in_place = [&] { return windows_in_place(app, state(), displays); };
  EXPECT_TRUE(in_place());

  window("slides")->moved_by_window_manager(1, 1);
  EXPECT_FALSE(in_place());
  // Not ready yet: nothing is placed, so nothing is out of place.
  ready(true, false);
  EXPECT_TRUE(in_place());
  ready(true, true);
  // Windowed slides may stand anywhere.
  change([](ActivePresentation& p) { p.fullscreen = false; });
  EXPECT_TRUE(in_place());
  change([](ActivePresentation& p) { p.fullscreen = true; });
  window("slides")->moved_by_window_manager(1921, 1);
  EXPECT_TRUE(in_place());

  ASSERT_TRUE(window("presenter")->hide().has_value());
  EXPECT_FALSE(in_place());
  // Without a notes display the speaker view may be anywhere (the `presenter` action shows it).
  change([](ActivePresentation& p) { p.notes_display.reset(); });
  EXPECT_TRUE(in_place());
  // A window that is not there has nothing to put right.
  ASSERT_TRUE(window("slides")->destroy().has_value());
  EXPECT_TRUE(in_place());
}

}  // namespace
}  // namespace vorla_presenter::testing
