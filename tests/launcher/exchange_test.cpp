// The ticket exchange (against a scripted client and against the sample service) and the login
// cookie.

#include "launcher/exchange.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "fake_http.hpp"
#include "json/writer.hpp"
#include "platform/fake/fake_app.hpp"
#include "url/encoding.hpp"
#include "sample_service.hpp"

namespace vorla_presenter {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

// Distinct strings, so expect_no_secret can search any error text for them; kCookieValue is also
// the value in the default cookie of exchange_body.
constexpr std::string_view kTicket = "T1CKET-secret";
constexpr std::string_view kCookieValue = "C00KIE-secret";
const std::string kAddress = "https://vorla.example/projects/abc/present?session=0b7f2cde-8a0c-4d5e-9f1a-2b3c4d5e6f70";

// Reports the failing text through EXPECT_TRUE, so a bad literal in a case table names itself in
// the test output.
url::Url parse(std::string_view text) {
  auto parsed = url::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// Builds a reply in the object form. The url is JSON-quoted so that any address stays a valid
// string. The cookie is pasted in raw, so cases can hand the reader malformed, duplicated or
// mistyped cookie fields.
std::string exchange_body(std::string_view url, std::string_view cookie = R"({"name":"s","value":"C00KIE-secret","expiresAt":1})") {
  return "{\"url\":" + json::quote(url) + ",\"cookie\":" + std::string(cookie) + "}";
}

// Every failure: the ticket and the cookie value stay out of the text.
void expect_no_secret(const std::string& text) {
  // Both checks run on every error, so either secret turning up in the text fails the test.
  EXPECT_EQ(text.find(kTicket), std::string::npos) << text;
  EXPECT_EQ(text.find(kCookieValue), std::string::npos) << text;
}

// The exchange address comes from the origin alone, keeping a non-default port such as 8443 and
// dropping the path, query and fragment. The body is exactly {"ticket":...} with nothing else in
// it. Each case also checks the 20-second time-out that exchange_ticket puts in the client
// options.
TEST(ExchangeRequest, PostsTheTicketAloneToTheExchangePath) {
  struct Case {
    std::string ticket;
    std::string body;
  };
  const Case cases[] = {
      {"", R"({"ticket":""})"},
      {std::string(kTicket), R"({"ticket":"T1CKET-secret"})"},
      {"a\"b\\c \xC3\xA9\n", "{\"ticket\":\"a\\\"b\\\\c \xC3\xA9\\n\"}"},  // escaped as JSON, UTF-8 kept
  };
  for (const auto& c : cases) {
    // A fresh server per case, so requests() holds only this case's single request.
    FakeServer server;
    // The reply is valid but is not checked here; only the request that went out matters.
    server.answer_json(exchange_body(kAddress));
    // Query and fragment of the presentation address play no part in the exchange address.
    auto outcome = exchange_ticket(server.factory(), parse("https://vorla.example:8443/projects/abc/present?x=1#top"),
                                   c.ticket);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].address, "https://vorla.example:8443/api/presenter/exchange");
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(requests[0].options.timeout, 20s);
  }
}

