// The launch road against the in-memory platform and a scripted exchange.

#include "launcher/launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_http.hpp"
#include "launcher/exchange.hpp"
#include "platform/fake/fake_app.hpp"
#include "presentation/displays.hpp"
#include "presentation/state.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeApp;
using testing::FakeServer;

// kTicket and kCookieValue are distinct marker strings. FailuresAfterTheExchange searches captured
// stderr for both of them.
constexpr std::string_view kSession = "0b7f2cde-8a0c-4d5e-9f1a-2b3c4d5e6f70";
constexpr std::string_view kNewSession = "5d1e6a4b-3c2f-4e8d-9a7b-6c5d4e3f2a10";
constexpr std::string_view kTicket = "T1CKET-secret";
constexpr std::string_view kCookieValue = "C00KIE-secret";
const std::string kOrigin = "https://vorla.example";
// The session parameter is not part of the reuse test, so kReturned, which differs only in
// session, names the same presentation.
const std::string kAddress = kOrigin + "/projects/abc/present?session=" + std::string(kSession) + "&build=1";
// What the server hands back for kAddress: the same presentation under another session.
const std::string kReturned = kOrigin + "/projects/abc/present?session=" + std::string(kNewSession) + "&build=1";

// The whole presentation address travels form-urlencoded as the url parameter. A ticket is
// appended only when one is given.
std::string launch_link(std::string_view address, std::optional<std::string_view> ticket = std::nullopt) {
  std::string link = "vorla-present://open?url=" + url::form_urlencoded_byte_serialize(address);
  if (ticket) link += "&ticket=" + url::form_urlencoded_byte_serialize(*ticket);
  return link;
}

// Builds a display hint as a JSON object holding a rectangle plus index and count, form-encoded so
// that it can be appended directly to a query as a parameter value.
std::string hint(int left, int top, int width, int height, int index, int count) {
  return url::form_urlencoded_byte_serialize("{\"left\":" + std::to_string(left) + ",\"top\":" + std::to_string(top) +
                                             ",\"width\":" + std::to_string(width) + ",\"height\":" +
                                             std::to_string(height) + ",\"index\":" + std::to_string(index) +
                                             ",\"count\":" + std::to_string(count) + "}");
}

// One program's worth of platform, state and server.
struct Env {
  // Registers the Runtime, LaunchGate and HttpClientFactory states the launch code reads from the
  // app. It also builds a visible home window and sets two 1920x1080 monitors side by side, DP-1
  // at x 0 and HDMI-1 at x 1920.
  Env() {
    app.states().manage(std::make_shared<Runtime>());
    app.states().manage(std::make_shared<LaunchGate>());
    app.states().manage(std::make_shared<HttpClientFactory>(server.factory()));
    platform::WindowOptions home;
    home.label = "home";
    home.visible = true;
    EXPECT_TRUE(app.build_window(home));
    app.set_monitors({{"DP-1", 0, 0, 1920, 1080, 1.0}, {"HDMI-1", 1920, 0, 1920, 1080, 1.0}}, 0);
    // Default answer for every exchange: kReturned plus a session cookie. Tests that need a
    // different answer override it before they launch.
    server.answer_exchange(kReturned, LoginCookie{"vorla_session", std::string(kCookieValue), 1900000000});
  }

  Status launch(const std::string& link) { return launch_presentation(app, link); }
  // Returns a copy of the stored presentation record, or nullopt when no record exists.
  std::optional<ActivePresentation> open() {
    auto snapshot = presentation_snapshot(app);
    if (!snapshot) return std::nullopt;
    return *snapshot;
  }
  bool has(std::string_view label) { return app.get_window(label) != nullptr; }
  // An absent entry yields log().size(). EXPECT_LT between two indices therefore also fails when
  // the later entry is missing, and logged() compares against that size.
  std::size_t index_in_log(std::string_view entry) {
    auto log = app.log();
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
  }
  bool logged(std::string_view entry) { return index_in_log(entry) < app.log().size(); }
  std::filesystem::path preferences_file() { return *app.config_dir() / "displays.json"; }
  // Throws while the Runtime lock guard is held and swallows the exception. The "state" case in
  // FailuresAfterTheExchange expects a later launch to report "Presenter state unavailable" after
  // this.
  void poison() {
    try {
      auto guard = app.state<Runtime>().lock();
      throw std::runtime_error("fault inside the locked section");
    } catch (const std::runtime_error&) {
    }
  }

