/*
 * Tests for listing displays and choosing them. list_displays turns the platform's monitors, as
 * seen through the hidden "home" window, into DisplayInfo entries whose id is "left:top:name".
 * refresh_display_choice lists those displays, resolves the open presentation's slide and notes
 * ids against the list, and stores the result under the Runtime lock. Each fixture test starts
 * with a managed Runtime and a hidden home window, and open() seeds the stored ids before a
 * refresh. The remaining tests pin down presenter_choice, the set_* requests, the JSON sent to the
 * page, and the list helpers for comparing, finding and copying.
 */
#include "presentation/displays.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "platform/fake/fake_app.hpp"

namespace vorla_presenter {
namespace {

using platform::Monitor;
using platform::fake::FakeApp;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The defaults give a 1920x1080 monitor at scale 1, so most cases vary only the name and position,
// which are the parts an id is built from.
Monitor monitor(std::optional<std::string> name, std::int32_t x, std::int32_t y, std::uint32_t w = 1920,
                std::uint32_t h = 1080, double scale = 1.0) {
  return Monitor{std::move(name), x, y, w, h, scale};
}

// The id also serves as the label, so two entries built here differ only in the fields a test sets
// on purpose.
DisplayInfo display(std::string id, std::int32_t left = 0, std::int32_t top = 0, bool primary = false,
                    double scale = 1.0) {
  return DisplayInfo{id, id, left, top, 1920, 1080, scale, primary};
}

std::vector<std::string> ids(const std::vector<DisplayInfo>& displays) {
  std::vector<std::string> out;
  for (const auto& d : displays) out.push_back(d.id);
  return out;
}

class DisplaysTest : public ::testing::Test {
 protected:
  DisplaysTest() {
    // Runtime must be managed before anything locks it, because open() and every refresh go
    // through this state.
    app.states().manage(std::make_shared<Runtime>());
    platform::WindowOptions home;
    home.label = "home";
    home.visible = false;
    // Home is built hidden, and listing asks only this window, so destroying it later is how the
    // tests reach kPresenterClosing.
    EXPECT_TRUE(app.build_window(home));
  }

  void open(std::optional<std::string> slide, std::optional<std::string> notes) {
    ActivePresentation presentation;
    presentation.slide_display = std::move(slide);
    presentation.notes_display = std::move(notes);
    // The lock answers empty once the state is poisoned, so this asserts before writing.
    auto guard = app.state<Runtime>().lock();
    ASSERT_TRUE(guard);
    guard->presentation() = std::move(presentation);
  }

  FakeApp app;
};

TEST_F(DisplaysTest, ListingNamesAndNumbersEveryMonitor) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary;
    std::vector<std::string> ids;
    std::vector<bool> primaries;
  };
  // An unnamed monitor becomes "Display N", where N is its 1-based place, so the second is
  // "Display 2". An empty name is kept as it is, and a name with colons stays whole after
  // "left:top:". A monitor counts as primary when its position matches the primary's, so both
  // monitors at 0,0 are primary. When no primary is reported, none is.
  const std::vector<Case> cases = {
      {"one unnamed at the origin", {monitor(std::nullopt, 0, 0)}, 0, {"0:0:Display 1"}, {true}},
      {"only the second unnamed",
       {monitor("DP-1", 0, 0), monitor(std::nullopt, 1920, 0), monitor("HDMI-1", 3840, 0)},
       2,
       {"0:0:DP-1", "1920:0:Display 2", "3840:0:HDMI-1"},
       {false, false, true}},
      {"empty name stays empty", {monitor("", 10, 20)}, 0, {"10:20:"}, {true}},
      {"left of the primary", {monitor(std::nullopt, 0, 0), monitor(std::nullopt, -1920, -200)}, 0,
       {"0:0:Display 1", "-1920:-200:Display 2"}, {true, false}},
      {"no primary reported", {monitor("A", 0, 0), monitor("B", 1920, 0)}, std::nullopt, {"0:0:A", "1920:0:B"},
       {false, false}},
      {"a name with colons is kept whole", {monitor("a:b", 1, 2)}, std::nullopt, {"1:2:a:b"}, {false}},
      {"primary found by position only",
       {monitor("big", 0, 0, 3840, 2160), monitor("mirror", 0, 0, 1280, 720)}, 0, {"0:0:big", "0:0:mirror"},
       {true, true}},
      {"no monitors", {}, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // set_monitors replaces both the list and the primary index, so no row leaks into the next.
    app.set_monitors(c.monitors, c.primary);
    auto displays = list_displays(app);
    ASSERT_TRUE(displays) << displays.error();
    EXPECT_EQ(ids(*displays), c.ids);
    std::vector<bool> primaries;
    for (const auto& d : *displays) primaries.push_back(d.is_primary);
    EXPECT_EQ(primaries, c.primaries);
  }
}

TEST_F(DisplaysTest, ListingCopiesGeometryAndLabel) {
  // A negative left and a fractional scale pass through unchanged, and an unnamed monitor's label
  // equals the name part of its id.
  app.set_monitors({monitor(std::nullopt, -2880, 0, 2880, 1620, 1.5)}, 0);
  auto displays = list_displays(app);
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 1u);
  const auto& d = displays->front();
  EXPECT_EQ(d.label, "Display 1");
  EXPECT_EQ(d.left, -2880);
  EXPECT_EQ(d.top, 0);
  EXPECT_EQ(d.width, 2880u);
  EXPECT_EQ(d.height, 1620u);
  EXPECT_EQ(d.scale, 1.5);
}

