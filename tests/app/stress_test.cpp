// Launches and page requests at the same time, through the program's own entry points: fifty
// launches queue at the launch gate behind an exchange that takes a little time, while a thousand
// presenter_request calls go through the dispatcher. Meant to run under ThreadSanitizer as well
// as in the plain build: every launch is admitted in the order it arrived, every request is
// answered exactly once, and everything finishes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "launcher/exchange.hpp"
#include "launcher/launch.hpp"
#include "main/app_config.hpp"
#include "main/dispatcher.hpp"
#include "platform/fake/fake_app.hpp"
#include "presentation/state.hpp"
#include "url/encoding.hpp"
#include "fake_program.hpp"
#include "recording_reply.hpp"

namespace vorla_presenter {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::fake::FakeApp;
using testing_support::RecordingReply;

constexpr int kLaunches = 50;
constexpr int kRequests = 1000;
constexpr int kRequestThreads = 4;
const std::string kOrigin = "https://vorla.example";

// Appended rather than prefixed: g++ 12 raises a false -Wrestrict on a literal + a temporary string.
std::string two_digits(int i) { return std::string(i < 10 ? "0" : "") + std::to_string(i); }
std::string ticket(int i) { return "ticket-" + two_digits(i); }
std::string session(int i) { return "00000000-0000-4000-8000-0000000000" + two_digits(i); }
// Each launch its own build, so none takes the reuse path and each goes through the exchange.
std::string address(int i) { return kOrigin + "/projects/deck/present?build=" + std::to_string(i); }
std::string launch_link(int i) {
  return "vorla-present://open?url=" + url::form_urlencoded_byte_serialize(address(i)) + "&ticket=" + ticket(i);
}

// An exchange server that answers after a short while, or holds every answer until released. It
// notes the tickets in the order the requests came, which is the order the gate let launches in.
class SlowServer {
 public:
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    cv_.notify_all();
  }
  std::vector<std::string> tickets() const {
    std::lock_guard lock(mutex_);
    return tickets_;
  }
  std::size_t served() const { return served_.load(); }

  HttpClientFactory factory() {
    HttpClientFactory factory;
    factory.make = [this](HttpClientOptions) -> Result<std::unique_ptr<HttpClient>> {
      return std::unique_ptr<HttpClient>(std::make_unique<Client>(this));
    };
    return factory;
  }

 private:
  class Client final : public HttpClient {
   public:
    explicit Client(SlowServer* server) : server_(server) {}
    Result<HttpReply> post_json(const url::Url&, std::string_view body) override {
      auto document = json::parse(body);
      const std::string sent = document.at("ticket").get<std::string>();
      {
        std::unique_lock lock(server_->mutex_);
        server_->tickets_.push_back(sent);
        server_->cv_.wait(lock, [this] { return !server_->held_; });
      }
      std::this_thread::sleep_for(2ms);
      const int i = std::stoi(sent.substr(sent.size() - 2));
      server_->served_.fetch_add(1);
      const std::string returned = address(i) + "&session=" + session(i);
      return HttpReply{200, "{\"url\":" + vorla_presenter::json::quote(returned) +
                                ",\"cookie\":{\"name\":\"vorla_session\",\"value\":\"c\",\"expiresAt\":1900000000}}"};
    }

   private:
    SlowServer* server_;
  };

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<std::string> tickets_;
  std::atomic<std::size_t> served_{0};
};

// One request of each kind in turn (the end request only records an exit code in the fake).
json request_number(int n) {
  switch (n % 8) {
    case 0: return json{{"action", "displays"}};
    case 1: return json{{"action", "display"}, {"id", "1920:0:HDMI-1"}};
    case 2: return json::array({"notesDisplay", "0:0:DP-1"});
    case 3: return json{{"action", "fullscreen"}};
    case 4: return json{{"action", "presenter"}};
    case 5: return json{{"action", "ready"}};
    case 6: return json{{"action", "message"}, {"payload", {{"slide", n}}}};
    default: return json::array({"end"});
  }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

TEST(Stress, QueuedLaunchesAndPageRequestsAllFinishInOrder) {
  SlowServer server;
  FakeApp app(app_config());
  testing_support::set_up_program(app, server.factory());
  auto& gate = app.state<LaunchGate>().gate;
  // Should a check below give up early, the held launches must still be let go before the app goes.
  struct Release {
    SlowServer& server;
    ~Release() { server.hold(false); }
  } release{server};

  // The first launch holds the gate at its exchange; the others join the queue one by one, so
  // their order of arrival is known.
  server.hold(true);
  std::mutex outcomes_mutex;
  std::vector<std::string> failures;
  for (int i = 0; i < kLaunches; ++i) {
    app.spawn_blocking([&app, &outcomes_mutex, &failures, i] {
      auto outcome = launch_presentation(app, launch_link(i));
      if (outcome) return;
      std::lock_guard lock(outcomes_mutex);
      failures.push_back(ticket(i) + ": " + outcome.error());
    });
    ASSERT_TRUE(wait_until([&] { return gate.queued() == static_cast<std::uint64_t>(i + 1); }, 10s)) << i;
  }

  // Requests from whichever presentation windows exist at the time, spread over the launches:
  // about twenty per exchange served.
  std::vector<std::shared_ptr<RecordingReply>> replies(kRequests);
  std::vector<std::jthread> senders;
  for (int t = 0; t < kRequestThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int n = t; n < kRequests; n += kRequestThreads) {
        const auto due = static_cast<std::size_t>(n * kLaunches / kRequests);
        (void)wait_until([&] { return server.served() >= due; }, 10s);
        auto reply = std::make_shared<RecordingReply>();
        replies[static_cast<std::size_t>(n)] = reply;
        auto window = app.get_window(n % 3 == 0 ? "slides" : "presenter");
        auto address = window ? window->current_url() : platform::Result<std::string>();
        platform::InvokeCall call{"presenter_request", json{{"request", request_number(n)}}, std::move(window), reply,
                                  address.value_or("")};
        EXPECT_TRUE(handle_invoke(app, std::move(call)));
      }
    });
  }
  server.hold(false);
  senders.clear();  // joins

  ASSERT_TRUE(app.wait_idle(60s)) << "launches or requests did not finish";
  EXPECT_EQ(gate.queued(), 0U);
  EXPECT_TRUE(failures.empty()) << failures.front();

  std::vector<std::string> expected;
  for (int i = 0; i < kLaunches; ++i) expected.push_back(ticket(i));
  EXPECT_EQ(server.tickets(), expected);

  auto open = presentation_snapshot(app);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->session, session(kLaunches - 1));
  // No window of a replaced presentation is left behind.
  for (const char* label : {"presenter", "slides"}) {
    if (auto window = app.window(label)) {
      EXPECT_NE(window->options().address.find(session(kLaunches - 1)), std::string::npos) << label;
    }
  }

  int resolved = 0;
  for (int n = 0; n < kRequests; ++n) {
    auto& reply = replies[static_cast<std::size_t>(n)];
    ASSERT_TRUE(reply) << n;
    auto answer = reply->wait(10s);
    ASSERT_TRUE(answer) << "request " << n << " was never answered";
    EXPECT_EQ(reply->uses(), 1) << n;
    if (answer->index() == 0) {
      ++resolved;
      continue;
    }
    // A refusal is fine (the window may be gone or belong to a presentation already replaced),
    // a fault is not.
    const auto& text = std::get<1>(*answer);
    EXPECT_NE(text, "task panicked") << n;
    EXPECT_NE(text, "Presenter request failed") << n;
  }
  EXPECT_GT(resolved, 0);
}

}  // namespace
}  // namespace vorla_presenter