  // The server is declared before the app, so the app is destroyed first. The factory lambda's
  // captured server pointer stays valid as long as the app exists.
  FakeServer server;
  FakeApp app;
};

TEST(Launch, TicketLinkOpensThePresentationInOrder) {
  Env env;
  ASSERT_TRUE(env.launch(launch_link(kAddress, kTicket)));

  const auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].address, kOrigin + "/api/presenter/exchange");
  EXPECT_EQ(requests[0].body, "{\"ticket\":\"T1CKET-secret\"}");

  auto open = env.open();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->session, kNewSession);  // the server's address replaced the link's
  // The returned address carried session and build. The launch added native and format, which
  // makes four pairs.
  EXPECT_EQ(url::form_urlencoded_parse(open->url.query().value_or("")).size(), 4U);  // session, build, native, format
  EXPECT_TRUE(open->displays.empty());
  EXPECT_FALSE(open->slide_display);
  EXPECT_FALSE(open->notes_display);
  EXPECT_TRUE(open->fullscreen);
  EXPECT_FALSE(open->presenter_ready);
  EXPECT_FALSE(open->slides_ready);

  const auto sets = env.app.capabilities();
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_EQ(sets[0].identifier, "presentation-" + std::string(kNewSession));
  EXPECT_EQ(sets[0].description, "");
  EXPECT_EQ(sets[0].windows, (std::vector<std::string>{"slides", "presenter"}));
  EXPECT_EQ(sets[0].remote_urls, (std::vector<std::string>{"https://vorla.example/*"}));
  EXPECT_TRUE(sets[0].local);
  EXPECT_EQ(sets[0].permissions, (std::vector<std::string>{"allow-presenter-request"}));

  const auto cookies = env.app.cookies();
  ASSERT_EQ(cookies.size(), 1U);
  EXPECT_EQ(cookies[0].value, kCookieValue);
  EXPECT_EQ(cookies[0].domain, "vorla.example");

  // Home hidden first; the cookie is set after the permission and before the presenter window.
  const auto hide = env.index_in_log("home:hide");
  // Each index equals log().size() when its entry is missing, so this chain of comparisons also
  // proves that all four entries were logged.
  const auto grant = env.index_in_log("app:capability(presentation-" + std::string(kNewSession) + ")");
  const auto cookie = env.index_in_log("home:cookie(vorla_session)");
  const auto build = env.index_in_log("presenter:build");
  EXPECT_LT(hide, grant);
  EXPECT_LT(grant, cookie);
  EXPECT_LT(cookie, build);
  EXPECT_LT(build, env.app.log().size());

  auto presenter = env.app.window("presenter");
  ASSERT_TRUE(presenter);
  EXPECT_FALSE(presenter->visible());
  // Only the presenter window exists so far, and it is still hidden.
  EXPECT_FALSE(env.has("slides"));  // built when the presenter page is ready
  EXPECT_FALSE(env.app.window("home")->visible());
}

TEST(Launch, AddressWithoutTicketSkipsExchangeAndCookie) {
  Env env;
  ASSERT_TRUE(env.launch(kAddress));
  EXPECT_TRUE(env.server.requests().empty());
  EXPECT_TRUE(env.app.cookies().empty());
  auto open = env.open();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->session, kSession);
  EXPECT_TRUE(env.has("presenter"));
  ASSERT_EQ(env.app.capabilities().size(), 1U);
  EXPECT_EQ(env.app.capabilities()[0].identifier, "presentation-" + std::string(kSession));
}