// The reader takes either an object with url and cookie in any order or a two-element array [url,
// cookie]. The cookie may be an object or a three-element array [name, value, expiresAt], and
// unknown keys and surrounding whitespace are ignored. Duplicate keys, wrong key case, a
// non-integer or quoted expiry, a missing field, wrong arity and trailing text are all refused
// with one fixed text.
TEST(ExchangeReply, ReaderRules) {
  struct Case {
    std::string body;
    bool accepted;
  };
  const std::string url = json::quote(kAddress);
  // 9223372036854775808 is one past INT64_MAX, so an expiry that does not fit a signed 64-bit
  // integer is a decoding error, not a range error.
  const Case cases[] = {
      {exchange_body(kAddress), true},
      {" \t\r\n" + exchange_body(kAddress) + "\n ", true},
      {"[" + url + R"(,["s","C00KIE-secret",1]])", true},
      {"[" + url + R"(,{"name":"s","value":"v","expiresAt":1}])", true},
      {R"({"cookie":["s","v",-377705116800],"url":)" + url + "}", true},  // order of keys free
      {R"({"x":[1,{"y":null}],"url":)" + url + R"(,"cookie":{"name":"","value":"","expiresAt":0,"domain":"d"}})", true},
      {"", false},
      {"<html><body>Sign in</body></html>", false},
      {"null", false},
      {R"({"url":)" + url + "}", false},                                             // no cookie
      {R"({"url":)" + url + R"(,"cookie":null})", false},                            // null cookie
      {R"({"url":)" + url + "," + R"("url":)" + url + R"(,"cookie":["s","v",1]})", false},  // url twice
      {exchange_body(kAddress, R"({"name":"s","value":"v","expiresAt":1,"expiresAt":2})"), false},
      {exchange_body(kAddress, R"({"name":"s","value":"v","expiresAt":1.5})"), false},
      {exchange_body(kAddress, R"({"name":"s","value":"v","expiresAt":1e3})"), false},
      {exchange_body(kAddress, R"({"name":"s","value":"v","expiresAt":"1"})"), false},
      {exchange_body(kAddress, R"({"name":"s","value":"v","expiresAt":9223372036854775808})"), false},
      {exchange_body(kAddress, R"({"name":"s","value":"v"})"), false},
      {exchange_body(kAddress, R"({"Name":"s","value":"v","expiresAt":1})"), false},  // keys are case-sensitive
      {exchange_body(kAddress, R"({"name":1,"value":"v","expiresAt":1})"), false},
      {exchange_body(kAddress, R"(["s","v"])"), false},
      {exchange_body(kAddress, R"(["s","v",1,2])"), false},
      {"[" + url + "]", false},
      {"[" + url + R"(,["s","v",1],3])", false},
      {R"({"url":5,"cookie":["s","v",1]})", false},
      {exchange_body(kAddress) + " x", false},
      {exchange_body(kAddress) + exchange_body(kAddress), false},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.answer_json(c.body);
    auto outcome = exchange_ticket(server.factory(), parse(kAddress), kTicket);
    if (c.accepted) {
      EXPECT_TRUE(outcome) << c.body << " -> " << outcome.error();
    } else {
      ASSERT_FALSE(outcome) << c.body;
      EXPECT_EQ(outcome.error(), "error decoding response body") << c.body;
    }
  }
}

// The reader takes any signed 64-bit expiry; the exchange then refuses one that no calendar
// instant holds, with the cookie step's own text, before the launch closes anything.
TEST(ExchangeReply, CookieExpiryMustBeACalendarInstant) {
  const std::string url = json::quote(kAddress);
  // The reader alone accepts INT64_MIN; only the later step in exchange_ticket refuses it, and it
  // does so with the range text.
  EXPECT_TRUE(read_exchange(R"({"cookie":["s","v",-9223372036854775808],"url":)" + url + "}"));
  struct Case {
    std::int64_t expires_at;
    bool accepted;
  };
  // Each accepted edge sits next to a refused value one past it, so both bounds are inclusive:
  // 253402300799 passes and 253402300800 fails.
  const Case cases[] = {
      {-377705116800, true}, {253402300799, true},  {0, true},
      {-377705116801, false}, {253402300800, false}, {INT64_MIN, false}, {INT64_MAX, false},
  };
  for (const auto& c : cases) {
    FakeServer server;
    // answer_exchange builds the reply from a LoginCookie, so the expiry reaches the reader as an
    // exact integer.
    server.answer_exchange(kAddress, LoginCookie{"s", std::string(kCookieValue), c.expires_at});
    auto outcome = exchange_ticket(server.factory(), parse(kAddress), kTicket);
    EXPECT_EQ(outcome.has_value(), c.accepted) << c.expires_at;
    // The `!outcome` guard keeps error() from being read when a case that should fail was
    // accepted; the EXPECT above has already reported that.
    if (!c.accepted && !outcome) {
      EXPECT_EQ(outcome.error(), "timestamp was not in range") << c.expires_at;
    }
  }
}

// Statuses in 1xx, 3xx, 4xx and 5xx, redirects included, all give the expired-link text without
// the body being read. Every status from 200 to 299 is accepted, 204 included, and its body is
// still decoded.
TEST(ExchangeReply, AnyStatusOutsideSuccessIsAnExpiredLink) {
  for (long status : {100L, 199L, 300L, 301L, 302L, 304L, 400L, 401L, 404L, 500L, 503L}) {
    FakeServer server;
    server.answer_json(exchange_body(kAddress), status);  // a good body, never looked at
    auto outcome = exchange_ticket(server.factory(), parse(kAddress), kTicket);
    ASSERT_FALSE(outcome) << status;
    EXPECT_EQ(outcome.error(), "The presentation link expired. Click Present again in Vorla or your editor.");
  }
  for (long status : {200L, 201L, 204L, 299L}) {
    FakeServer server;
    server.answer_json(exchange_body(kAddress), status);
    EXPECT_TRUE(exchange_ticket(server.factory(), parse(kAddress), kTicket)) << status;
  }
}

