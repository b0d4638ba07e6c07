/*
 * Drives handle_invoke on a FakeApp built from app_config, with the home window plus hidden
 * presenter and slides windows. Each test sends a command with a RecordingReply and reads the
 * answer either at once (now) or after waiting. The tests check which names the dispatcher claims,
 * which caller gets which refusal text, how argument errors are worded, that launches queue at the
 * LaunchGate, how faults and missing windows are answered, and that relayed messages keep their
 * order. The fixture clears the app log after set-up, so later log checks see only what commands
 * did.
 */
#include "main/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "installation/installation.hpp"
#include "launcher/launch.hpp"
#include "launcher/open_presentation.hpp"
#include "launcher/presentation_link.hpp"
#include "main/app_config.hpp"
#include "main/states.hpp"
#include "platform/fake/fake_app.hpp"
#include "presentation/state.hpp"
#include "recording_reply.hpp"
#include "../support/inert_window.hpp"
#include "../support/relayed.hpp"

namespace vorla_presenter {
namespace {

using nlohmann::json;
using platform::fake::FakeApp;
using testing_support::RecordingReply;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The path ends in other instead of present; refusal() requires the validator to reject it.
constexpr const char* kWrongPath = "https://vorla.app/projects/deck-1/other";
// The project segment holds a dot; refusal() requires the validator to reject this link as well.
constexpr const char* kBadProject = "https://vorla.app/projects/a.b/present";

// Returns the validator's error text for a link that must be refused. If the link is accepted, the
// test fails and an empty string is returned, so later comparisons against it also fail.
std::string refusal(std::string_view link) {
  auto outcome = validate_presentation_link(link);
  EXPECT_FALSE(outcome) << link;
  return outcome ? std::string() : outcome.error();
}

// A window that faults as soon as it is asked its label: stands in for a command body that throws.
class FaultyWindow final : public testing_support::InertWindow {
 public:
  const std::string& label() const override { throw std::runtime_error("fault"); }
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app(app_config()) {
    // With the bundle variable unset, installation_info finds no bundle and answers needsInstall
    // false and installed false.
    unsetenv(std::string(kBundleDirVariable).c_str());
    // The states are registered before any window is built; later tests read LaunchGate and
    // Runtime from them.
    register_app_states(app.states());
    EXPECT_TRUE(app.build_window(app.config().windows.at(0)));
    for (const char* label : {"presenter", "slides"}) {
      platform::WindowOptions options;
      options.label = label;
      options.visible = false;
      EXPECT_TRUE(app.build_window(options));
    }
    // Drops the entries from window building, so IsEmpty checks on the log see only what the
    // commands did.
    app.clear_log();
  }

  struct Sent {
    bool handled;
    std::shared_ptr<RecordingReply> reply;
  };

  // Passes the window's current URL as the calling document's address, or an empty string when the
  // window is null or its URL can't be read. Returns whether the dispatcher claimed the call,
  // together with the reply to inspect.
  Sent send(std::string command, platform::InvokeBody body, platform::WindowPtr window) {
    auto reply = std::make_shared<RecordingReply>();
    // From the document the window shows.
    auto address = window ? window->current_url() : platform::Result<std::string>();
    platform::InvokeCall call{std::move(command), std::move(body), std::move(window), reply, address.value_or("")};
    bool handled = handle_invoke(app, std::move(call));
    return {handled, reply};
  }
  Sent send(std::string command, json args, const char* label) {
    return send(std::move(command), platform::InvokeBody(std::move(args)),
                app.get_window(label));
  }

  // Index 1 of the answer is a rejection. An absent answer or a resolved value becomes a marker
  // string, so an unexpected outcome shows up in the failure message instead of throwing from
  // std::get.
  static std::string rejection(RecordingReply& reply) {
    auto answer = reply.wait();
    if (!answer) return "<no answer>";
    if (answer->index() != 1) return "<resolved " + std::get<0>(*answer).dump() + ">";
    return std::get<1>(*answer);
  }

  FakeApp app;
};

// Names must match exactly: a case change, a leading or trailing space, a newline, a prefix or an
// extra underscore each leave the call unhandled and the reply unused.
TEST_F(DispatcherTest, DeclinesEveryNameThatIsNotExactlyACommand) {
  for (const char* name : {"", "Installation_info", "installation_info ", " installation_info", "installation",
                           "INSTALL_APPLICATION", "open_presentation\n", "presenter_request_", "unknown"}) {
    SCOPED_TRACE(name);
    auto sent = send(name, json::object(), "home");
    EXPECT_FALSE(sent.handled);
    EXPECT_TRUE(app.wait_idle());
    EXPECT_EQ(sent.reply->uses(), 0);
  }
  EXPECT_THAT(app.log(), IsEmpty());
}

// installation_info is answered on the calling thread, so now() finds the answer without waiting.
TEST_F(DispatcherTest, InstallationInfoIsAnsweredBeforeTheDispatcherReturns) {
  auto sent = send("installation_info", json::object(), "home");
  ASSERT_TRUE(sent.handled);
  auto answer = sent.reply->now();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->index(), 0U);
  EXPECT_EQ(std::get<0>(*answer), (json{{"needsInstall", false}, {"installed", false}, {"version", "0.1.5"}}));

