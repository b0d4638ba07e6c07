#include <gtest/gtest.h>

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
    app.clear_log();
  }

  // Runs the handler as the framework would and answers what reached standard error.
  std::string load(const std::string& address, platform::PageLoadKind kind = platform::PageLoadKind::Finished) {
    ::testing::internal::CaptureStderr();
    on_presentation_page_load(app, *slides, address, kind);
    return ::testing::internal::GetCapturedStderr();
  }

  platform::WindowPtr slides;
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

TEST_F(PageLoadTest, AFailedLoadBeforePlacementIsReportedOnceAndNeverLogged) {
  open();
  std::vector<std::string> events;
  app.listen(std::string(kPresentationLoadFailedEvent), [&events](const std::string& payload) { events.push_back(payload); });
  auto* fake = window("slides").get();
  auto fail = [&](const std::string& address, std::string reason) {
    fake->fail_load(address, std::move(reason));  // the window has no handler: it only keeps the reason
    return load(address, platform::PageLoadKind::Failed);
  };
  const std::string address = "https://vorla.example/projects/p1/present?session=" + state().session;

  EXPECT_EQ(fail(address, "the server answered 500"), "");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            R"({"label":"slides","message":"The presentation could not be loaded: the server answered 500"})");
  // A reason that quotes the session is replaced; a login page is shown as ever, whatever its status.
  EXPECT_EQ(fail(address, "cannot reach " + address), "");
  EXPECT_EQ(events.at(1),
            R"({"label":"slides","message":"The presentation could not be loaded: the page did not load"})");
  EXPECT_EQ(fail("https://vorla.example/login", "the server answered 401"), "Vorla Presenter: slides loaded /login\n");
  EXPECT_TRUE(window("slides")->visible());
  EXPECT_EQ(events.size(), 2u);

  // Once both windows are placed a page of the talk that fails is no launch failure.
  change([](ActivePresentation& p) { p.presenter_ready = p.slides_ready = true; });
  EXPECT_EQ(fail(address, "the server answered 500"), "");
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(PageLoadTest, LoginStepsIgnoreTheirFailures) {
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
