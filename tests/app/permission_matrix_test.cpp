// Which window may run which command, once a presentation is open: every command from every
// window, on its own page, on a page of another origin and on a page it was navigated to, sent
// the way a page sends it and passed through the same call check the GTK platform uses.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "../launcher/fake_http.hpp"
#include "fake_program.hpp"
#include "installation/installation.hpp"
#include "launcher/launch.hpp"
#include "main/app_config.hpp"
#include "main/dispatcher.hpp"
#include "platform/fake/fake_app.hpp"
#include "presentation/requests.hpp"
#include "presentation/state.hpp"
#include "recording_reply.hpp"
#include "../support/relayed.hpp"

namespace vorla_presenter {
namespace {

using nlohmann::json;
using platform::fake::FakeApp;
using testing_support::RecordingReply;

constexpr const char* kOrigin = "https://vorla.example";
constexpr const char* kAddress = "https://vorla.example/projects/abc/present?session=S1";
constexpr const char* kAnyValue = "<a value>";

class PermissionMatrixTest : public ::testing::Test {
 protected:
  PermissionMatrixTest() : app(app_config()) {
    unsetenv(std::string(kBundleDirVariable).c_str());
    testing_support::set_up_program(app, server.factory());
    app.set_invoke_handler(handle_invoke);
    EXPECT_TRUE(launch_presentation(app, kAddress));
    // The pages report ready as they do: the presenter's ready builds the slides window.
    EXPECT_EQ(call("presenter", "presenter_request", R"({"request":{"action":"ready"}})"), "null");
    EXPECT_EQ(call("slides", "presenter_request", R"({"request":{"action":"ready"}})"), "null");
  }

  // The page's answer: the value's JSON text, or the rejection text.
  // `document`: the calling document's address, when it is not the one the window shows.
  std::string call(std::string_view label, std::string_view command, std::string_view args,
                   std::optional<std::string> document = std::nullopt) {
    auto reply = std::make_shared<RecordingReply>();
    app.page_call(label, R"({"c":")" + std::string(command) + R"(","a":)" + std::string(args) + "}", reply,
                  std::move(document));
    auto answer = reply->wait();
    if (!answer) return "<no answer>";
    if (const auto* text = std::get_if<std::string>(&*answer)) return *text;
    return std::get<json>(*answer).dump();
  }

  // The page the open presentation's relays are meant for.
  testing_support::RelayTarget relay_target() {
    auto guard = app.state<Runtime>().lock();
    EXPECT_TRUE(guard && guard->presentation());
    return {kOrigin, "/projects/abc/present", guard->presentation()->session};
  }