TEST(Launch, HideAndFocusFailuresAreIgnored) {
  Env env;
  env.app.fail("hide", "home", "hide refused");
  env.app.fail("focus", "presenter", "focus refused");
  ASSERT_TRUE(env.launch(kAddress));
  // The second launch of the same address takes the reuse path, which ends by focusing the
  // presenter, so the focus failure is exercised there.
  ASSERT_TRUE(env.launch(kAddress));  // the reuse path ends with the focus
  EXPECT_TRUE(env.has("presenter"));
}

TEST(Launch, InvalidLinkChangesNothing) {
  Env env;
  ASSERT_TRUE(env.launch(kAddress));
  env.app.window("home")->show();
  env.app.clear_log();
  // This link has a ticket but no url parameter. It is refused before any platform call, as the
  // empty log below confirms.
  auto refused = env.launch("vorla-present://open?ticket=" + std::string(kTicket));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Missing presentation link");
  EXPECT_TRUE(env.app.log().empty());  // the home window was not even hidden
  EXPECT_TRUE(env.app.window("home")->visible());
  EXPECT_TRUE(env.has("presenter"));
  EXPECT_EQ(env.open()->session, kSession);
}

// The reuse test: only origin, path, the first `build` and the first `format` tell presentations apart.
TEST(Launch, SamePresentationIsReusedOtherwiseReplaced) {
  struct Case {
    std::string address;
    bool reused;
  };
  const std::string base = kOrigin + "/projects/abc/present";
  // session, view and native differ from kAddress in these cases without preventing reuse. The
  // ":443" case is the https default port written out explicitly.
  const Case cases[] = {
      {base + "?session=" + std::string(kNewSession) + "&build=1&view=slides&native=web", true},
      {base + "?build=1&format=svg", true},
      {kOrigin + ":443/projects/abc/present?build=1", true},
      // Validation keeps the last of repeated pairs, so this link asks for build 2.
      {base + "?build=2&build=1", true},
      {base + "?build=1&build=2", false},
      {base + "?build=2", false},
      {base + "?build=", false},  // present but empty differs from 1
      {base, false},
      {base + "?build=1&format=pdf", false},
      {kOrigin + ":8443/projects/abc/present?build=1", false},
      {kOrigin + "/projects/abd/present?build=1", false},
  };
  for (const auto& c : cases) {
    Env env;
    // Each case starts from a fresh Env with kAddress already open. The exchange answer is then
    // set to the case's address, so a replacing launch opens what it asked for.
    ASSERT_TRUE(env.launch(kAddress));
    env.app.clear_log();
    env.server.answer_exchange(c.address, LoginCookie{"vorla_session", "v", 1});
    // An over-long ticket proves that the reuse test runs before the ticket step.
    const std::string ticket(c.reused ? 101 : 10, 't');
    auto outcome = env.launch(launch_link(c.address, ticket));
    ASSERT_TRUE(outcome) << c.address << ": " << outcome.error();
    if (c.reused) {
      EXPECT_TRUE(env.server.requests().empty()) << c.address;
      EXPECT_EQ(env.app.capabilities().size(), 1U) << c.address;
      EXPECT_EQ(env.open()->session, kSession) << c.address;
      EXPECT_TRUE(env.logged("presenter:focus")) << c.address;
      EXPECT_FALSE(env.logged("presenter:build")) << c.address;
    } else {
      EXPECT_EQ(env.server.requests().size(), 1U) << c.address;
      // A replacing launch grants a second capability set; the first one stays registered.
      EXPECT_EQ(env.app.capabilities().size(), 2U) << c.address;
      EXPECT_TRUE(env.logged("presenter:destroy")) << c.address;
      EXPECT_TRUE(env.logged("presenter:build")) << c.address;
    }
  }
}