TEST_F(DisplaysTest, ListingAsksOnlyTheHomeWindowAndPassesPlatformErrorsOn) {
  app.set_monitors({monitor("A", 0, 0)}, 0);
  // The other windows fail any monitor query, so a successful listing shows that only home was
  // asked.
  for (const char* label : {"presenter", "slides"}) {
    platform::WindowOptions options;
    options.label = label;
    ASSERT_TRUE(app.build_window(options));
    app.fail("monitors", label, "must not be asked");
    app.fail("primary_monitor", label, "must not be asked");
  }
  EXPECT_TRUE(list_displays(app));

  // The platform's error text is returned word for word, whichever of the two queries fails.
  app.fail("primary_monitor", "home", "primary monitor query failed");
  EXPECT_EQ(list_displays(app).error(), "primary monitor query failed");
  app.clear_failures();
  app.fail("monitors", "home", "monitor list failed");
  EXPECT_EQ(list_displays(app).error(), "monitor list failed");
  app.clear_failures();

  ASSERT_TRUE(app.window("home")->destroy());
  // Without a home window there is nothing to ask, so listing reports that the presenter is
  // closing.
  EXPECT_EQ(list_displays(app).error(), kPresenterClosing);
}

TEST_F(DisplaysTest, RefreshResolvesTheChoiceAgainstConnectedDisplays) {
  using Ids = std::optional<std::string>;
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary;
    Ids stored_slide, stored_notes;
    Ids slide, notes;
  };
  const Monitor a = monitor("A", 0, 0), b = monitor("B", 1920, 0), c = monitor("C", 3840, 0);
  const Ids none;
  // With nothing stored, the slides go to a non-primary display and the notes to the primary. For
  // example, {A,B,C} with primary B gives slide A and notes B, while {A,B} with no primary gives
  // slide B and notes A. A connected stored id is kept. If both stored ids are equal, the notes
  // move: B,B with primary C becomes B,A. With a single display the slide takes it, whatever was
  // stored, and the notes become empty.
  const std::vector<Case> cases = {
      {"one display, any ids", {a}, 0, "1920:0:B", "0:0:A", "0:0:A", none},
      {"one display, nothing stored", {a}, std::nullopt, none, none, "0:0:A", none},
      {"neither stored, primary second", {a, b, c}, 1, none, none, "0:0:A", "1920:0:B"},
      {"neither stored, primary first", {a, b}, 0, none, none, "1920:0:B", "0:0:A"},
      {"neither stored, no primary", {a, b}, std::nullopt, none, none, "1920:0:B", "0:0:A"},
      {"both stored and different", {a, b, c}, 0, "3840:0:C", "1920:0:B", "3840:0:C", "1920:0:B"},
      {"both stored and equal", {a, b, c}, 2, "1920:0:B", "1920:0:B", "1920:0:B", "0:0:A"},
      {"stored slide disconnected", {a, b, c}, 2, "9:9:Z", "0:0:A", "1920:0:B", "0:0:A"},
      {"stored slide disconnected, notes default", {a, b}, 1, "9:9:Z", none, "0:0:A", "1920:0:B"},
      {"stored notes disconnected", {a, b, c}, 1, "3840:0:C", "9:9:Z", "3840:0:C", "1920:0:B"},
      {"stored notes disconnected, primary is the slide display", {a, b, c}, 2, "3840:0:C", "9:9:Z", "3840:0:C",
       "0:0:A"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    app.set_monitors(row.monitors, row.primary);
    open(row.stored_slide, row.stored_notes);
    auto displays = refresh_display_choice(app);
    ASSERT_TRUE(displays) << displays.error();
    EXPECT_EQ(displays->size(), row.monitors.size());
    auto stored = presentation_snapshot(app);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->slide_display, row.slide);
    EXPECT_EQ(stored->notes_display, row.notes);
    // The stored display list must equal the returned one, so a later comparison sees no change.
    EXPECT_FALSE(display_lists_differ(stored->displays, *displays));
  }
}