  // The same command from slides is also answered at once, but with the kUseDesktopApp refusal.
  auto other = send("installation_info", json::object(), "slides");
  ASSERT_TRUE(other.reply->now());
  EXPECT_EQ(rejection(*other.reply), kUseDesktopApp);
}

struct RefusalCase {
  const char* command;
  const char* label;
  std::string_view text;
};

// Install is refused with kUsePlatformInstaller from home and kUseDesktopApp from presenter, while
// open from presenter or slides is refused with kOpenFromLauncher before the link is looked at.
TEST_F(DispatcherTest, HomeCommandsAnswerEachCallerWithItsText) {
  for (const auto& [command, label, text] :
       {RefusalCase{"install_application", "home", kUsePlatformInstaller},
        RefusalCase{"install_application", "presenter", kUseDesktopApp},
        RefusalCase{"open_presentation", "presenter", kOpenFromLauncher},
        RefusalCase{"open_presentation", "slides", kOpenFromLauncher}}) {
    SCOPED_TRACE(std::string(command) + " from " + label);
    auto sent = send(command, json{{"input", kWrongPath}}, label);
    ASSERT_TRUE(sent.handled);
    EXPECT_EQ(rejection(*sent.reply), text);
  }
  EXPECT_TRUE(app.wait_idle());
  // Nothing was launched: a launch would have hidden home first.
  EXPECT_THAT(app.log(), IsEmpty());
}

// Three clicks get the same refusal, so nothing carries over from one install attempt to the next.
TEST_F(DispatcherTest, InstallIsRefusedTheSameWayEveryTime) {
  for (int click = 0; click < 3; ++click)
    EXPECT_EQ(rejection(*send("install_application", json::object(), "home").reply), kUsePlatformInstaller);
}

// The texts follow the platform's argument-error wording. An absent key, a wrong key or a
// non-object body all read as a missing key. A bytes payload has its own text. For wrong value
// types only the prefix is fixed.
TEST_F(DispatcherTest, OpenPresentationArgumentErrorsAreThePlatformTextsAndLaunchNothing) {
  const std::string prefix = "invalid args `input` for command `open_presentation`: ";
  struct Case {
    const char* name;
    platform::InvokeBody body;
    std::string expected;
    bool exact;
  };
  const Case cases[] = {
      {"missing", json::object(), prefix + "command open_presentation missing required key input", true},
      {"other key", json{{"url", kWrongPath}}, prefix + "command open_presentation missing required key input", true},
      {"not an object", json::array({kWrongPath}), prefix + "command open_presentation missing required key input",
       true},
      {"bytes", std::vector<std::uint8_t>{1, 2, 3},
       prefix + "command open_presentation expected a value for key input but the IPC call used a bytes payload", true},
      {"number", json{{"input", 5}}, prefix, false},
      {"null", json{{"input", nullptr}}, prefix, false},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From another window too: the argument is read before the caller is judged.
    for (const char* label : {"home", "slides"}) {
      auto sent = send("open_presentation", c.body, app.get_window(label));
      ASSERT_TRUE(sent.handled);
      std::string text = rejection(*sent.reply);
      if (c.exact)
        EXPECT_EQ(text, c.expected);
      else
        EXPECT_THAT(text, StartsWith(c.expected));
    }
  }
  EXPECT_TRUE(app.wait_idle());
  // Argument errors write nothing to stderr, unlike launch errors.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(app.log(), IsEmpty());
}

// A refused link comes back as the rejection text and also as one stderr line prefixed with the
// product name. uses() of 1 shows the reply was answered once.
TEST_F(DispatcherTest, OpenPresentationRepliesWithTheLaunchError) {
  ::testing::internal::CaptureStderr();
  auto sent = send("open_presentation", json{{"input", kWrongPath}}, "home");
  ASSERT_TRUE(sent.handled);
  EXPECT_EQ(rejection(*sent.reply), refusal(kWrongPath));
  EXPECT_TRUE(app.wait_idle());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vorla Presenter: " + refusal(kWrongPath) + "\n");
  EXPECT_EQ(sent.reply->uses(), 1);
}

TEST_F(DispatcherTest, LaunchesQueueAtTheGateWhileInstallationInfoDoesNot) {
  ::testing::internal::CaptureStderr();
  // While this guard holds the LaunchGate, both launches wait. installation_info still answers at
  // once because it does not wait at the gate.
  std::optional<platform::FairGate::Guard> held(app.state<LaunchGate>().gate.lock());
  auto first = send("open_presentation", json{{"input", kWrongPath}}, "home");
  auto second = send("open_presentation", json{{"input", kBadProject}}, "home");
  EXPECT_TRUE(first.handled && second.handled);

  auto info = send("installation_info", json::object(), "home");
  EXPECT_TRUE(info.reply->now());
  // A 100 ms wait shows the first launch is truly blocked, not just slow.
  EXPECT_FALSE(first.reply->wait(std::chrono::milliseconds(100)));
  EXPECT_FALSE(second.reply->now());

  // Releasing the guard lets both queued launches run, and each gets its own link's refusal.
  held.reset();
  EXPECT_EQ(rejection(*first.reply), refusal(kWrongPath));
  EXPECT_EQ(rejection(*second.reply), refusal(kBadProject));
  EXPECT_TRUE(app.wait_idle());
  std::string err = ::testing::internal::GetCapturedStderr();
  // HasSubstr is used because the order of the two stderr lines is not checked.
  EXPECT_THAT(err, ::testing::HasSubstr("Vorla Presenter: " + refusal(kWrongPath) + "\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("Vorla Presenter: " + refusal(kBadProject) + "\n"));
}

// An empty object fails presenter_request's own argument check, which shows the dispatcher handed
// the call to that command.
TEST_F(DispatcherTest, PresenterRequestIsHandedToItsCommand) {
  auto sent = send("presenter_request", json::object(), "presenter");
  ASSERT_TRUE(sent.handled);
  EXPECT_EQ(rejection(*sent.reply),
            "invalid args `request` for command `presenter_request`: "
            "command presenter_request missing required key request");
}

// FaultyWindow throws when its label is read. For each home command the exception becomes a "task
// panicked" rejection, answered exactly once.
TEST_F(DispatcherTest, AFaultInsideACommandStillAnswersThePage) {
  auto faulty = std::make_shared<FaultyWindow>();
  for (const char* command : {"installation_info", "install_application", "open_presentation"}) {
    SCOPED_TRACE(command);
    auto sent = send(command, json{{"input", kWrongPath}}, faulty);
    ASSERT_TRUE(sent.handled);
    EXPECT_EQ(rejection(*sent.reply), "task panicked");
    EXPECT_TRUE(app.wait_idle());
    EXPECT_EQ(sent.reply->uses(), 1);
  }
}

// A call with no window gets kWindowGone from each home command, whatever its arguments.
TEST_F(DispatcherTest, ACallWithoutWindowIsRefused) {
  for (const char* command : {"installation_info", "install_application", "open_presentation"}) {
    SCOPED_TRACE(command);
    auto sent = send(command, json{{"input", kWrongPath}}, platform::WindowPtr{});
    ASSERT_TRUE(sent.handled);
    EXPECT_EQ(rejection(*sent.reply), platform::kWindowGone);
  }
}

TEST_F(DispatcherTest, RelayedMessagesArriveInTheOrderTheyWereSent) {
  // A burst of slide changes from the presenter page must reach the slides page in order, while
  // the requests run on the worker pool.
  const std::string address = "https://vorla.app/projects/deck-1/present?session=S1&format=svg";
  {
    // Puts an active presentation for deck-1 with session S1 into the Runtime state, so presenter
    // requests have a presentation to act on.
    auto guard = app.state<Runtime>().lock();
    ASSERT_TRUE(guard);
    ActivePresentation presentation;
    presentation.url = url::Url::parse(address).value();
    presentation.session = "S1";
    guard->presentation() = presentation;
  }
  // Each window shows the presentation address plus its own view parameter; send passes this URL
  // as the caller's address.
  for (const char* label : {"presenter", "slides"}) app.window(label)->set_url(address + "&view=" + label);

  // 300 requests alternate between the object form (odd i) and the array form (even i).
  constexpr int kMessages = 300;
  std::vector<std::shared_ptr<RecordingReply>> replies;
  for (int i = 0; i < kMessages; ++i) {
    // Both request forms are relays.
    json request = i % 2 ? json{{"action", "message"}, {"payload", i}} : json::array({"message", i});
    replies.push_back(send("presenter_request", json{{"request", request}}, "presenter").reply);
  }
  // Every relay must resolve before the order is checked; a rejection prints its text.
  for (auto& reply : replies) {
    auto answer = reply->wait();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->index(), 0U) << std::get<1>(*answer);
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kMessages; ++i)
    expected.push_back(std::to_string(i));
  // relayed reads the payloads from the scripts run in slides, given the origin, path and session.
  // Payload i appears as the text of i, so the expected list is 0 through 299 in sending order.
  EXPECT_EQ(testing_support::relayed(app.window("slides")->scripts(), {"https://vorla.app", "/projects/deck-1/present", "S1"}), expected);
}

}  // namespace
}  // namespace vorla_presenter