TEST(Launch, ReuseAppliesHintsThatFindADisplay) {
  Env env;
  ASSERT_TRUE(env.launch(kAddress));
  env.app.clear_log();
  // Slides on the second display, notes on the first: both ids stored and written.
  ASSERT_TRUE(env.launch(kAddress + "&slideDisplay=" + hint(1920, 0, 1920, 1080, 1, 2) +
                         "&notesDisplay=" + hint(0, 0, 1920, 1080, 0, 2)));
  auto open = env.open();
  // A display id is built as left:top:name from the monitor the hint matches. For example, HDMI-1
  // at (1920, 0) gives "1920:0:HDMI-1".
  EXPECT_EQ(open->slide_display, "1920:0:HDMI-1");
  EXPECT_EQ(open->notes_display, "0:0:DP-1");
  std::ifstream file(env.preferences_file());
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"display":"1920:0:HDMI-1","notesDisplay":"0:0:DP-1"})");
  EXPECT_TRUE(env.logged("presenter:focus"));
  EXPECT_EQ(env.app.capabilities().size(), 1U);

  // A hint that names no display changes nothing but the focus.
  std::filesystem::remove(env.preferences_file());
  env.app.clear_log();
  // A left of 5000 lies on no monitor, so the stored choice and the preferences file both stay as
  // they were.
  ASSERT_TRUE(env.launch(kAddress + "&slideDisplay=" + hint(5000, 0, 800, 600, 0, 5)));
  EXPECT_EQ(env.open()->slide_display, "1920:0:HDMI-1");
  EXPECT_FALSE(std::filesystem::exists(env.preferences_file()));
  EXPECT_EQ(env.app.log(), (std::vector<std::string>{"home:hide", "presenter:focus"}));
}

TEST(Launch, ReuseFailuresAreReturned) {
  {
    Env env;
    ASSERT_TRUE(env.launch(kAddress));
    env.app.fail("monitors", "home", "monitor query failed");
    // The monitor query fails during the reuse path. The error is returned, but the open
    // presentation and its window are kept.
    auto outcome = env.launch(kAddress);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "monitor query failed");
    EXPECT_TRUE(env.has("presenter"));
    EXPECT_TRUE(env.open());
  }
  {
    Env env;
    ASSERT_TRUE(env.launch(kAddress));
    env.app.fail("config_dir", "", "no configuration folder");
    auto outcome = env.launch(kAddress + "&slideDisplay=" + hint(1920, 0, 1920, 1080, 1, 2));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "no configuration folder");
    // The save to the configuration folder fails after the hint is stored, and the focus step is
    // then never reached.
    EXPECT_EQ(env.open()->slide_display, "1920:0:HDMI-1");  // stored before the save failed
    EXPECT_FALSE(env.logged("presenter:focus"));
  }
}

TEST(Launch, TicketOfAHundredBytesIsTheLongest) {
  Env env;
  // Another project is opened first, so the ticketed kAddress link is not reused and goes through
  // the ticket check.
  ASSERT_TRUE(env.launch(kOrigin + "/projects/other/present"));
  ASSERT_TRUE(env.launch(launch_link(kAddress, std::string(100, 'x'))));
  EXPECT_EQ(env.server.requests().size(), 1U);

  Env over;
  ASSERT_TRUE(over.launch(kOrigin + "/projects/other/present"));
  const auto before = over.open();
  over.app.clear_log();
  auto refused = over.launch(launch_link(kAddress, std::string(101, 'x')));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid launch ticket");
  EXPECT_TRUE(over.server.requests().empty());
  EXPECT_EQ(over.open()->url, before->url);
  EXPECT_TRUE(over.has("presenter"));
  // The 101-byte ticket is refused after the home window is hidden and before any request is sent
  // or any window is touched.
  EXPECT_EQ(over.app.log(), std::vector<std::string>{"home:hide"});
}

