// The libcurl client against a real server on the loopback interface.

#include "launcher/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sample_service.hpp"

namespace vorla_presenter {
namespace {

using namespace std::chrono_literals;
using testing::SampleService;

// Builds the exchange endpoint on the sample service's origin for the given scheme. The parse
// result is dereferenced without a check, so the service's origin must always form a parseable
// URL.
url::Url exchange_address(const SampleService& service, std::string_view scheme = "http") {
  return *url::Url::parse(service.origin(scheme) + "/api/presenter/exchange");
}

// Defaults are a 5 s time-out, no extra CA bundle and a body cap of 1 << 20 = 1048576 bytes. A
// failed build is only recorded by EXPECT_TRUE, which does not stop the test, so callers depend on
// the build succeeding.
std::unique_ptr<HttpClient> client(std::chrono::milliseconds timeout = 5s, std::string ca_bundle = {},
                                   std::size_t max_body = std::size_t{1} << 20) {
  HttpClientOptions options;
  options.timeout = timeout;
  options.ca_bundle = std::move(ca_bundle);
  options.max_body_bytes = max_body;
  auto made = make_curl_client(std::move(options));
  EXPECT_TRUE(made) << made.error();
  return std::move(*made);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // One service is shared by every test in the suite. SetUp resets it before each test, so the
  // request counts checked below never include an earlier test's exchanges.
  static void SetUpTestSuite() { service_ = new SampleService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->reset(); }
  static SampleService* service_;
};
SampleService* HttpClientTest::service_ = nullptr;

TEST_F(HttpClientTest, SendsOneJsonPostAndReadsTheAnswer) {
  const std::string ticket = service_->ticket();
  const std::string body = "{\"ticket\":\"" + ticket + "\"}";
  auto reply = client()->post_json(exchange_address(*service_), body);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  ASSERT_TRUE(reply->body);
  auto answer = nlohmann::json::parse(*reply->body);
  EXPECT_EQ(answer.at("cookie").at("name"), "vorla_session");

  auto seen = service_->exchanges();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], "/api/presenter/exchange");
  EXPECT_EQ(seen[0]["contentType"], "application/json");
  EXPECT_EQ(seen[0]["accept"], "*/*");
  EXPECT_EQ(seen[0]["body"], body);
  // Nothing but what the request needs: no user agent, no extra headers of our own.
  std::vector<std::string> names;
  // The expected list holds only the four headers the request itself needs. Any header the client
  // adds of its own makes the comparison fail.
  for (auto& [name, value] : seen[0]["headers"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Length", "Content-Type", "Host"}));
}

// Body is a 200 whose body was read; Status is any other status, whose body is left unread;
// BodyError is a 200 whose body failed; SendError means no reply came back at all.
enum class Outcome { Body, Status, BodyError, SendError };

struct FaultCase {
  std::string fault;
  Outcome outcome;
  long status = 0;
  // The client's own time-out for this case. It is shortened only for the slow faults, so that
  // they finish within at_most.
  std::chrono::milliseconds timeout = 5s;
  std::chrono::milliseconds at_most = 4s;  // the client must give up well before the server does
};

// Names the case in test listings (the fault is the whole story).
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.fault; }

class HttpClientFaults : public HttpClientTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HttpClientFaults, EachFaultHasItsOutcome) {
  const FaultCase& c = GetParam();
  // The ticket is issued for this fault, so the service answers this one exchange with that
  // misbehaviour.
  const std::string ticket = service_->ticket(c.fault);
  const url::Url address = exchange_address(*service_);
  // The call is timed as well as checked. A client that waits on a stalled server fails the
  // at_most bound even when the outcome it finally reports is the right one.
  const auto start = std::chrono::steady_clock::now();
  auto reply = client(c.timeout)->post_json(address, "{\"ticket\":\"" + ticket + "\"}");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, c.at_most);
  switch (c.outcome) {
    case Outcome::SendError:
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "error sending request for url (" + address.href() + ")");
      break;
    case Outcome::Status:
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->status, c.status);
      EXPECT_FALSE(reply->body);  // not read
      break;
    case Outcome::BodyError:
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->status, 200);
      ASSERT_FALSE(reply->body);
      EXPECT_EQ(reply->body.error(), "error decoding response body");
      break;
    case Outcome::Body:
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->status, 200);
      EXPECT_TRUE(reply->body);
      break;
  }
  // One attempt, and a redirect is not followed.
  EXPECT_EQ(service_->exchanges().size(), 1U);
}

