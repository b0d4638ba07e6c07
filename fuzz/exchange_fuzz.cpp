// The exchange reply on arbitrary text, read alone and through the whole exchange with a client
// that answers it. Whatever the server sends, an exchange that fails says so with one of the
// program's fixed sentences, never with the ticket or anything from the reply (the cookie value
// in particular); one that succeeds keeps the presentation and hands back the reply's cookie.

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "fuzz_check.hpp"
#include "launcher/exchange.hpp"

namespace vp = vorla_presenter;
namespace url = vorla_presenter::url;

namespace {

constexpr std::string_view kTicket = "fuzz-ticket-7f3a9c";

constexpr std::array<std::string_view, 20> kFixedErrors{
    // exchange
    vp::kLinkExpired, vp::kDifferentPresentation, vp::kBodyDecodeError,
    // a cookie expiry the calendar cannot hold, refused with the reply
    "timestamp was not in range",
    // address validation
    "Use a Vorla presentation link", "Missing presentation link", "Invalid presentation link",
    "Use an HTTPS Vorla server (HTTP is supported only on localhost)", "Use the link to a Vorla presentation",
    "Invalid project link", "Unsupported presentation format",
    // URL parser
    "relative URL without a base", "relative URL with an opaque-path base", "invalid port number", "URL too long",
    "empty host", "invalid domain character", "invalid international domain name", "invalid IPv4 address",
    "invalid IPv6 address"};

bool is_fixed_error(std::string_view text) {
  return std::find(kFixedErrors.begin(), kFixedErrors.end(), text) != kFixedErrors.end();
}

class AnsweringClient final : public vp::HttpClient {
 public:
  explicit AnsweringClient(std::string body) : body_(std::move(body)) {}
  vp::Result<vp::HttpReply> post_json(const url::Url& address, std::string_view body) override {
    FUZZ_CHECK(address.pathname() == vp::kExchangePath);
    FUZZ_CHECK(body == "{\"ticket\":\"" + std::string(kTicket) + "\"}");
    return vp::HttpReply{200, body_};
  }

 private:
  std::string body_;
};

const std::array<url::Url, 2>& addresses() {
  static const std::array<url::Url, 2> list{
      *url::Url::parse("https://vorla.example/projects/abc/present?session=0b7f2cde-8a0c-4d5e-9f1a-2b3c4d5e6f70"),
      *url::Url::parse("http://localhost:3000/projects/abc/present?build=2&format=pdf"),
  };
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(vorla_presenter::fuzz::as_text(data, size));
  const auto reply = vp::read_exchange(body);

  vp::HttpClientFactory factory;
  factory.make = [&body](vp::HttpClientOptions options) -> vp::Result<std::unique_ptr<vp::HttpClient>> {
    FUZZ_CHECK(options.timeout == vp::EXCHANGE_TIMEOUT);
    return std::make_unique<AnsweringClient>(body);
  };
  for (const auto& address : addresses()) {
    auto outcome = vp::exchange_ticket(factory, address, kTicket);
    if (!outcome) {
      FUZZ_CHECK(is_fixed_error(outcome.error()));
      continue;
    }
    FUZZ_CHECK(reply.has_value());
    FUZZ_CHECK(outcome->address.origin() == address.origin());
    FUZZ_CHECK(outcome->address.pathname() == address.pathname());
    FUZZ_CHECK(outcome->cookie.name == reply->cookie.name);
    FUZZ_CHECK(outcome->cookie.value == reply->cookie.value);
    FUZZ_CHECK(outcome->cookie.expires_at == reply->cookie.expires_at);
    (void)vp::map_error_to_string(vp::utc_from_unix_seconds(outcome->cookie.expires_at));
  }
  return 0;
}