// Every failed exchange, the reply's cookie expiry included, is found before anything is closed:
// the talk that was going on goes on.
TEST(Launch, ExchangeFailureLeavesTheOpenPresentation) {
  struct Case {
    std::string name;
    std::function<void(Env&)> arrange;
    std::string error;
  };
  // A 500 status maps to the user-facing expiry message. The two cookie expiries lie outside the
  // range the launch accepts, so they are rejected after a successful reply.
  const Case cases[] = {
      {"status", [](Env& e) { e.server.answer_json("{}", 500); },
       "The presentation link expired. Click Present again in Vorla or your editor."},
      {"expiry after the calendar",
       [](Env& e) {
         e.server.answer_exchange(kReturned, LoginCookie{"vorla_session", std::string(kCookieValue), 253402300800});
       },
       "timestamp was not in range"},
      {"expiry before the calendar",
       [](Env& e) {
         e.server.answer_exchange(kReturned, LoginCookie{"vorla_session", std::string(kCookieValue), -377705116801});
       },
       "timestamp was not in range"},
  };
  for (const auto& c : cases) {
    Env env;
    ASSERT_TRUE(env.launch(kOrigin + "/projects/other/present"));
    const auto before = env.open();
    c.arrange(env);
    env.app.clear_log();
    auto refused = env.launch(launch_link(kAddress, kTicket));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
    EXPECT_EQ(env.open()->url, before->url) << c.name;
    EXPECT_TRUE(env.has("presenter")) << c.name;
    EXPECT_EQ(env.app.capabilities().size(), 1U) << c.name;
    EXPECT_TRUE(env.app.cookies().empty()) << c.name;
    // Only the hide was logged: the old presentation was not closed, and no permission or cookie
    // was added.
    EXPECT_EQ(env.app.log(), std::vector<std::string>{"home:hide"}) << c.name;
  }
}

TEST(Launch, WaitsForTheOldWindowsToGo) {
  Env env;
  ASSERT_TRUE(env.launch(kOrigin + "/projects/other/present"));
  // Window destroys are queued instead of carried out, so the launch finds the previous windows
  // still present.
  env.app.defer_destroys(true);

  // The old windows never go: the launch gives up after its bounded wait, with nothing opened.
  const auto start = std::chrono::steady_clock::now();
  auto stuck = env.launch(kAddress);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "The previous presentation is still closing");
  // Shows that the launch waited out its bounded wait, about two seconds, before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_FALSE(env.open());
  EXPECT_EQ(env.app.capabilities().size(), 1U);

  // They go while the launch waits: it carries on.
  std::jthread main_loop([&] {
    // Stands in for the main loop, finishing the queued destroys while the launch below is still
    // waiting. The jthread is joined when the test's scope ends.
    std::this_thread::sleep_for(150ms);
    env.app.run_deferred_destroys();
  });
  ASSERT_TRUE(env.launch(kAddress));
  EXPECT_EQ(env.open()->session, kSession);
  EXPECT_TRUE(env.has("presenter"));
}