// Failures at three stages, building the client, sending the request and reading the body, come
// back with the client's own text unchanged.
TEST(ExchangeReply, ClientFailuresPassThrough) {
  FakeServer unbuildable;
  unbuildable.fail_build("builder error");
  auto built = exchange_ticket(unbuildable.factory(), parse(kAddress), kTicket);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "builder error");
  // A client that cannot be built means no request reaches the server at all.
  EXPECT_TRUE(unbuildable.requests().empty());

  FakeServer unreachable;
  unreachable.answer(std::unexpected(std::string("error sending request for url (https://vorla.example/api/presenter/exchange)")));
  auto sent = exchange_ticket(unreachable.factory(), parse(kAddress), kTicket);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "error sending request for url (https://vorla.example/api/presenter/exchange)");

  FakeServer cut;
  cut.answer(HttpReply{200, std::unexpected(std::string("error decoding response body"))});
  auto read = exchange_ticket(cut.factory(), parse(kAddress), kTicket);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "error decoding response body");
}

// The returned address must match the one sent in scheme, host and port. Scheme and host are
// compared without case, and an explicit 443 equals no port. The path is compared exactly,
// including case and a trailing slash, while query and fragment are ignored. A relative address
// fails at parsing, and a bad format or user information fails the same validation any link gets.
TEST(ExchangeReply, ReturnedAddressMustBeTheSamePresentation) {
  struct Case {
    std::string returned;
    std::string error;  // empty: accepted
  };
  const std::string different = "The server returned a different presentation";
  const Case cases[] = {
      {"https://vorla.example/projects/abc/present?format=pdf&session=0B7F2CDE-8A0C-4D5E-9F1A-2B3C4D5E6F71&view=x#n", ""},
      {"https://vorla.example:443/projects/abc/present", ""},  // the default port written out
      {"HTTPS://VORLA.example/projects/abc/present", ""},
      {"http://vorla.example/projects/abc/present", different},
      {"https://vorla.example:8443/projects/abc/present", different},
      {"https://other.example/projects/abc/present", different},
      {"https://vorla.example/projects/abd/present", different},
      {"https://vorla.example/projects/abc/present/", different},
      {"https://vorla.example/projects/ABC/present", different},
      {"/projects/abc/present", "relative URL without a base"},
      {"https://vorla.example/projects/abc/present?format=gif", "Unsupported presentation format"},
      // Same origin and path, but validation refuses user information.
      {"https://user@vorla.example/projects/abc/present", "Use an HTTPS Vorla server (HTTP is supported only on localhost)"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.answer_json(exchange_body(c.returned));
    auto outcome = exchange_ticket(server.factory(), parse(kAddress), kTicket);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << c.returned << " -> " << outcome.error();
    } else {
      ASSERT_FALSE(outcome) << c.returned;
      EXPECT_EQ(outcome.error(), c.error) << c.returned;
      expect_no_secret(outcome.error());
    }
  }
  // An expiry out of the calendar's range is looked at only once the address has passed: every
  // other reply keeps its address's text.
  for (const auto& c : cases) {
    FakeServer server;
    // 253402300800 is the first refused expiry from CookieExpiryMustBeACalendarInstant.
    server.answer_json(exchange_body(c.returned, R"({"name":"s","value":"C00KIE-secret","expiresAt":253402300800})"));
    auto outcome = exchange_ticket(server.factory(), parse(kAddress), kTicket);
    ASSERT_FALSE(outcome) << c.returned;
    EXPECT_EQ(outcome.error(), c.error.empty() ? "timestamp was not in range" : c.error) << c.returned;
  }
}

// The returned address goes through link normalisation. The session value is lowercased,
// native=desktop is added, and format, build and the fragment are kept. The cookie passes through
// untouched; an expiry of -5 lies inside the calendar range and is accepted.
TEST(ExchangeReply, ReturnedAddressIsNormalisedLikeAnyLink) {
  FakeServer server;
  server.answer_json(exchange_body(
      "https://vorla.example/projects/abc/present?format=pdf&session=0B7F2CDE-8A0C-4D5E-9F1A-2B3C4D5E6F71&view=x&build=7#n",
      R"({"name":"vorla_session","value":"C00KIE-secret","expiresAt":-5})"));
  auto outcome = exchange_ticket(server.factory(), parse(kAddress), kTicket);
  ASSERT_TRUE(outcome) << outcome.error();
  // The map collapses repeated keys, so the size check on pairs, not on the map, is what shows
  // that no parameter was duplicated.
  auto pairs = url::form_urlencoded_parse(outcome->address.query().value_or(""));
  std::map<std::string, std::string> query(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs.size(), 4U);
  EXPECT_EQ(query["format"], "pdf");
  EXPECT_EQ(query["session"], "0b7f2cde-8a0c-4d5e-9f1a-2b3c4d5e6f71");
  EXPECT_EQ(query["native"], "desktop");
  EXPECT_EQ(query["build"], "7");
  EXPECT_EQ(outcome->address.fragment(), "n");
  EXPECT_EQ(outcome->cookie.name, "vorla_session");
  EXPECT_EQ(outcome->cookie.value, kCookieValue);
  EXPECT_EQ(outcome->cookie.expires_at, -5);
}

