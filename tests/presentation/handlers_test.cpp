#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "windows_fixture.hpp"

namespace vorla_presenter::testing {
namespace {

class PageLoadTest : public WindowsFixture {
 protected:
  PageLoadTest() {
    platform::WindowOptions options;
    options.label = "slides";
    options.visible = false;
    slides = app.build_window(options).value();
    built_for.url = url::Url::parse(kAddress).value();
    built_for.session = "S1";
    app.clear_log();
  }

  // Runs the handler as the platform would and answers what reached standard error.
  std::string load(const std::string& address, platform::PageLoadKind kind = platform::PageLoadKind::Finished) {
    ::testing::internal::CaptureStderr();
    on_presentation_page_load(app, *slides, address, kind, built_for);
    return ::testing::internal::GetCapturedStderr();
  }

  platform::WindowPtr slides;
  ActivePresentation built_for;  // the talk open() stores
};

TEST_F(PageLoadTest, LogsEveryFinishedLoadWithThePathOnly) {
  EXPECT_EQ(load("https://vorla.example/projects/p1/present?session=SECRET&view=slides",
                 platform::PageLoadKind::Started),
            "");
  const std::string line = "Vorla Presenter: slides loaded /projects/p1/present\n";
  const std::string address = "https://vorla.example/projects/p1/present?session=SECRET&view=slides#frag";
  EXPECT_EQ(load(address), line);
  EXPECT_EQ(load(address), line);  // a repeated load logs again
  EXPECT_EQ(load("https://vorla.example/projects/a%20b/present?session=SECRET"),
            "Vorla Presenter: slides loaded /projects/a%20b/present\n");
  // Nothing but the log line for an ordinary page.
  EXPECT_TRUE(app.log().empty());
  EXPECT_FALSE(window("slides")->visible());
}

TEST_F(PageLoadTest, LoginPagesComeForward) {
  open();
  struct Case {
    const char* path;
    bool login;
  };
  const Case cases[] = {{"/login", true},   {"/login/", true},   {"/login/sso?next=/x", true},
                        {"/loginpage", true}, {"/log", false},    {"/Login", false},
                        {"/a/login", false},  {"/", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(slides->hide().has_value());
    ASSERT_TRUE(window("home")->show().has_value());
    app.clear_log();
    load(std::string("https://vorla.example") + c.path);
    if (c.login) {
      EXPECT_EQ(app.log(), (std::vector<std::string>{"slides:show", "slides:focus", "home:hide"}));
    } else {
      EXPECT_TRUE(app.log().empty());
    }
    EXPECT_EQ(window("slides")->visible(), c.login);
    EXPECT_EQ(window("home")->visible(), !c.login);
  }
}

// A login page that loads in a window whose talk is no longer the open one (closed with its
// windows not destroyed yet, or replaced) stays hidden, and the home window keeps what it tells.
TEST_F(PageLoadTest, ALoginPageOfATalkNoLongerOpenStaysHidden) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"closed, its windows still standing",
       [&] {
         open();
         app.defer_destroys(true);
         ASSERT_EQ(close_unshown_presentation(app), UnshownClose::Closed);
       }},
      {"another talk open", [&] { open("https://vorla.example/projects/p2/present?session=S1"); }},
      {"the same address with another session", [&] { open("https://vorla.example/projects/p1/present?session=S2&format=svg"); }},
      {"a newer window with its label",
       [&] {
         open();
         ASSERT_TRUE(slides->destroy().has_value());
         platform::WindowOptions options;
         options.label = "slides";
         options.visible = false;
         ASSERT_TRUE(app.build_window(options).has_value());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    ASSERT_TRUE(window("home")->show().has_value());
    app.clear_log();
    EXPECT_EQ(load("https://vorla.example/login"), "Vorla Presenter: slides loaded /login\n");
    EXPECT_TRUE(app.log().empty());
    EXPECT_FALSE(static_cast<FakeWindow&>(*slides).visible());
    EXPECT_TRUE(window("home")->visible());
    if (auto open = presentation_snapshot(app)) {
      EXPECT_FALSE(open->shown);
    }
    // Back to a slides window of its own for the next case.
    app.defer_destroys(false);
    app.run_deferred_destroys();
    close_presentation(app);
    platform::WindowOptions options;
    options.label = "slides";
    options.visible = false;
    slides = app.build_window(options).value();
  }
}

TEST_F(PageLoadTest, AFailedLoadBeforeAnyWindowIsShownIsReportedOnceAndNeverLogged) {
  open();
  std::vector<std::string> events;
  app.listen(std::string(kPresentationLoadFailedEvent), [&events](const std::string& payload) { events.push_back(payload); });
  auto* fake = window("slides").get();
  auto fail = [&](const std::string& address, std::string reason, platform::PageLoadKind kind) {
    fake->fail_load(address, std::move(reason), kind);  // the window has no handler: it only keeps the reason
    return load(address, kind);
  };
  const std::string address = "https://vorla.example/projects/p1/present?session=" + state().session;
  using Kind = platform::PageLoadKind;

  EXPECT_EQ(fail(address, "the server answered 500", Kind::ErrorStatus), "");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            R"({"label":"slides","line":"slides could not load /projects/p1/present: the server answered 500",)"
            R"("message":"The presentation could not be loaded: the server answered 500"})");
  // A reason that quotes the session is replaced.
  EXPECT_EQ(fail(address, "cannot reach " + address, Kind::Failed), "");
  EXPECT_EQ(events.at(1),
            R"({"label":"slides","line":"slides could not load /projects/p1/present: the page did not load",)"
            R"("message":"The presentation could not be loaded: the page did not load"})");
  // A login address that could not be loaded is no login page: a failure like any other.
  EXPECT_EQ(fail("https://vorla.example/login?next=x", "Could not connect: Connection refused", Kind::Failed), "");
  EXPECT_EQ(events.at(2),
            R"({"label":"slides","line":"slides could not load /login: Could not connect: Connection refused",)"
            R"("message":"The presentation could not be loaded: Could not connect: Connection refused"})");
  EXPECT_FALSE(window("slides")->visible());
  EXPECT_FALSE(state().shown);
  // A login page that loaded is shown, whatever its status, and from then on the talk is on screen.
  EXPECT_EQ(fail("https://vorla.example/login", "the server answered 401", Kind::ErrorStatus),
            "Vorla Presenter: slides loaded /login\n");
  EXPECT_TRUE(window("slides")->visible());
  EXPECT_TRUE(state().shown);
  EXPECT_EQ(events.size(), 3u);
}

// Once a window is on screen (placed, a PDF window, a login page, the speaker view brought
// forward), whatever the ready flags say, a load goes on as it always did.
TEST_F(PageLoadTest, OnceAWindowIsShownAFailedLoadKeepsTheTalk) {
  open();
  change([](ActivePresentation& p) { p.shown = true; });
  std::vector<std::string> events;
  app.listen(std::string(kPresentationLoadFailedEvent), [&events](const std::string& payload) { events.push_back(payload); });
  const std::string address = "https://vorla.example/projects/p1/present?session=" + state().session + "&view=slides";
  using Kind = platform::PageLoadKind;
  struct Case {
    std::string address;
    std::string reason;
    Kind kind;
    std::string err;
  };
  const Case cases[] = {
      {address, "the server answered 500", Kind::ErrorStatus, "Vorla Presenter: slides loaded /projects/p1/present\n"},
      {address, "Connection terminated unexpectedly", Kind::Failed,
       "Vorla Presenter: slides could not load /projects/p1/present: Connection terminated unexpectedly\n"},
      {address, "cannot reach " + address, Kind::Failed,
       "Vorla Presenter: slides could not load /projects/p1/present: the page did not load\n"},
      {"https://vorla.example/login?next=x", "Could not connect", Kind::Failed,
       "Vorla Presenter: slides could not load /login: Could not connect\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    app.clear_log();
    window("slides")->fail_load(c.address, c.reason, c.kind);
    EXPECT_EQ(load(c.address, c.kind), c.err);
    EXPECT_TRUE(app.log().empty());
  }
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(presentation_snapshot(app).has_value());
}

// A load failure reported while a window is being shown: one of the two wins, never both.
TEST_F(PageLoadTest, AShownTalkIsNeverClosedAsUnshown) {
  open();
  ASSERT_TRUE(show_presentation_window(app, *slides, built_for).has_value());
  EXPECT_EQ(close_unshown_presentation(app), UnshownClose::OnScreen);
  EXPECT_TRUE(window("slides")->alive());
  change([](ActivePresentation& p) { p.shown = false; });
  ASSERT_TRUE(slides->hide().has_value());
  EXPECT_EQ(close_unshown_presentation(app), UnshownClose::Closed);
  EXPECT_FALSE(presentation_snapshot(app).has_value());
  EXPECT_FALSE(window("slides"));
  EXPECT_EQ(close_unshown_presentation(app), UnshownClose::NoTalk);
  // Closed first: the window stays hidden.
  auto refused = show_presentation_window(app, *slides, built_for);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().refused);
  EXPECT_FALSE(static_cast<FakeWindow&>(*slides).visible());
}

// Every way a presentation window comes on screen goes through show_presentation_window: only a
// window of the open talk, the current one of its label, is shown, and then the talk is on screen.
TEST_F(PageLoadTest, OnlyTheCurrentWindowOfTheOpenTalkIsShownAndCounts) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool refused;
    std::string text;  // empty: shown
  };
  const Case cases[] = {
      {"its talk open", [&] { open(); }, false, ""},
      {"no talk open", [] {}, true, "No presentation is open"},
      {"another talk open", [&] { open("https://vorla.example/projects/p2/present?session=S1"); }, true,
       "This window is not part of the active presentation"},
      {"showing fails", [&] { open(); app.fail("show", "slides", "cannot show"); }, false, "cannot show"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_presentation(app);
    platform::WindowOptions options;
    options.label = "slides";
    options.visible = false;
    slides = app.build_window(options).value();
    app.clear_failures();
    c.setup();
    auto shown = show_presentation_window(app, *slides, built_for);
    EXPECT_EQ(shown.has_value(), c.text.empty());
    if (!shown) {
      EXPECT_EQ(shown.error().refused, c.refused);
      EXPECT_EQ(shown.error().text, c.text);
    }
    EXPECT_EQ(window("slides")->visible(), c.text.empty());
    // Marked before the show: a failed show still counts, the talk was meant to be on screen.
    if (auto open = presentation_snapshot(app)) {
      EXPECT_EQ(open->shown, !c.refused);
    }
  }
}