TEST(Launch, HintsWinOverTheSavedChoice) {
  struct Case {
    std::string file;
    std::string query;
    std::optional<std::string> slide;
    std::optional<std::string> notes;
  };
  // A hint overrides only the role it names; the other role keeps its saved id. A file that fails
  // to parse counts as having no saved choice.
  const Case cases[] = {
      // Saved ids are taken as they are, even one no longer connected.
      {R"({"display":"0:0:DP-1","notesDisplay":"9:9:Gone"})", "", "0:0:DP-1", "9:9:Gone"},
      {R"({"display":"0:0:DP-1","notesDisplay":"9:9:Gone"})", "&notesDisplay=" + hint(1920, 0, 1920, 1080, 1, 2),
       "0:0:DP-1", "1920:0:HDMI-1"},
      {R"({"display":"0:0:DP-1"})", "&slideDisplay=" + hint(1920, 0, 1920, 1080, 1, 2), "1920:0:HDMI-1",
       std::nullopt},
      {"not json", "&slideDisplay=" + hint(0, 0, 1920, 1080, 0, 2), "0:0:DP-1", std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Env env;
    std::filesystem::create_directories(env.preferences_file().parent_path());
    // An empty file string means no preferences file is written at all.
    if (!c.file.empty()) std::ofstream(env.preferences_file()) << c.file;
    ASSERT_TRUE(env.launch(kAddress + c.query));
    auto open = env.open();
    EXPECT_EQ(open->slide_display, c.slide) << c.file << c.query;
    EXPECT_EQ(open->notes_display, c.notes) << c.file << c.query;
  }
}

TEST(Launch, OnASingleDisplayTheSavedChoiceWaitsForASecondOne) {
  Env env;
  env.app.set_monitors({{"DP-1", 0, 0, 1920, 1080, 1.0}}, 0);
  std::filesystem::create_directories(env.preferences_file().parent_path());
  std::ofstream(env.preferences_file()) << R"({"display":"1920:0:HDMI-1","notesDisplay":"0:0:DP-1"})";
  // The page's hint names the one display there is: forced, so it is no choice to keep.
  ASSERT_TRUE(env.launch(kAddress + "&slideDisplay=" + hint(0, 0, 1920, 1080, 0, 1)));
  // The forced slide display is stored, while presenter_choice still reports the saved two-display
  // choice instead of this one.
  auto open = env.open();
  EXPECT_EQ(open->slide_display, "0:0:DP-1");
  EXPECT_EQ(presenter_choice(*open), (DisplayChoice{"1920:0:HDMI-1", "0:0:DP-1"}));
}

// Every failing step after the exchange: what stays behind.
TEST(Launch, FailuresAfterTheExchange) {
  // record_stored says whether a presentation record survives the failure, sets_added how many
  // capability sets were granted, and cookie_set whether the cookie was written before the
  // failure.
  struct Case {
    std::string name;
    std::function<void(Env&)> arrange;
    std::string error;
    bool record_stored;
    std::size_t sets_added;
    bool cookie_set = false;
  };
  // Cases run in step order: display query, permission, state, cookie and window. Each later step
  // leaves more behind.
  const Case cases[] = {
      {"displays", [](Env& e) { e.app.fail("monitors", "home", "monitor query failed"); }, "monitor query failed",
       false, 0},
      {"permission", [](Env& e) { e.app.fail("capability", "", "permission refused"); }, "permission refused", false,
       0},
      {"state", [](Env& e) { e.poison(); }, "Presenter state unavailable", false, 1},
      {"cookie", [](Env& e) { e.app.fail("cookie", "home", "cookie refused"); }, "cookie refused", true, 1},
      {"window", [](Env& e) { e.app.fail("build", "presenter", "window refused"); }, "window refused", false, 1, true},
  };
  for (const auto& c : cases) {
    Env env;
    ASSERT_TRUE(env.launch(kOrigin + "/projects/other/present"));
    c.arrange(env);
    ::testing::internal::CaptureStderr();
    auto outcome = env.launch(launch_link(kAddress, kTicket));
    // Stderr is captured so that the ticket and the cookie value can be shown never to appear in
    // what the launch prints while failing.
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.error) << c.name;
    EXPECT_EQ(stderr_text.find(kTicket), std::string::npos) << c.name;
    EXPECT_EQ(stderr_text.find(kCookieValue), std::string::npos) << c.name;
    // The previous presentation is closed whatever failed; no presentation window is left.
    EXPECT_FALSE(env.has("presenter")) << c.name;
    EXPECT_FALSE(env.has("slides")) << c.name;
    // The state case skips the record check, since its Runtime lock was poisoned by Env::poison.
    if (c.name != "state") {
      auto open = env.open();
      EXPECT_EQ(open.has_value(), c.record_stored) << c.name;
      if (open) {
        EXPECT_EQ(open->session, kNewSession) << c.name;
      }
    }
    EXPECT_EQ(env.app.capabilities().size(), 1 + c.sets_added) << c.name;
    EXPECT_EQ(env.app.cookies().size(), c.cookie_set ? 1U : 0U) << c.name;
  }
}

