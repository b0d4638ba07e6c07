// The ticket, the login cookie's value and the session ids never leave the program by its own
// outputs: not on standard error, not in an error text (returned to the page or shown in the home
// window), not in displays.json. Every launch and exchange failure is driven with distinctive
// secrets, and so is a launch that works.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "../launcher/fake_http.hpp"
#include "fake_program.hpp"
#include "json/writer.hpp"
#include "launcher/exchange.hpp"
#include "launcher/http_client.hpp"
#include "launcher/launch.hpp"
#include "launcher/open_presentation.hpp"
#include "main/app_config.hpp"
#include "platform/fake/fake_app.hpp"
#include "presentation/state.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {
namespace {

using platform::fake::FakeApp;
using testing::FakeServer;

constexpr std::string_view kTicket = "TKT-5f1e-secret";
constexpr std::string_view kCookieValue = "CKE-9a7d-secret";
constexpr std::string_view kSession = "5ec2e7a1-0b7f-4c2d-8e3a-9f1a2b3c4d5e";     // in the link
constexpr std::string_view kNewSession = "5ec2e7a1-aaaa-4bbb-8ccc-ddddeeeeffff";  // handed back by the server
const std::string kOrigin = "https://vorla.example";
const std::string kPath = "/projects/abc/present";
const std::string kAddress = kOrigin + kPath + "?session=" + std::string(kSession) + "&build=1";
const std::string kReturned = kOrigin + kPath + "?session=" + std::string(kNewSession) + "&build=1";

std::string launch_link(std::string_view address, std::string_view ticket = kTicket) {
  return "vorla-present://open?url=" + url::form_urlencoded_byte_serialize(address) +
         "&ticket=" + url::form_urlencoded_byte_serialize(ticket);
}

std::string reply_body(std::string_view address, std::string_view expires_at = "1900000000") {
  return "{\"url\":" + json::quote(address) + ",\"cookie\":{\"name\":\"vorla_session\",\"value\":" +
         json::quote(kCookieValue) + ",\"expiresAt\":" + std::string(expires_at) + "}}";
}

struct Env {
  Env() : app(app_config()) {
    testing_support::set_up_program(app, server.factory());
    server.answer_json(reply_body(kReturned));
  }

  // Launches from the home page's link field: the error comes back to the page, goes into the
  // home window's status line and onto standard error.
  Status open(const std::string& link) { return open_presentation(app, *app.get_window("home"), link); }