  testing::FakeServer server;
  FakeApp app;
};

TEST_F(PermissionMatrixTest, EachCommandFromEachWindowAndPage) {
  const std::string own_presenter = *app.window("presenter")->current_url();
  const std::string own_slides = *app.window("slides")->current_url();
  const std::string foreign = "https://evil.example/projects/abc/present?session=S1&view=slides";
  const std::string stray = std::string(kOrigin) + "/stray?session=S1";

  const std::string commands[] = {"installation_info", "install_application", "open_presentation",
                                  "presenter_request"};
  const std::string args[] = {"{}", "{}", "{}", R"({"request":{"action":"displays"}})"};
  const std::string acl[] = {"Command installation_info not allowed by ACL",
                             "Command install_application not allowed by ACL",
                             "Command open_presentation not allowed by ACL",
                             "Command presenter_request not allowed by ACL"};
  const std::string missing_input =
      "invalid args `input` for command `open_presentation`: command open_presentation missing required key input";
  const std::string not_part(kNotPartOfPresentation);
  struct Row {
    std::string label;
    std::string page;
    std::string page_name;
    std::string answers[4];  // per command; kAnyValue: answered with a value
  };
  const Row rows[] = {
      {"home", "vorla-app://app/index.html", "own",
       {kAnyValue, std::string(kUsePlatformInstaller), missing_input, acl[3]}},
      {"home", foreign, "foreign", {acl[0], acl[1], acl[2], acl[3]}},
      {"home", kAddress, "navigated", {acl[0], acl[1], acl[2], acl[3]}},
      {"presenter", own_presenter, "own", {acl[0], acl[1], acl[2], kAnyValue}},
      {"presenter", foreign, "foreign", {acl[0], acl[1], acl[2], acl[3]}},
      {"presenter", stray, "navigated", {acl[0], acl[1], acl[2], not_part}},
      {"slides", own_slides, "own", {acl[0], acl[1], acl[2], kAnyValue}},
      {"slides", foreign, "foreign", {acl[0], acl[1], acl[2], acl[3]}},
      {"slides", stray, "navigated", {acl[0], acl[1], acl[2], not_part}},
  };
  for (const auto& row : rows) {
    app.window(row.label)->set_url(row.page);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(row.label + " on its " + row.page_name + " page: " + commands[i]);
      const std::string answer = call(row.label, commands[i], args[i]);
      if (row.answers[i] == kAnyValue)
        EXPECT_TRUE(answer.starts_with("{")) << answer;
      else
        EXPECT_EQ(answer, row.answers[i]);
    }
  }
}

TEST_F(PermissionMatrixTest, MessagesTooBigToReadAreRefusedAndTheNextRequestIsServed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string huge = "\"" + std::string(10'000'000, 'x') + "\"";
  for (const std::string* payload : {&deep, &huge}) {
    for (const char* form : {R"({"request":{"action":"message","payload":)", R"({"request":["message",)"}) {
      const std::string close = form[11] == '{' ? "}}" : "]}";
      EXPECT_EQ(call("presenter", "presenter_request", form + *payload + close), "Presentation message is too large");
    }
  }
  EXPECT_EQ(app.window("slides")->scripts(), std::vector<std::string>{});
  EXPECT_EQ(call("presenter", "presenter_request", R"({"request":{"action":"message","payload":[[1]]}})"), "null");
  EXPECT_EQ(testing_support::relayed(app.window("slides")->scripts(), relay_target()),
            std::vector<std::string>{"[[1]]"});
}

TEST_F(PermissionMatrixTest, CallsTooLongToSendWholeAreRefusedShortly) {
  // The text as the page's invoke world sends a call too long to send: a NUL and its beginning.
  auto sent = [&](std::string_view label, std::string text) {
    auto reply = std::make_shared<RecordingReply>();
    app.page_call(label, std::move(text), reply);
    auto answer = reply->wait();
    if (!answer) return std::string("<no answer>");
    if (const auto* refusal = std::get_if<std::string>(&*answer)) return *refusal;
    return std::get<json>(*answer).dump();
  };
  const std::string head = std::string(1, '\0');
  const std::string message = R"({"c":"presenter_request","a":{"request":{"action":"message","payload":"xxxx)";
  EXPECT_EQ(sent("presenter", head + message), "Presentation message is too large");
  // From a page of another origin, or with a command no one knows, the refusal quotes little.
  app.window("slides")->set_url("https://evil.example/");
  EXPECT_EQ(sent("slides", head + message), "Command presenter_request not allowed by ACL");
  EXPECT_EQ(sent("slides", head + R"({"c":")" + std::string(1000, 'x')), "invalid invoke message");
  const std::string name(100000, 'n');
  EXPECT_EQ(sent("slides", R"({"c":")" + name + R"(","a":{}})"),
            "Command " + name.substr(0, 64) + "... not allowed by ACL");
  EXPECT_EQ(app.window("slides")->scripts(), std::vector<std::string>{});
  EXPECT_EQ(app.window("presenter")->scripts(), std::vector<std::string>{});
}

TEST_F(PermissionMatrixTest, ACallFromAnotherDocumentIsRefusedWhileTheWindowShowsThePresentation) {
  // The window shows the presentation's page while the call comes from another document of its
  // origin: one that is leaving for it, or one that is taking its place.
  const std::string not_part(kNotPartOfPresentation);
  const std::string documents[] = {std::string(kOrigin) + "/login?next=x",
                                   std::string(kOrigin) + "/projects/abc/present?session=S2&view=slides",
                                   std::string(kOrigin) + "/projects/abc/present/x?session=S1&view=slides"};
  for (const char* label : {"presenter", "slides"}) {
    for (const auto& document : documents) {
      SCOPED_TRACE(std::string(label) + " called from " + document);
      EXPECT_EQ(call(label, "presenter_request", R"({"request":{"action":"displays"}})", document), not_part);
      EXPECT_EQ(call(label, "presenter_request", R"({"request":["message","notes"]})", document), not_part);
      EXPECT_EQ(call(label, "presenter_request", R"({"request":["message",")" + std::string(100000, 'x') + R"("]})",
                     document),
                not_part);
    }
  }
  EXPECT_EQ(app.window("slides")->scripts(), std::vector<std::string>{});
  EXPECT_EQ(app.window("presenter")->scripts(), std::vector<std::string>{});
  // The presentation's own document, with its own address, is served.
  EXPECT_EQ(call("slides", "presenter_request", R"({"request":["message","notes"]})",
                 *app.window("slides")->current_url()),
            "null");
}

}  // namespace
}  // namespace vorla_presenter
