#include "launcher/entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/http_client.hpp"
#include "launcher/launch.hpp"
#include "launcher/presentation_link.hpp"
#include "platform/fake/fake_app.hpp"
#include "presentation/state.hpp"
#include "presentation/handlers.hpp"
#include "presentation/windows.hpp"

namespace vorla_presenter {
namespace {

using platform::fake::FakeApp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Links that fail validation: the launch ends at once with a fixed message, which is what the
// entry points then show.
constexpr const char* kWrongPath = "https://vorla.app/projects/p/other";
constexpr const char* kNoAddress = "vorla-present://open";

std::string refusal(std::string_view link) {
  auto outcome = validate_presentation_link(link);
  EXPECT_FALSE(outcome) << link;
  return outcome ? std::string() : outcome.error();
}

std::string script_for(std::string_view link) { return show_error_script(refusal(link)); }

platform::AppConfig entry_config() {
  platform::AppConfig config;
  config.identifier = "app.vorla.presenter";
  config.url_schemes = {"vorla-present"};
  return config;
}

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() : app(entry_config()) {
    app.states().manage(std::make_shared<Runtime>());
    app.states().manage(std::make_shared<LaunchGate>());
    app.states().manage(std::make_shared<HttpClientFactory>());
  }

  std::shared_ptr<platform::fake::FakeWindow> build(const std::string& label) {
    platform::WindowOptions options;
    options.label = label;
    options.visible = false;
    auto window = app.build_window(options);
    EXPECT_TRUE(window);
    app.clear_log();
    return app.window(label);
  }

  // Runs `action`, waits for the launch tasks it started, and hands back standard error.
  template <class Action>
  std::string stderr_of(Action action) {
    ::testing::internal::CaptureStderr();
    action();
    EXPECT_TRUE(app.wait_idle());
    return ::testing::internal::GetCapturedStderr();
  }

  // Stores a talk as a launch does and builds its presenter window with the program's handlers.
  std::shared_ptr<platform::fake::FakeWindow> open_talk() {
    record.url = url::Url::parse(kTalk).value();
    record.session = "S1";
    {
      auto guard = app.state<Runtime>().lock();
      EXPECT_TRUE(guard);
      guard->presentation() = clone_presentation(record);
    }
    EXPECT_TRUE(build_presentation_window(app, kPresenterLabel, record));
    app.clear_log();
    return app.window(kPresenterLabel);
  }

  // Started with no link, then a talk launched: the home window hidden as a launch leaves it, the
  // talk's presenter window built.
  struct Started {
    std::shared_ptr<platform::fake::FakeWindow> home;
    std::shared_ptr<platform::fake::FakeWindow> presenter;
  };
  Started start_and_open_talk() {
    auto home = build("home");
    std::vector<std::string> args{"vorla-presenter"};
    EXPECT_TRUE(setup_app(app, args));
    EXPECT_TRUE(home->hide());
    return {home, open_talk()};
  }

  static constexpr const char* kTalk = "https://vorla.app/projects/p/present?session=S1";
  FakeApp app;
  ActivePresentation record;
};

// ---- argument scan ----

struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> link;
};

class ArgumentScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ArgumentScanTest, FindsTheFirstArgumentWithALinkPrefix) {
  EXPECT_EQ(find_launch_link(GetParam().args), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentScanTest,
    ::testing::Values(
        ScanCase{"NoArguments", {}, std::nullopt}, ScanCase{"ProgramOnly", {"vorla-presenter"}, std::nullopt},
        ScanCase{"ProgramPathIsNeverTheLink", {"https://x/prog"}, std::nullopt},
        ScanCase{"OptionBeforeAddress", {"p", "--flag", "https://h/projects/a/present"}, "https://h/projects/a/present"},
        ScanCase{"FirstOfTwoLinks", {"p", "http://localhost/a", "https://h/b"}, "http://localhost/a"},
        ScanCase{"SchemeLink", {"p", "vorla-present://open?url=x"}, "vorla-present://open?url=x"},
        ScanCase{"CapitalScheme", {"p", "HTTPS://h/projects/a/present"}, std::nullopt},
        ScanCase{"CapitalAppScheme", {"p", "Vorla-Present://open"}, std::nullopt},
        ScanCase{"AppSchemeWithoutSlashes", {"p", "vorla-present:open?url=x"}, std::nullopt},
        ScanCase{"ExactlyThePrefix", {"p", "http://"}, "http://"},
        ScanCase{"ShorterThanThePrefix", {"p", "https:/"}, std::nullopt},
        ScanCase{"LeadingBlankIsNotTrimmed", {"p", " https://h/a"}, std::nullopt},
        ScanCase{"InvalidTextIsSkipped", {"p", std::string("\xff\xfe\x80"), "https://h/a"}, "https://h/a"},
        ScanCase{"TakenWhole", {"p", "https://h/a b\tc"}, "https://h/a b\tc"}),
    [](const auto& test) { return std::string(test.param.name); });

struct RecordedCase {
  const char* name;
  std::vector<std::string> recorded;
  std::optional<std::string> link;
};

class RecordedLinkTest : public EntryTest, public ::testing::WithParamInterface<RecordedCase> {};

TEST_P(RecordedLinkTest, ArgumentsFirstThenTheFirstRecordedLinkNormalised) {
  app.set_start_links(GetParam().recorded);
  std::vector<std::string> args{"vorla-presenter", "--verbose"};
  EXPECT_EQ(start_up_link(app, args), GetParam().link);

  // A link on the command line wins over the recorded one.
  args.emplace_back("https://h/projects/a/present");
  EXPECT_EQ(start_up_link(app, args), "https://h/projects/a/present");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedLinkTest,
    ::testing::Values(RecordedCase{"None", {}, std::nullopt},
                      RecordedCase{"UpperCaseScheme", {"VORLA-PRESENT://Open?url=x"}, "vorla-present://Open?url=x"},
                      RecordedCase{"FirstOfTwo", {"vorla-present://a", "vorla-present://b"}, "vorla-present://a"},
                      RecordedCase{"Unparsable", {"not a url"}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(EntryTest, AFailingUrlSchemeFacilityCountsAsNoLink) {
  app.set_start_links({"vorla-present://open"});
  app.fail("start_links", "", "facility down");
  std::vector<std::string> args{"vorla-presenter"};
  EXPECT_EQ(start_up_link(app, args), std::nullopt);
}

// ---- setup_app ----

TEST_F(EntryTest, SetupWithoutLinkRegistersTheSchemeThenShowsAndFocusesHome) {
  auto home = build("home");
  std::vector<std::string> args{"vorla-presenter"};
  std::string err = stderr_of([&] { ASSERT_TRUE(setup_app(app, args)); });

  EXPECT_THAT(app.log(), ElementsAre("app:register_scheme(vorla-present)", "home:listen", "home:show", "home:focus"));
  EXPECT_TRUE(home->visible());
  EXPECT_THAT(home->scripts(), IsEmpty());
  EXPECT_THAT(err, IsEmpty());
}

TEST_F(EntryTest, SetupWithoutHomeWindowSucceeds) {
  std::vector<std::string> args{"vorla-presenter"};
  EXPECT_TRUE(setup_app(app, args));
}

TEST_F(EntryTest, SetupFailsWithTheFailingStep) {
  struct Case {
    const char* op;
    const char* label;
  };
  for (auto [op, label] : {Case{"register_scheme", ""}, Case{"show", "home"}, Case{"focus", "home"}}) {
    SCOPED_TRACE(op);
    FakeApp fresh(entry_config());
    platform::WindowOptions options;
    options.label = "home";
    options.visible = false;
    ASSERT_TRUE(fresh.build_window(options));
    fresh.fail(op, label, std::string("cannot ") + op);
    std::vector<std::string> args{"vorla-presenter"};
    auto outcome = setup_app(fresh, args);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), std::string("cannot ") + op);
  }
}

TEST_F(EntryTest, SetupWithAFailedSchemeRegistrationDoesNotGoOn) {
  auto home = build("home");
  app.fail("register_scheme", "", "no scheme");
  std::vector<std::string> args{"vorla-presenter", kWrongPath};
  std::string err = stderr_of([&] { EXPECT_FALSE(setup_app(app, args)); });
  EXPECT_FALSE(home->visible());
  EXPECT_THAT(err, IsEmpty());
  // No listener either: a link event starts nothing.
  std::string later = stderr_of([&] { app.emit(kDeepLinkEvent, R"(["https://h/other"])"); });
  EXPECT_THAT(later, IsEmpty());
}

TEST_F(EntryTest, SetupWithALinkLaunchesItAndLeavesHomeToTheLaunch) {
  auto home = build("home");
  std::vector<std::string> args{"vorla-presenter", "--flag", kWrongPath, kNoAddress};
  std::string err = stderr_of([&] { ASSERT_TRUE(setup_app(app, args)); });

  // Only the first link ran, and home came up for its error alone.
  EXPECT_EQ(err, "Vorla Presenter: " + refusal(kWrongPath) + "\n");
  EXPECT_THAT(app.log(),
              ElementsAre("app:register_scheme(vorla-present)", "home:listen", "home:show", "home:focus", "home:eval"));
  EXPECT_THAT(home->scripts(), ElementsAre(script_for(kWrongPath)));
}

TEST_F(EntryTest, SetupLaunchesTheRecordedLinkWhenArgumentsHaveNone) {
  auto home = build("home");
  app.set_start_links({"VORLA-PRESENT://open"});
  std::vector<std::string> args{"vorla-presenter"};
  std::string err = stderr_of([&] { ASSERT_TRUE(setup_app(app, args)); });
  EXPECT_EQ(err, "Vorla Presenter: " + refusal(kNoAddress) + "\n");
}

TEST_F(EntryTest, SetupListensForLinkEvents) {
  build("home");
  std::vector<std::string> args{"vorla-presenter"};
  ASSERT_TRUE(setup_app(app, args));
  std::string err = stderr_of([&] { app.emit(kDeepLinkEvent, R"(["vorla-present://open"])"); });
  EXPECT_EQ(err, "Vorla Presenter: " + refusal(kNoAddress) + "\n");
}

// ---- on_second_instance ----

TEST_F(EntryTest, SecondStartWithALinkLaunchesOnlyTheFirstLink) {
  auto home = build("home");
  std::string err = stderr_of([&] { on_second_instance(app, {"vorla-presenter", kNoAddress, kWrongPath}, "/tmp"); });
  EXPECT_EQ(err, "Vorla Presenter: " + refusal(kNoAddress) + "\n");
  EXPECT_THAT(home->scripts(), ElementsAre(script_for(kNoAddress)));
}

TEST_F(EntryTest, SecondStartWithoutLinkBringsThePresenterWindowForward) {
  auto home = build("home");
  auto presenter = open_talk();
  on_second_instance(app, {"vorla-presenter", "--flag"}, "/");
  EXPECT_THAT(app.log(), ElementsAre("presenter:show", "presenter:focus"));
  EXPECT_TRUE(presenter->visible());
  EXPECT_FALSE(home->visible());
}

// The presenter window that a second start shows while the pages still load is on screen like any
// other: a page that fails to load from then on leaves the talk going, with a line on standard
// error. A presenter window whose talk was closed meanwhile (not destroyed yet) stays hidden.
TEST_F(EntryTest, SecondStartShowsThePresenterWindowForGood) {
  auto [home, presenter] = start_and_open_talk();
  on_second_instance(app, {"vorla-presenter"}, "/");
  ASSERT_TRUE(presenter->visible());
  std::string err = stderr_of([&] {
    presenter->fail_load(kTalk + std::string("&view=presenter"), "Connection terminated unexpectedly");
  });
  EXPECT_EQ(err, "Vorla Presenter: presenter could not load /projects/p/present: Connection terminated unexpectedly\n");
  EXPECT_TRUE(presentation_snapshot(app).has_value());
  EXPECT_TRUE(presenter->alive());
  EXPECT_TRUE(presenter->visible());
  EXPECT_FALSE(home->visible());

  ASSERT_TRUE(presenter->hide());
  app.defer_destroys(true);
  ASSERT_EQ(close_unshown_presentation(app), UnshownClose::OnScreen);
  close_presentation(app);
  app.clear_log();
  on_second_instance(app, {"vorla-presenter"}, "/");
  EXPECT_THAT(app.log(), ElementsAre("presenter:focus"));
  EXPECT_FALSE(presenter->visible());
  app.run_deferred_destroys();
}

TEST_F(EntryTest, SecondStartWithoutLinkOrPresenterShowsHome) {
  auto home = build("home");
  on_second_instance(app, {"vorla-presenter"}, "/");
  EXPECT_THAT(app.log(), ElementsAre("home:show", "home:focus"));
  EXPECT_TRUE(home->visible());
}

TEST_F(EntryTest, SecondStartFocusesEvenWhenShowingFails) {
  build("home");
  app.fail("show", "home", "cannot show");
  on_second_instance(app, {"vorla-presenter"}, "/");
  EXPECT_THAT(app.log(), ElementsAre("home:focus"));
}

TEST_F(EntryTest, SecondStartWithoutAnyWindowDoesNothing) {
  on_second_instance(app, {"vorla-presenter"}, "/");
  EXPECT_THAT(app.log(), IsEmpty());
}

// A second start with a link of the scheme: the facility's event, then that start's argument scan.
TEST_F(EntryTest, ALinkHandedOverByEventAndArgumentsIsLaunchedOnce) {
  app.states().manage(std::make_shared<HandedOverLinks>());
  auto home = build("home");
  const std::string once = "Vorla Presenter: " + refusal(kNoAddress) + "\n";
  struct Case {
    const char* event;  // null: no event before the scan
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {R"(["VORLA-PRESENT://open"])", {"vorla-presenter", kNoAddress}, once},
      {nullptr, {"vorla-presenter", kNoAddress}, once},  // the next start's scan alone: launched
      {R"(["vorla-present://open"])", {"vorla-presenter", kWrongPath}, once + "Vorla Presenter: " + refusal(kWrongPath) + "\n"},
  };
  // The event's launch and the scan's launch start on threads of their own and may reach the
  // launch gate in either order: what counts is which launches ran, once each.
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  for (const auto& c : cases) {
    std::string err = stderr_of([&] {
      if (c.event) on_deep_link_event(app, c.event);
      on_second_instance(app, c.args, "/");
    });
    EXPECT_THAT(lines(err), UnorderedElementsAreArray(lines(c.err))) << (c.event ? c.event : "no event");
  }
  // An event whose start brought no link leaves nothing behind for a later start.
  std::string err = stderr_of([&] {
    on_deep_link_event(app, R"(["vorla-present://open"])");
    on_second_instance(app, {"vorla-presenter"}, "/");
    on_second_instance(app, {"vorla-presenter", kNoAddress}, "/");
  });
  EXPECT_EQ(err, once + once);
}

// ---- on_deep_link_event ----

TEST_F(EntryTest, LinkEventsThatAreNotArraysOfUrlsAreIgnored) {
  auto home = build("home");
  for (const char* payload : {"", "not json", "{}", R"("vorla-present://open")", "[1]", "[null]",
                              R"(["vorla-present://open", 5])", R"(["not a url"])",
                              R"(["vorla-present://open", "also not a url"])", "[]", R"(["https://h/a"] x)"}) {
    SCOPED_TRACE(payload);
    std::string err = stderr_of([&] { on_deep_link_event(app, payload); });
    EXPECT_THAT(err, IsEmpty());
  }
  EXPECT_THAT(app.log(), IsEmpty());
}

TEST_F(EntryTest, LinkEventStartsOneLaunchPerUrl) {
  auto home = build("home");
  std::string err =
      stderr_of([&] { on_deep_link_event(app, R"(["VORLA-PRESENT://open", "https://vorla.app/projects/p/other"])"); });
  // Each launch fails on its own and reports on its own; the gate decides their order.
  std::string first = "Vorla Presenter: " + refusal(kNoAddress) + "\n";
  std::string second = "Vorla Presenter: " + refusal(kWrongPath) + "\n";
  EXPECT_TRUE(err == first + second || err == second + first) << err;
  EXPECT_THAT(home->scripts(), ::testing::UnorderedElementsAre(script_for(kNoAddress), script_for(kWrongPath)));
}

// ---- show_launch_error ----

TEST(ShowErrorScript, WritesTheMessageAsAJsonStringLiteral) {
  EXPECT_EQ(show_error_script("Invalid launch ticket"), R"(window.__VORLA_SHOW_ERROR__?.("Invalid launch ticket"))");
  EXPECT_EQ(show_error_script("say \"hi\" \\ then\nnext\x01 \xc3\xa9 \xe2\x80\xa8"),
            "window.__VORLA_SHOW_ERROR__?.(\"say \\\"hi\\\" \\\\ then\\nnext\\u0001 \xc3\xa9 \xe2\x80\xa8\")");
}

TEST_F(EntryTest, ShowLaunchErrorShowsFocusesSetsTheStatusAndWritesTheLine) {
  auto home = build("home");
  std::string err = stderr_of([&] { show_launch_error(app, "Bad \"link\"\nhere"); });
  EXPECT_THAT(app.log(), ElementsAre("home:show", "home:focus", "home:eval"));
  EXPECT_TRUE(home->visible());
  EXPECT_THAT(home->scripts(), ElementsAre(show_error_script("Bad \"link\"\nhere")));
  EXPECT_EQ(err, "Vorla Presenter: Bad \"link\"\nhere\n");
}

TEST_F(EntryTest, ShowLaunchErrorGoesOnPastFailingWindowOperations) {
  build("home");
  app.fail("show", "home", "x");
  app.fail("focus", "home", "x");
  app.fail("eval", "home", "x");
  std::string err = stderr_of([&] { show_launch_error(app, "Failed"); });
  EXPECT_EQ(err, "Vorla Presenter: Failed\n");
}

TEST_F(EntryTest, ShowLaunchErrorWithoutHomeOnlyWritesTheLine) {
  build("presenter");
  std::string err = stderr_of([&] { show_launch_error(app, "Failed"); });
  EXPECT_THAT(app.log(), IsEmpty());
  EXPECT_EQ(err, "Vorla Presenter: Failed\n");
}

TEST_F(EntryTest, AnErrorBeforeTheHomePageIsReadyWaitsForItAndTheNewestWins) {
  auto pending = std::make_shared<PendingLaunchError>();
  app.states().manage(pending);
  platform::WindowOptions options;
  options.label = "home";
  options.visible = false;
  options.on_page_load = home_page_load_handler(pending);
  ASSERT_TRUE(app.build_window(options));
  auto home = app.window("home");
  const std::string page = "vorla-app://app/index.html";

  std::string err = stderr_of([&] {
    show_launch_error(app, "first");
    show_launch_error(app, "second");
  });
  // Both lines written and the window shown at once; the page has nothing yet.
  EXPECT_EQ(err, "Vorla Presenter: first\nVorla Presenter: second\n");
  EXPECT_TRUE(home->visible());
  EXPECT_THAT(home->scripts(), IsEmpty());

  home->load(page, platform::PageLoadKind::Started);
  EXPECT_THAT(home->scripts(), IsEmpty());
  home->load(page, platform::PageLoadKind::Finished);
  EXPECT_THAT(home->scripts(), ElementsAre(show_error_script("second")));
  // Shown once; a ready page takes later errors at once.
  home->load(page, platform::PageLoadKind::Finished);
  (void)stderr_of([&] { show_launch_error(app, "third"); });
  EXPECT_THAT(home->scripts(), ElementsAre(show_error_script("second"), show_error_script("third")));
  // A reload: the page must be ready again first.
  home->load(page, platform::PageLoadKind::Started);
  (void)stderr_of([&] { show_launch_error(app, "fourth"); });
  EXPECT_EQ(home->scripts().size(), 2u);
  home->load(page, platform::PageLoadKind::Finished);
  EXPECT_EQ(home->scripts().back(), show_error_script("fourth"));
}

TEST_F(EntryTest, ClosingHomeDuringATalkHidesItAndOtherwiseClosesIt) {
  auto home = build("home");
  std::vector<std::string> args{"vorla-presenter"};
  ASSERT_TRUE(setup_app(app, args));
  for (const char* label : {"presenter", "slides"}) {
    SCOPED_TRACE(label);
    auto window = build(label);
    ASSERT_TRUE(home->show());
    EXPECT_TRUE(home->request_close()) << "the close was prevented";
    EXPECT_TRUE(home->alive());
    EXPECT_FALSE(home->visible());
    ASSERT_TRUE(window->destroy());
  }
  // No presentation window: the close goes through as before.
  EXPECT_FALSE(home->request_close());
  EXPECT_FALSE(home->alive());
}

TEST_F(EntryTest, APresentationPageThatFailsToLoadClosesThePresentationAndIsShown) {
  auto home = build("home");
  std::vector<std::string> args{"vorla-presenter"};
  ASSERT_TRUE(setup_app(app, args));
  auto presenter = build("presenter");
  {
    auto guard = app.state<Runtime>().lock();
    ASSERT_TRUE(guard);
    guard->presentation() = ActivePresentation{};
  }
  const std::string event = R"({"label":"presenter","line":"presenter could not load /p: x",)"
                            R"("message":"The presentation could not be loaded: x"})";
  std::string err = stderr_of([&] { app.emit(kPresentationLoadFailedEvent, event); });
  EXPECT_EQ(err, "Vorla Presenter: The presentation could not be loaded: x\n");
  EXPECT_FALSE(presenter->alive());
  EXPECT_FALSE(presentation_snapshot(app).has_value());
  EXPECT_TRUE(home->visible());

  // A window that a later launch replaced before the task ran: nothing is closed or shown.
  auto replaced = build("presenter");
  {
    auto guard = app.state<Runtime>().lock();
    guard->presentation() = ActivePresentation{};
  }
  err = stderr_of([&] {
    auto held = app.state<LaunchGate>().gate.lock();
    app.emit(kPresentationLoadFailedEvent, event);
    ASSERT_TRUE(replaced->destroy());
    ASSERT_TRUE(app.build_window([] {
      platform::WindowOptions options;
      options.label = "presenter";
      return options;
    }()));
  });
  EXPECT_THAT(err, IsEmpty());
  EXPECT_TRUE(presentation_snapshot(app).has_value());
  EXPECT_TRUE(app.window("presenter")->alive());
}

// A page fails to load before any window is shown while a launch holds the gate; meanwhile a
// window may come on screen (the `presenter` action, a second start). When the failure gets the
// gate it is told either way: the talk closed with its cause in the home window and on standard
// error, or the talk going on with a line on standard error.
TEST_F(EntryTest, AFailedLoadIsToldWhicheverWayItEnds) {
  auto home = build("home");
  std::vector<std::string> args{"vorla-presenter"};
  ASSERT_TRUE(setup_app(app, args));
  for (bool shown_meanwhile : {true, false}) {
    SCOPED_TRACE(shown_meanwhile ? "a window shown meanwhile" : "nothing shown");
    ASSERT_TRUE(home->hide());  // as a launch leaves it
    auto presenter = open_talk();
    std::string err = stderr_of([&] {
      auto held = app.state<LaunchGate>().gate.lock();
      presenter->fail_load(kTalk + std::string("&view=presenter"), "Connection terminated unexpectedly");
      if (shown_meanwhile) {
        ASSERT_TRUE(show_presentation_window(app, *presenter, record));
      }
      EXPECT_FALSE(app.wait_idle(std::chrono::milliseconds(50)));  // the failure waits for the gate
    });
    if (shown_meanwhile) {
      EXPECT_EQ(err,
                "Vorla Presenter: presenter could not load /projects/p/present: Connection terminated unexpectedly\n");
      EXPECT_TRUE(presentation_snapshot(app).has_value());
      EXPECT_TRUE(presenter->visible());
      EXPECT_FALSE(home->visible());
      EXPECT_THAT(home->scripts(), IsEmpty());
    } else {
      const std::string message = "The presentation could not be loaded: Connection terminated unexpectedly";
      EXPECT_EQ(err, "Vorla Presenter: " + message + "\n");
      EXPECT_FALSE(presentation_snapshot(app).has_value());
      EXPECT_FALSE(presenter->alive());
      EXPECT_TRUE(home->visible());
      EXPECT_THAT(home->scripts(), ElementsAre(show_error_script(message)));
    }
    close_presentation(app);
  }
}

// A page that ends its web process on every load, before any window is shown: after a few reloads
// the talk fails like a launch, its cause in the home window and on standard error.
TEST_F(EntryTest, APageThatKeepsStoppingBeforeTheTalkIsShownIsALaunchFailure) {
  auto [home, presenter] = start_and_open_talk();
  std::string err = stderr_of([&] {
    for (int i = 0; i < 4; ++i) presenter->end_web_process();
  });
  const std::string again = "Vorla Presenter: presenter page stopped (its web process ended); loading it again\n";
  const std::string message = "The presentation could not be loaded: the page stopped every time it was loaded";
  EXPECT_EQ(err, again + again + again + "Vorla Presenter: " + message + "\n");
  EXPECT_FALSE(presentation_snapshot(app).has_value());
  EXPECT_FALSE(presenter->alive());
  EXPECT_TRUE(home->visible());
  EXPECT_THAT(home->scripts(), ElementsAre(show_error_script(message)));
}

TEST_F(EntryTest, LaunchTasksWaitAtTheGateInTurn) {
  auto home = build("home");
  ::testing::internal::CaptureStderr();
  {
    // A launch in progress holds the gate: the new one may not report before it ends.
    auto held = app.state<LaunchGate>().gate.lock();
    start_launch_task(app, kWrongPath);
    EXPECT_FALSE(app.wait_idle(std::chrono::milliseconds(100)));
    EXPECT_THAT(home->scripts(), IsEmpty());
  }
  EXPECT_TRUE(app.wait_idle());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vorla Presenter: " + refusal(kWrongPath) + "\n");
}

}  // namespace
}  // namespace vorla_presenter