class CrashReloadsTest : public ::testing::Test {};

TEST_F(CrashReloadsTest, AFewReloadsWithinHalfAMinuteThenNoneForGood) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::vector<int> at;  // seconds, one process end each
    std::vector<bool> allowed;
  };
  const Case cases[] = {
      {"three in a row, the fourth refused", {0, 1, 2, 3}, {true, true, true, false}},
      {"ends half a minute apart or more never add up", {0, 10, 20, 30, 40, 50, 60, 200},
       {true, true, true, true, true, true, true, true}},
      {"the fourth just inside the half minute", {0, 10, 20, 29}, {true, true, true, false}},
      {"once refused, refused for good", {0, 1, 2, 3, 100, 1000}, {true, true, true, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrashReloads reloads;
    const auto start = CrashReloads::Clock::time_point() + seconds(1000);
    std::vector<bool> allowed;
    for (int at : c.at) allowed.push_back(reloads.allow(start + seconds(at)));
    EXPECT_EQ(allowed, c.allowed);
  }
}

class ProcessEndedTest : public PageLoadTest {
 protected:
  // Ends the slides page's web process `count` times, a second apart; answers standard error.
  std::string end_process(int count) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < count; ++i) {
      on_presentation_process_ended(app, "slides", reloads, now);
      now += std::chrono::seconds(1);
    }
    return ::testing::internal::GetCapturedStderr();
  }

  CrashReloads reloads;
  CrashReloads::Clock::time_point now = CrashReloads::Clock::now();
};