  std::string displays_json() {
    std::ifstream file(*app.config_dir() / "displays.json");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  FakeServer server;
  FakeApp app;
};

void expect_no_secret(std::string_view where, const std::string& text) {
  for (std::string_view secret : {kTicket, kCookieValue, kSession, kNewSession})
    EXPECT_EQ(text.find(secret), std::string::npos) << where << " carries " << secret << ": " << text;
}

void expect_nothing_leaked(Env& env, const std::string& stderr_text, const std::string& error) {
  expect_no_secret("standard error", stderr_text);
  expect_no_secret("the error text", error);
  for (const auto& script : env.app.window("home")->scripts()) expect_no_secret("the home window", script);
  expect_no_secret("displays.json", env.displays_json());
}

TEST(Secrets, NoLaunchFailureRevealsOne) {
  struct Case {
    std::string name;
    std::function<void(Env&)> arrange;
    std::string link;
    std::string error;
  };
  const std::string exchange_address = kOrigin + std::string(kExchangePath);
  const Case cases[] = {
      {"link without address", [](Env&) {}, "vorla-present://open?ticket=" + std::string(kTicket),
       "Missing presentation link"},
      {"address over plain HTTP", [](Env&) {},
       launch_link("http://vorla.example" + kPath + "?session=" + std::string(kSession)),
       "Use an HTTPS Vorla server (HTTP is supported only on localhost)"},
      {"ticket too long", [](Env&) {}, launch_link(kAddress, std::string(kTicket) + std::string(100, 'x')),
       "Invalid launch ticket"},
      {"no answer",
       [&](Env& e) { e.server.answer(std::unexpected(send_error_text(*url::Url::parse(exchange_address)))); },
       launch_link(kAddress), "error sending request for url (" + exchange_address + ")"},
      {"refused", [](Env& e) { e.server.answer_json(reply_body(kReturned), 403); }, launch_link(kAddress),
       std::string(kLinkExpired)},
      {"unreadable reply", [](Env& e) { e.server.answer_json(reply_body(kReturned, "\"soon\"")); },
       launch_link(kAddress), std::string(kBodyDecodeError)},
      {"reply in the wrong shape",
       [](Env& e) {
         // Appended rather than prefixed: g++ 12 raises a false -Wrestrict on a literal + a temporary string.
         e.server.answer_json(std::string("[") + json::quote(kReturned) + ",[\"vorla_session\"," +
                              json::quote(kCookieValue) + "]]");
       },
       launch_link(kAddress), std::string(kBodyDecodeError)},
      {"another presentation",
       [](Env& e) { e.server.answer_json(reply_body("https://other.example" + kPath + "?session=" + std::string(kNewSession))); },
       launch_link(kAddress), std::string(kDifferentPresentation)},
      {"unreadable address",
       [](Env& e) { e.server.answer_json(reply_body("https://vorla.example:99999" + kPath + "?session=" + std::string(kNewSession))); },
       launch_link(kAddress), "invalid port number"},
      {"refused address", [](Env& e) { e.server.answer_json(reply_body(kReturned + "&format=gif")); },
       launch_link(kAddress), "Unsupported presentation format"},
      {"expiry out of range", [](Env& e) { e.server.answer_json(reply_body(kReturned, "253402300800")); },
       launch_link(kAddress), "timestamp was not in range"},
      {"monitors", [](Env& e) { e.app.fail("monitors", "home", "monitor query failed"); }, launch_link(kAddress),
       "monitor query failed"},
      {"permission", [](Env& e) { e.app.fail("capability", "", "permission refused"); }, launch_link(kAddress),
       "permission refused"},
      {"state",
       [](Env& e) {
         try {
           auto guard = e.app.state<Runtime>().lock();
           throw std::runtime_error("fault inside the locked section");
         } catch (const std::runtime_error&) {
         }
       },
       launch_link(kAddress), "Presenter state unavailable"},
      {"cookie", [](Env& e) { e.app.fail("cookie", "home", "cookie refused"); }, launch_link(kAddress),
       "cookie refused"},
      {"window", [](Env& e) { e.app.fail("build", "presenter", "window refused"); }, launch_link(kAddress),
       "window refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    c.arrange(env);
    ::testing::internal::CaptureStderr();
    auto outcome = env.open(c.link);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(stderr_text, "Vorla Presenter: " + c.error + "\n");  // the line is there, and only it
    expect_nothing_leaked(env, stderr_text, outcome.error());
  }
}

TEST(Secrets, NoneInTheOutputsOfALaunchThatWorks) {
  Env env;
  const std::string hints =
      "&slideDisplay=" + url::form_urlencoded_byte_serialize(R"({"left":1920,"top":0,"width":1920,"height":1080,"index":1,"count":2})") +
      "&notesDisplay=" + url::form_urlencoded_byte_serialize(R"({"left":0,"top":0,"width":1920,"height":1080,"index":0,"count":2})");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(env.open(launch_link(kAddress + hints)));
  // The page loads with the session in its address; the log line names the path only.
  auto presenter = env.app.window("presenter");
  ASSERT_TRUE(presenter);
  presenter->load(presenter->options().address, platform::PageLoadKind::Finished);
  // The same link again moves the windows and writes displays.json.
  ASSERT_TRUE(env.open(launch_link(kAddress + hints)));
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(presenter->options().address.find(kNewSession), std::string::npos);  // the secret was there to leak
  EXPECT_EQ(stderr_text, "Vorla Presenter: presenter loaded " + kPath + "\n");
  EXPECT_EQ(env.displays_json(), R"({"display":"1920:0:HDMI-1","notesDisplay":"0:0:DP-1"})");
  ASSERT_EQ(env.app.cookies().size(), 1U);
  EXPECT_EQ(env.app.cookies()[0].value, kCookieValue);  // it went where it belongs
  expect_nothing_leaked(env, stderr_text, "");
}

}  // namespace
}  // namespace vorla_presenter