// As a worked case, "slow:3" runs with a 600 ms time-out and must fail within 2 s. "empty" and
// "malformed" still count as Body: the client hands back the bytes it read and leaves checking the
// JSON to its callers.
INSTANTIATE_TEST_SUITE_P(
    Server, HttpClientFaults,
    ::testing::Values(FaultCase{"302", Outcome::Status, 302}, FaultCase{"401", Outcome::Status, 401},
                      FaultCase{"500", Outcome::Status, 500}, FaultCase{"empty", Outcome::Body},
                      FaultCase{"malformed", Outcome::Body}, FaultCase{"close", Outcome::SendError},
                      // Past the time-out before the status: nothing was received.
                      FaultCase{"slow:3", Outcome::SendError, 0, 600ms, 2s},
                      // The status arrived, the body did not finish in time.
                      FaultCase{"slow-body:4", Outcome::BodyError, 0, 1500ms, 3s},
                      // A body without end is cut off at the cap, long before the server stops.
                      FaultCase{"endless", Outcome::BodyError}),
    [](const ::testing::TestParamInfo<FaultCase>& param) {
      // Test names are cut at ':' and have '-' removed. "slow-body:4" becomes "Faultslowbody" and
      // "302" becomes "Fault302", since gtest names take only letters, digits and underscores.
      std::string name = param.param.fault.substr(0, param.param.fault.find(':'));
      std::erase(name, '-');
      return "Fault" + name;
    });

TEST_F(HttpClientTest, BodyCapIsInclusive) {
  // The valid answer is a few hundred bytes: a cap just below it fails, one at its size passes.
  auto full = client()->post_json(exchange_address(*service_), "{\"ticket\":\"" + service_->ticket() + "\"}");
  ASSERT_TRUE(full && full->body);
  // The measured size becomes the cap itself. A body exactly `size` bytes long must pass, and a
  // cap of size - 1 must fail on the same answer.
  const std::size_t size = full->body->size();
  // Each request asks the service for a fresh ticket rather than reusing the first one.
  auto at = client(5s, {}, size)->post_json(exchange_address(*service_), "{\"ticket\":\"" + service_->ticket() + "\"}");
  ASSERT_TRUE(at);
  EXPECT_TRUE(at->body);
  auto below =
      client(5s, {}, size - 1)->post_json(exchange_address(*service_), "{\"ticket\":\"" + service_->ticket() + "\"}");
  ASSERT_TRUE(below);
  // A body over the cap is a body error, not a send error: the reply and its status still come
  // back.
  EXPECT_FALSE(below->body);
}

TEST_F(HttpClientTest, NoServerIsASendError) {
  // Nothing listens on port 1 of the loopback interface.
  auto gone = *url::Url::parse("http://127.0.0.1:1/api/presenter/exchange");
  auto reply = client()->post_json(gone, "{}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error sending request for url (http://127.0.0.1:1/api/presenter/exchange)");
}

// Default options carry no time-out. The build step itself refuses them, so no client ever exists
// without one.
TEST(HttpClientBuild, RefusesAMissingTimeout) {
  auto made = make_curl_client(HttpClientOptions{});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "builder error");
}

// The ftp address builds a client without trouble and is refused only when sent, with the same
// text as any other send error.
TEST(HttpClientProtocols, OnlyHttpAndHttps) {
  HttpClientOptions options;
  options.timeout = 2s;
  auto made = make_curl_client(options);
  ASSERT_TRUE(made);
  auto address = *url::Url::parse("ftp://127.0.0.1:1/api/presenter/exchange");
  auto reply = (*made)->post_json(address, "{}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error sending request for url (ftp://127.0.0.1:1/api/presenter/exchange)");
}

// A server whose certificate no root of the built-in set signed.
class HttpClientTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("vp-tls-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    const std::string cert = (*dir_ / "cert.pem").string();
    const std::string key = (*dir_ / "key.pem").string();
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl is needed to make a test certificate";
    service_ = new SampleService({"--tls-cert", cert, "--tls-key", key});
    std::ifstream in(cert);
    std::stringstream text;
    text << in.rdbuf();
    // The PEM text itself, not its path, is kept for TrustedRootVerifies, which passes it as the
    // client's ca_bundle.
    cert_pem_ = new std::string(text.str());
  }
  static void TearDownTestSuite() {
    delete service_;
    delete cert_pem_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::filesystem::path* dir_;
  static SampleService* service_;
  static std::string* cert_pem_;
};
std::filesystem::path* HttpClientTls::dir_ = nullptr;
SampleService* HttpClientTls::service_ = nullptr;
std::string* HttpClientTls::cert_pem_ = nullptr;

TEST_F(HttpClientTls, UntrustedCertificateIsASendError) {
  const url::Url address = exchange_address(*service_, "https");
  auto reply = client()->post_json(address, "{\"ticket\":\"x\"}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error sending request for url (" + address.href() + ")");
}

TEST_F(HttpClientTls, TrustedRootVerifies) {
  // The same server passes once its certificate is the trusted root: verification, not a broken
  // TLS set-up, refused it above.
  const url::Url address = exchange_address(*service_, "https");
  auto reply = client(5s, *cert_pem_)->post_json(address, "{\"ticket\":\"x\"}");
  ASSERT_TRUE(reply) << reply.error();
  // A 401 shows that the TLS handshake succeeded and the request reached the service, which then
  // rejected the ticket.
  EXPECT_EQ(reply->status, 401);  // unknown ticket
}

}  // namespace
}  // namespace vorla_presenter