TEST_F(ProcessEndedTest, AnEndedWebProcessIsWrittenAndThePageLoadedAgain) {
  open();
  std::string err;
  ::testing::internal::CaptureStderr();
  on_presentation_process_ended(app, "slides", reloads);
  on_presentation_process_ended(app, "presenter", reloads);  // no such window: nothing to do
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Vorla Presenter: slides page stopped (its web process ended); loading it again\n");
  EXPECT_EQ(app.log(), std::vector<std::string>{"slides:reload"});
  // The display choice and the flags stay as they were.
  EXPECT_TRUE(presentation_snapshot(app).has_value());
}

// A page that ends its web process on every load, in a talk on screen: a few reloads, then the
// window says its page stopped, and the talk goes on with its other window.
TEST_F(ProcessEndedTest, PastTheBoundATalkOnScreenShowsThatThePageStopped) {
  open();
  platform::WindowOptions options;
  options.label = "presenter";
  auto presenter = app.build_window(options).value();
  change([](ActivePresentation& p) { p.shown = true; });
  std::vector<std::string> events;
  app.listen(std::string(kPresentationLoadFailedEvent), [&events](const std::string& payload) { events.push_back(payload); });
  app.clear_log();

  const std::string again = "Vorla Presenter: slides page stopped (its web process ended); loading it again\n";
  const std::string stopped =
      "Vorla Presenter: slides page stopped (its web process ended) too often; it is not loaded again\n";
  EXPECT_EQ(end_process(4), again + again + again + stopped);
  EXPECT_EQ(app.log(), (std::vector<std::string>{"slides:reload", "slides:reload", "slides:reload",
                                                 "slides:stopped_page"}));
  EXPECT_EQ(window("slides")->current_url().value(), "about:blank");
  // Later ends keep the page of the program's own; the page is never loaded again.
  app.clear_log();
  now += std::chrono::minutes(5);
  EXPECT_EQ(end_process(1), stopped);
  EXPECT_EQ(app.log(), std::vector<std::string>{"slides:stopped_page"});
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(presentation_snapshot(app).has_value());
  EXPECT_TRUE(window("presenter")->alive());
}