TEST_F(DisplaysTest, RefreshWithTwoDisplaysSharingAnIdUsesTheFirst) {
  // Both monitors share position and name, and so share the id "0:0:same".
  app.set_monitors({monitor("same", 0, 0, 1920, 1080), monitor("same", 0, 0, 1280, 720)}, std::nullopt);
  open(std::nullopt, std::nullopt);
  // Two monitors but one id: the slide takes that id, the notes stay empty, and a lookup returns
  // the first monitor, the 1920-wide one.
  auto displays = refresh_display_choice(app);
  ASSERT_TRUE(displays);
  auto stored = presentation_snapshot(app);
  EXPECT_EQ(stored->slide_display, "0:0:same");
  EXPECT_FALSE(stored->notes_display.has_value());
  auto found = take_display_by_id(std::move(*displays), std::string("0:0:same"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->width, 1920u);
}

TEST_F(DisplaysTest, RefreshFailuresStoreNothing) {
  app.set_monitors({monitor("A", 0, 0), monitor("B", 1920, 0)}, 0);
  // Without an open presentation the refresh fails before anything is stored.
  EXPECT_EQ(refresh_display_choice(app).error(), kNoPresentation);

  open("stale-slide", "stale-notes");
  app.set_monitors({}, std::nullopt);
  // An empty monitor list fails with kNoDisplay and leaves the stored ids as they were. The stored
  // display list stays empty.
  EXPECT_EQ(refresh_display_choice(app).error(), kNoDisplay);
  EXPECT_EQ(presentation_snapshot(app)->slide_display, "stale-slide");
  EXPECT_TRUE(presentation_snapshot(app)->displays.empty());

  app.fail("monitors", "home", "no monitors today");
  EXPECT_EQ(refresh_display_choice(app).error(), "no monitors today");
  EXPECT_EQ(presentation_snapshot(app)->notes_display, "stale-notes");
  app.clear_failures();

  // Poisoned: the listing still runs first, then the state refuses.
  app.set_monitors({monitor("A", 0, 0)}, 0);
  // An exception thrown while the guard is held leaves the Runtime state poisoned, and refresh
  // reports that as kStateUnavailable.
  try {
    auto guard = app.state<Runtime>().lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(refresh_display_choice(app).error(), kStateUnavailable);
  // Once home is gone the listing fails first, so kPresenterClosing wins over the poisoned state.
  ASSERT_TRUE(app.window("home")->destroy());
  EXPECT_EQ(refresh_display_choice(app).error(), kPresenterClosing);
}

TEST_F(DisplaysTest, ASingleDisplayForcesTheIdsButNeverReplacesThePresentersChoice) {
  using Ids = std::optional<std::string>;
  const Monitor a = monitor("A", 0, 0), b = monitor("B", 1920, 0), c = monitor("C", 3840, 0);
  const Ids none;
  // Each row refreshes on the displays connected at that moment, one presentation throughout.
  struct Step {
    const char* name;
    std::vector<Monitor> monitors;
    Ids slide, notes;              // the stored ids afterwards
    Ids chosen_slide, chosen_notes;  // the presenter's choice afterwards
  };
  struct Case {
    const char* name;
    Ids stored_slide, stored_notes;
    std::vector<Step> steps;
  };
  // Take stored B/A on {A,B}. Unplugging B forces slide A with no notes, while presenter_choice
  // still answers B/A, and plugging B back restores B/A. A choice resolved on two or more displays
  // becomes the presenter's. In the last row, "C out" resolves to A/B, and A/B survives when C
  // returns.
  const std::vector<Case> cases = {
      {"projector unplugged and plugged back mid-talk",
       "1920:0:B", "0:0:A",
       {{"two displays", {a, b}, "1920:0:B", "0:0:A", "1920:0:B", "0:0:A"},
        {"projector out", {a}, "0:0:A", none, "1920:0:B", "0:0:A"},
        {"still alone", {a}, "0:0:A", none, "1920:0:B", "0:0:A"},
        {"projector back", {a, b}, "1920:0:B", "0:0:A", "1920:0:B", "0:0:A"}}},
      {"rehearsed alone, then the projector",
       none, none,
       {{"laptop alone", {a}, "0:0:A", none, none, none},
        {"projector plugged", {a, b}, "1920:0:B", "0:0:A", "1920:0:B", "0:0:A"}}},
      {"the laptop alone with a choice from an earlier talk",
       "0:0:A", "1920:0:B",
       {{"laptop alone", {a}, "0:0:A", none, "0:0:A", "1920:0:B"},
        {"projector plugged", {a, b}, "0:0:A", "1920:0:B", "0:0:A", "1920:0:B"}}},
      {"a choice resolved on two of three displays is a choice",
       "3840:0:C", "1920:0:B",
       {{"C out", {a, b}, "0:0:A", "1920:0:B", "0:0:A", "1920:0:B"},
        {"B out too", {a}, "0:0:A", none, "0:0:A", "1920:0:B"},
        {"all back", {a, b, c}, "0:0:A", "1920:0:B", "0:0:A", "1920:0:B"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    open(row.stored_slide, row.stored_notes);
    for (const auto& step : row.steps) {
      SCOPED_TRACE(step.name);
      // The primary is always the first monitor connected at that step.
      app.set_monitors(step.monitors, 0);
      ASSERT_TRUE(refresh_display_choice(app));
      auto stored = presentation_snapshot(app);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->slide_display, step.slide);
      EXPECT_EQ(stored->notes_display, step.notes);
      // presenter_choice is the choice that was kept, which need not match the stored ids while a
      // single display forces them.
      EXPECT_EQ(presenter_choice(*stored), (DisplayChoice{step.chosen_slide, step.chosen_notes}));
    }
  }
}

TEST_F(DisplaysTest, AChoiceMadeOnASingleDisplayIsNotThePresenters) {
  const Monitor a = monitor("A", 0, 0), b = monitor("B", 1920, 0);
  open("1920:0:B", "0:0:A");
  app.set_monitors({a}, 0);
  ASSERT_TRUE(refresh_display_choice(app));
  // The page asks for the only display: the slides are there already, the choice stays.
  ASSERT_TRUE(set_slide_display(app, "0:0:A", false));
  ASSERT_TRUE(apply_display_choice(app, "0:0:A", "0:0:A", false));
  ASSERT_TRUE(refresh_display_choice(app));
  EXPECT_EQ(presenter_choice(*presentation_snapshot(app)), (DisplayChoice{"1920:0:B", "0:0:A"}));

  // With two displays back a choice replaces it, starting from the presenter's (swap rule).
  app.set_monitors({a, b}, 0);
  // The presenter's choice is slide B and notes A, so moving the notes to B swaps the slide to A.
  // kept_choice is cleared because a real two-display choice now exists.
  ASSERT_TRUE(set_notes_display(app, "1920:0:B", true));
  auto stored = presentation_snapshot(app);
  EXPECT_EQ(stored->slide_display, "0:0:A");
  EXPECT_EQ(stored->notes_display, "1920:0:B");
  EXPECT_FALSE(stored->kept_choice.has_value());
}

// A `displays` poll beside a `display` request: the poll's refresh must never write back the
// choice it saw before the request changed it. The interleaving is left to the threads, so the
// test runs until the request side has checked many times.
TEST_F(DisplaysTest, ARefreshNeverUndoesAChoiceMadeWhileItRan) {
  app.set_monitors({monitor("A", 0, 0), monitor("B", 1920, 0)}, 0);
  open("1920:0:B", "0:0:A");
  // The flag is atomic because the poll thread reads it while this thread sets it.
  std::atomic<bool> stop = false;
  std::thread poll([&] {
    while (!stop.load()) (void)refresh_display_choice(app);
  });
  int undone = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The loop stops after 200000 rounds or three seconds, so a run where the race never shows still
  // ends. It also stops at the first undone choice.
  for (int i = 0; i < 200000 && undone == 0 && std::chrono::steady_clock::now() < until; ++i) {
    const std::string wanted = i % 2 ? "0:0:A" : "1920:0:B";
    ASSERT_TRUE(set_slide_display(app, wanted, true));
    // Reading right after the request shows any refresh that started earlier and then wrote back
    // its older ids.
    if (presentation_snapshot(app)->slide_display != wanted) ++undone;
  }
  stop = true;
  poll.join();
  EXPECT_EQ(undone, 0) << "a refresh wrote back a choice older than the request's";
}

TEST(ScreensJson, KeysInByteOrderAndNullForNonFiniteScales) {
  std::vector<DisplayInfo> displays = {
      DisplayInfo{"-1920:0:Display 1", "Display 1", -1920, 0, 1920, 1080, 1.25, false},
      DisplayInfo{"0:0:\"q\"", "\"q\"", 0, 0, 3840, 2160, 2.0, true},
      DisplayInfo{"nan", "n", 0, -5, 1, 1, kNaN, false},
      DisplayInfo{"inf", "i", 0, 0, 1, 1, -kInf, false},
  };
  // Keys come out sorted in byte order and quotes in the id and label are escaped. A scale of 2.0
  // keeps its fraction, and NaN and -inf scales become null.
  EXPECT_EQ(screens_to_json(displays).dump(),
            R"([{"height":1080,"id":"-1920:0:Display 1","isPrimary":false,"label":"Display 1","left":-1920,)"
            R"("scale":1.25,"top":0,"width":1920},)"
            R"({"height":2160,"id":"0:0:\"q\"","isPrimary":true,"label":"\"q\"","left":0,"scale":2.0,"top":0,)"
            R"("width":3840},)"
            R"({"height":1,"id":"nan","isPrimary":false,"label":"n","left":0,"scale":null,"top":-5,"width":1},)"
            R"({"height":1,"id":"inf","isPrimary":false,"label":"i","left":0,"scale":null,"top":0,"width":1}])");
  // An empty list gives an empty JSON array.
  EXPECT_EQ(screens_to_json({}).dump(), "[]");
}

TEST(DisplayLists, DifferInAnyFieldOrLength) {
  const DisplayInfo base{"0:0:A", "A", 0, 0, 1920, 1080, 1.0, true};
  struct Case {
    const char* name;
    std::function<void(DisplayInfo&)> change;
  };
  const std::vector<Case> changes = {
      {"id", [](DisplayInfo& d) { d.id = "0:0:B"; }},
      // A whole string moved in: g++ 12 raises a false -Wrestrict on assigning a short literal here.
      {"label", [](DisplayInfo& d) { d.label = std::string("B"); }},
      {"left", [](DisplayInfo& d) { d.left = 1; }},
      {"top", [](DisplayInfo& d) { d.top = -1; }},
      {"width", [](DisplayInfo& d) { d.width = 1921; }},
      {"height", [](DisplayInfo& d) { d.height = 1079; }},
      {"scale", [](DisplayInfo& d) { d.scale = 1.0000001; }},
      {"is_primary", [](DisplayInfo& d) { d.is_primary = false; }},
  };
  // Two entries, so that changing index 1 checks comparison past the first element.
  const std::vector<DisplayInfo> list = {display("0:0:Z"), base};
  EXPECT_FALSE(display_lists_differ(list, list));
  EXPECT_FALSE(display_lists_differ({}, {}));
  // A difference in length alone is enough.
  EXPECT_TRUE(display_lists_differ(list, {display("0:0:Z")}));
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    auto other = list;
    c.change(other[1]);
    // Both argument orders are checked, so the comparison must not depend on which list comes
    // first.
    EXPECT_TRUE(display_lists_differ(list, other));
    EXPECT_TRUE(display_lists_differ(other, list));
  }

  // Scales are compared with ==, so NaN differs even from itself and a list holding it always
  // reads as changed. Infinity equals itself.
  auto nan = list;
  nan[0].scale = kNaN;
  EXPECT_TRUE(display_lists_differ(nan, nan));
  auto inf = list;
  inf[0].scale = kInf;
  EXPECT_FALSE(display_lists_differ(inf, inf));
}

TEST(DisplayLists, LookupsTakeTheFirstExactId) {
  // The id "0:0:A" appears at lefts 0 and 2, so the left value shows which entry a lookup
  // returned.
  std::vector<DisplayInfo> list = {display("0:0:A", 0), display("1:0:B", 1), display("0:0:A", 2)};
  // Matching is exact: case and a trailing space both count.
  EXPECT_TRUE(display_list_has_id(list, "1:0:B"));
  EXPECT_FALSE(display_list_has_id(list, "1:0:b"));
  EXPECT_FALSE(display_list_has_id(list, "1:0:B "));
  EXPECT_FALSE(display_list_has_id({}, "1:0:B"));

  // The clone is a deep copy, so changing it leaves the source unchanged.
  auto copy = clone_display_list(list);
  copy[0].id = "changed";
  EXPECT_EQ(list[0].id, "0:0:A");

  // take_display_by_id consumes its list, and the first match wins. An unknown id or std::nullopt
  // gives nothing.
  EXPECT_EQ(take_display_by_id(clone_display_list(list), std::string("0:0:A"))->left, 0);
  EXPECT_EQ(take_display_by_id(clone_display_list(list), std::string("1:0:B"))->left, 1);
  EXPECT_FALSE(take_display_by_id(clone_display_list(list), std::string("9:9:Z")));
  EXPECT_FALSE(take_display_by_id(clone_display_list(list), std::nullopt));
}

}  // namespace
}  // namespace vorla_presenter