// ---- against the sample service, through libcurl ----

class ExchangeWithService : public ::testing::Test {
 protected:
  // One sample service serves the whole suite; each test calls reset() or asks for fresh tickets,
  // so earlier exchanges do not leak into its checks.
  static void SetUpTestSuite() { service_ = new testing::SampleService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // The real client, with a shorter time-out where a test waits for it.
  static HttpClientFactory factory(std::chrono::milliseconds timeout = 0ms) {
    HttpClientFactory factory;
    factory.make = [timeout](HttpClientOptions options) {
      // A zero time-out leaves the client's own value, such as the 20 seconds set by
      // exchange_ticket; a positive one replaces it.
      if (timeout.count() > 0) options.timeout = timeout;
      return make_curl_client(std::move(options));
    };
    return factory;
  }
  static testing::SampleService* service_;
};
// Definition of the static pointer; it holds the service only between SetUpTestSuite and
// TearDownTestSuite.
testing::SampleService* ExchangeWithService::service_ = nullptr;

// Each fault name is baked into the ticket by ticket(fault), and the service then answers that
// exchange in the named way. Accepted cases must still return the same origin and the service's
// presentation path.
TEST_F(ExchangeWithService, FaultsGiveTheirTexts) {
  struct Case {
    std::string fault;
    std::string error;  // empty: accepted
    std::chrono::milliseconds timeout = 0ms;
  };
  const std::string expired = "The presentation link expired. Click Present again in Vorla or your editor.";
  const std::string decode = "error decoding response body";
  const std::string address = service_->presentation();
  // The send text is built from the service's live origin, since libcurl reports the full exchange
  // address in it.
  const std::string send = "error sending request for url (" + service_->origin() + "/api/presenter/exchange)";
  const Case cases[] = {
      {"", ""},
      {"array", ""},
      {"extra", ""},
      {"pdf", ""},
      {"past-expiry", ""},
      {"302", expired},
      {"500", expired},
      {"empty", decode},
      {"malformed", decode},
      {"duplicate", decode},
      {"endless", decode},
      {"close", send},
      {"other-origin", "The server returned a different presentation"},
      {"other-path", "The server returned a different presentation"},
      {"bad-format", "Unsupported presentation format"},
      {"slow:3", send, 600ms},
      {"slow-body:4", decode, 1500ms},
  };
  for (const auto& c : cases) {
    // reset() clears the recorded exchanges, so seen holds only this case's request.
    service_->reset();
    const std::string ticket = service_->ticket(c.fault);
    auto outcome = exchange_ticket(factory(c.timeout), parse(address), ticket);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << c.fault << " -> " << outcome.error();
      EXPECT_EQ(outcome->address.origin(), parse(address).origin());
      EXPECT_EQ(outcome->address.pathname(), "/projects/demo/present");
      EXPECT_EQ(outcome->cookie.name, "vorla_session");
    } else {
      ASSERT_FALSE(outcome) << c.fault;
      EXPECT_EQ(outcome.error(), c.error) << c.fault;
      // The ticket, which here comes from the service, must not appear in any error text.
      EXPECT_EQ(outcome.error().find(ticket), std::string::npos);
    }
    // Every case, failed or not, reaches the service exactly once, so the client does not retry
    // after a fault.
    auto seen = service_->exchanges();
    ASSERT_EQ(seen.size(), 1U) << c.fault;
    EXPECT_EQ(seen[0]["body"], "{\"ticket\":\"" + ticket + "\"}");
  }
}

// The service honours a ticket once. A second exchange with the same ticket gets the same
// expired-link text as any status outside 2xx.
TEST_F(ExchangeWithService, TicketIsGoodForOneExchange) {
  const std::string ticket = service_->ticket();
  EXPECT_TRUE(exchange_ticket(factory(), parse(service_->presentation()), ticket));
  auto again = exchange_ticket(factory(), parse(service_->presentation()), ticket);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The presentation link expired. Click Present again in Vorla or your editor.");
}

// ---- the login cookie ----