// The record stays after the cookie failure, but its window is missing. The same address therefore
// does not count as reuse: a fresh window is built and a second capability set is granted.
TEST(Launch, RecordWithoutWindowIsReplacedByTheNextLaunch) {
  Env env;
  env.app.fail("cookie", "home", "cookie refused");
  ASSERT_FALSE(env.launch(launch_link(kAddress, kTicket)));
  ASSERT_TRUE(env.open());
  env.app.clear_failures();
  ASSERT_TRUE(env.launch(kAddress));  // the same presentation, but its window is missing
  EXPECT_TRUE(env.has("presenter"));
  EXPECT_EQ(env.open()->session, kSession);
  EXPECT_EQ(env.app.capabilities().size(), 2U);
}

TEST(Launch, LaunchesRunOneAfterTheOther) {
  Env env;
  // While the server is held, the first launch blocks inside post_json, holding the gate until
  // hold(false).
  env.server.hold(true);
  std::mutex mutex;
  std::vector<std::string> finished;
  env.app.spawn_blocking([&] {
    auto outcome = env.launch(launch_link(kAddress, kTicket));
    std::lock_guard lock(mutex);
    finished.push_back(outcome ? "first" : "first: " + outcome.error());
  });
  ASSERT_TRUE(env.server.wait_for_requests(1));
  // An invalid link needs no gate-protected work, yet it waits for the first launch.
  env.app.spawn_blocking([&] {
    // "nonsense" fails validation, yet its result must still come after the first launch, because
    // every launch passes through the gate.
    auto outcome = env.launch("nonsense");
    std::lock_guard lock(mutex);
    finished.push_back(outcome ? "second" : "second: " + outcome.error());
  });
  // The same link again, queued third, finds the presentation open.
  std::this_thread::sleep_for(50ms);
  // The sleep lets the second launch queue before the third. The third then reuses the
  // presentation the first one opened.
  env.app.spawn_blocking([&] {
    auto outcome = env.launch(launch_link(kAddress, kTicket));
    std::lock_guard lock(mutex);
    finished.push_back(outcome ? "third" : "third: " + outcome.error());
  });
  // With the first launch still held, none of the three may have finished after 200 ms.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(finished.empty());
  }
  env.server.hold(false);
  ASSERT_TRUE(env.app.wait_idle());
  // The gate opens as a launch returns, so the last two may report in either order.
  std::sort(finished.begin(), finished.end());
  // Only one exchange request was made, and the presenter was built before it was focused, which
  // shows that the third launch took the reuse path.
  EXPECT_EQ(finished, (std::vector<std::string>{"first", "second: Use a Vorla presentation link", "third"}));
  EXPECT_EQ(env.server.requests().size(), 1U);
  EXPECT_EQ(env.app.capabilities().size(), 1U);
  EXPECT_LT(env.index_in_log("presenter:build"), env.index_in_log("presenter:focus"));
  EXPECT_TRUE(env.logged("presenter:focus"));
  // No launch is left waiting at the gate once all three have returned.
  EXPECT_EQ(env.app.state<LaunchGate>().gate.queued(), 0U);
}

TEST(Launch, PermissionSetParts) {
  platform::Capability empty;
  auto with = capability_allow_presenter_request(empty);
  EXPECT_EQ(with.permissions, std::vector<std::string>{"allow-presenter-request"});

  // The origin text leaves out a default port and keeps any other.
  Env env;
  // The http origin keeps its non-default port 3000. The https origin drops 443 and keeps the IPv6
  // host in brackets, and the set identifier is "presentation-" followed by the given session
  // text.
  ASSERT_TRUE(grant_presentation_permission(env.app, *url::Url::parse("http://localhost:3000/projects/abc/present"), "s"));
  ASSERT_TRUE(grant_presentation_permission(env.app, *url::Url::parse("https://[::1]:443/projects/abc/present"), "s"));
  auto sets = env.app.capabilities();
  ASSERT_EQ(sets.size(), 2U);
  EXPECT_EQ(sets[0].remote_urls, std::vector<std::string>{"http://localhost:3000/*"});
  EXPECT_EQ(sets[1].remote_urls, std::vector<std::string>{"https://[::1]/*"});
  EXPECT_EQ(sets[1].identifier, "presentation-s");
}

}  // namespace
}  // namespace vorla_presenter