// The same before any window is on screen: the talk fails as its failed loads do (the launcher
// closes it and shows the cause), so nothing is written here.
TEST_F(ProcessEndedTest, PastTheBoundATalkNotOnScreenFailsLikeALoad) {
  open();
  std::vector<std::string> events;
  app.listen(std::string(kPresentationLoadFailedEvent), [&events](const std::string& payload) { events.push_back(payload); });
  const std::string again = "Vorla Presenter: slides page stopped (its web process ended); loading it again\n";
  EXPECT_EQ(end_process(4), again + again + again);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            R"({"label":"slides","line":"slides page stopped (its web process ended) too often; it is not loaded again",)"
            R"("message":"The presentation could not be loaded: the page stopped every time it was loaded"})");
  EXPECT_EQ(app.log().back(), "slides:stopped_page");
  EXPECT_FALSE(window("slides")->visible());
}

TEST_F(PageLoadTest, LoginStepsIgnoreTheirFailures) {
  open();
  app.fail("show", "slides", "no show");
  app.fail("focus", "slides", "no focus");
  EXPECT_EQ(load("https://vorla.example/login"), "Vorla Presenter: slides loaded /login\n");
  EXPECT_EQ(app.log(), std::vector<std::string>{"home:hide"});

  // Without a home window the login page is still brought forward.
  app.clear_failures();
  ASSERT_TRUE(window("home")->destroy().has_value());
  app.clear_log();
  load("https://vorla.example/login");
  EXPECT_EQ(app.log(), (std::vector<std::string>{"slides:show", "slides:focus"}));
}

TEST_F(PageLoadTest, AnAddressThatIsNoUrlLogsNoPathAndNothingElse) {
  EXPECT_EQ(load("not a url /login?session=SECRET"), "Vorla Presenter: slides loaded \n");
  EXPECT_TRUE(app.log().empty());
}

class WindowEventTest : public WindowsFixture {};

TEST_F(WindowEventTest, ACloseRequestIsPreventedAndEndsTheProgram) {
  bool prevented = false;
  platform::WindowEvent event;
  event.kind = platform::WindowEvent::Kind::CloseRequested;
  event.prevent_close = [&prevented] { prevented = true; };
  on_presentation_window_event(app, event);
  EXPECT_TRUE(prevented);
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(WindowEventTest, OtherEventsDoNothing) {
  for (auto kind : {platform::WindowEvent::Kind::Destroyed, platform::WindowEvent::Kind::Focused,
                    platform::WindowEvent::Kind::Other}) {
    bool prevented = false;
    platform::WindowEvent event;
    event.kind = kind;
    event.prevent_close = [&prevented] { prevented = true; };
    on_presentation_window_event(app, event);
    EXPECT_FALSE(prevented);
  }
  EXPECT_FALSE(app.exit_code().has_value());
}

TEST_F(WindowEventTest, AnUndeliverableExitEndsTheProcessAtOnce) {
  app.fail("exit", "", "event loop gone");
  platform::WindowEvent event;
  event.kind = platform::WindowEvent::Kind::CloseRequested;
  bool prevented = false;
  event.prevent_close = [&prevented] { prevented = true; };
  try {
    on_presentation_window_event(app, event);
    ADD_FAILURE() << "the process should have ended";
  } catch (const platform::fake::ExitNow& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_TRUE(prevented);
}

TEST_F(WindowEventTest, ClosingEitherBuiltWindowEndsTheProgramButNotHome) {
  const auto presentation = open();
  ASSERT_TRUE(build_presentation_window(app, "presenter", presentation).has_value());
  ASSERT_TRUE(build_presentation_window(app, "slides", presentation).has_value());
  for (const char* label : {"presenter", "slides"}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(window(label)->request_close());
    EXPECT_TRUE(window(label)->alive());
  }
  EXPECT_EQ(app.exit_code(), 0);
  // The home window has no such listener: it simply closes.
  EXPECT_FALSE(window("home")->request_close());
}

}  // namespace
}  // namespace vorla_presenter::testing