class LoginCookieTest : public ::testing::Test {
 protected:
  // set_login_cookie works through the window labelled "home"; FailuresOfTheWindow shows that
  // without it the call fails with "Presenter is closing".
  void SetUp() override {
    platform::WindowOptions home;
    home.label = "home";
    ASSERT_TRUE(app_.build_window(home));
  }
  platform::fake::FakeApp app_;
};

// The cookie domain is the lowercased host without its port, and an IPv6 host keeps its brackets.
// Secure is set only for https. The path is always "/", http_only is always set, and the expiry is
// copied unchanged.
TEST_F(LoginCookieTest, MadeForThePresentationHost) {
  struct Case {
    std::string address;
    std::string domain;
    bool secure;
  };
  const Case cases[] = {
      {"https://Vorla.Example:8443/projects/abc/present", "vorla.example", true},
      {"http://localhost:3000/projects/abc/present", "localhost", false},
      {"http://127.0.0.1/projects/abc/present", "127.0.0.1", false},
      {"http://[::1]:8080/projects/abc/present", "[::1]", false},
  };
  for (const auto& c : cases) {
    const LoginCookie cookie{"vorla_session", std::string(kCookieValue), 1700000000};
    ASSERT_TRUE(set_login_cookie(app_, parse(c.address), cookie));
    // app_ lives across loop iterations, so back() is the cookie set in this iteration.
    const auto set = app_.cookies().back();
    EXPECT_EQ(set.name, "vorla_session");
    EXPECT_EQ(set.value, kCookieValue);
    EXPECT_EQ(set.domain, c.domain);
    EXPECT_EQ(set.path, "/");
    EXPECT_EQ(set.secure, c.secure) << c.address;
    EXPECT_TRUE(set.http_only);
    EXPECT_EQ(set.expires_unix, 1700000000);
  }
}

// The same bounds as in the exchange apply. A refused expiry fails before the app is called at
// all, while a past expiry such as 0 is still set.
TEST_F(LoginCookieTest, ExpiryMustBeACalendarInstant) {
  struct Case {
    std::int64_t expires_at;
    bool accepted;
  };
  const Case cases[] = {
      {0, true},  // in the past: set all the same
      {-377705116800, true},
      {253402300799, true},
      {-377705116801, false},
      {253402300800, false},
      {std::numeric_limits<std::int64_t>::max(), false},
      {std::numeric_limits<std::int64_t>::min(), false},
  };
  const url::Url address = parse("https://vorla.example/projects/abc/present");
  for (const auto& c : cases) {
    // Clearing the log makes the empty-log check below refer to this case only.
    app_.clear_log();
    auto outcome = set_login_cookie(app_, address, LoginCookie{"n", std::string(kCookieValue), c.expires_at});
    if (c.accepted) {
      EXPECT_TRUE(outcome) << c.expires_at;
      EXPECT_EQ(app_.cookies().back().expires_unix, c.expires_at);
    } else {
      ASSERT_FALSE(outcome) << c.expires_at;
      EXPECT_EQ(outcome.error(), "timestamp was not in range");
      EXPECT_TRUE(app_.log().empty()) << "no cookie is set";
    }
  }
}

TEST_F(LoginCookieTest, FailuresOfTheWindow) {
  const url::Url address = parse("https://vorla.example/projects/abc/present");
  const LoginCookie cookie{"n", std::string(kCookieValue), 1};
  // The cookie call on the home window now fails with this text, and set_login_cookie returns it
  // unchanged.
  app_.fail("cookie", "home", "cookie store refused");
  auto refused = set_login_cookie(app_, address, cookie);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cookie store refused");

  ASSERT_TRUE(app_.get_window("home")->destroy());
  auto closing = set_login_cookie(app_, address, cookie);
  ASSERT_FALSE(closing);
  EXPECT_EQ(closing.error(), "Presenter is closing");
  // Neither the refused attempt nor the one after the window was destroyed left a cookie behind.
  EXPECT_TRUE(app_.cookies().empty());
}

// map_error_to_string passes a successful value through unchanged and turns a ComponentRange into
// "<component> was not in range"; this is the text the expiry checks above return.
TEST(MapErrorToString, NamesTheComponent) {
  auto fine = map_error_to_string(utc_from_unix_seconds(86400));
  ASSERT_TRUE(fine);
  // A count of 86400 for 86400 input seconds shows the returned time point counts in seconds.
  EXPECT_EQ(fine->time_since_epoch().count(), 86400);
  auto out = map_error_to_string(std::unexpected(ComponentRange{"timestamp"}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "timestamp was not in range");
}

}  // namespace
}  // namespace vorla_presenter
