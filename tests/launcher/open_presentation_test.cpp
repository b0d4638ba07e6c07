/*
 * Tests open_presentation against a fake app. The fixture registers runtime, launch-gate and
 * HTTP-client states, builds hidden home, presenter and slides windows, then clears the app's log.
 * The tests show that only the home window may start a launch. A refused link is written to
 * standard error and shown in the home window by script. A valid link hides home, drops the slides
 * window and leaves a presenter window.
 */
#include "launcher/open_presentation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher/entry.hpp"
#include "launcher/http_client.hpp"
#include "launcher/launch.hpp"
#include "launcher/presentation_link.hpp"
#include "platform/fake/fake_app.hpp"
#include "presentation/state.hpp"

namespace vorla_presenter {
namespace {

using platform::fake::FakeApp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class OpenPresentationTest : public ::testing::Test {
 protected:
  OpenPresentationTest() {
    // The states open_presentation reads from the app are registered before any window is built.
    app.states().manage(std::make_shared<Runtime>());
    app.states().manage(std::make_shared<LaunchGate>());
    app.states().manage(std::make_shared<HttpClientFactory>());
    for (const char* label : {"home", "presenter", "slides"}) {
      platform::WindowOptions options;
      options.label = label;
      options.visible = false;
      EXPECT_TRUE(app.build_window(options));
    }
    // Drops the window-construction entries, so each test's log holds only what open_presentation
    // did.
    app.clear_log();
  }

  FakeApp app;
};

TEST_F(OpenPresentationTest, OtherWindowsAreRefusedWithoutALaunch) {
  for (const char* label : {"presenter", "slides"}) {
    SCOPED_TRACE(label);
    ::testing::internal::CaptureStderr();
    // The link itself would be refused, yet the error is kOpenFromLauncher, so the window is
    // checked before the link is validated.
    auto outcome = open_presentation(app, *app.get_window(label), "https://vorla.app/projects/p/other");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kOpenFromLauncher);
  }
  // Not even the gate was taken: a launch would have hidden home first, this one touched nothing.
  EXPECT_THAT(app.log(), IsEmpty());
  EXPECT_EQ(app.state<LaunchGate>().gate.queued(), 0U);
}

TEST_F(OpenPresentationTest, AFailedLaunchIsShownAndReturned) {
  const std::string link = "https://vorla.app/projects/p/other";
  // The expected refusal text comes from the validator itself, so this test does not depend on its
  // wording.
  const auto expected = validate_presentation_link(link);
  ASSERT_FALSE(expected);

  ::testing::internal::CaptureStderr();
  auto outcome = open_presentation(app, *app.get_window("home"), link);
  std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), expected.error());
  EXPECT_EQ(err, "Vorla Presenter: " + expected.error() + "\n");
  // Home is shown and focused before the error script runs, so the message is visible even though
  // the fixture built home hidden.
  EXPECT_THAT(app.log(), ElementsAre("home:show", "home:focus", "home:eval"));
  EXPECT_THAT(app.window("home")->scripts(), ElementsAre(show_error_script(expected.error())));
  EXPECT_TRUE(app.window("home")->visible());
}

TEST_F(OpenPresentationTest, ASuccessfulLaunchReturnsNothingAndShowsNoError) {
  // The previous presentation's windows go; the new presenter window is built hidden.
  app.set_monitors({platform::Monitor{"DUMMY0", 0, 0, 1920, 1080, 1.0}}, 0);
  ::testing::internal::CaptureStderr();
  auto outcome = open_presentation(app, *app.get_window("home"), "https://vorla.app/projects/deck-1/present");
  std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(err, "");
  EXPECT_FALSE(app.window("home")->visible());
  EXPECT_THAT(app.window("home")->scripts(), IsEmpty());
  ASSERT_NE(app.window("presenter"), nullptr);
  // The fixture's slides window is closed and, after this launch, no new one exists.
  EXPECT_EQ(app.window("slides"), nullptr);
}

}  // namespace
}  // namespace vorla_presenter
