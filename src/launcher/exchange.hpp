#pragma once
// The ticket exchange (a launch link's one-time ticket traded for the final presentation address
// and a login cookie) and the setting of that cookie. Neither the ticket nor the cookie value ever
// appears in an error text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/records.hpp"
#include "launcher/http_client.hpp"
#include "platform/platform.hpp"
#include "url/url.hpp"

namespace vorla_presenter {

using platform::Status;

inline constexpr std::chrono::milliseconds EXCHANGE_TIMEOUT{std::chrono::seconds(20)};
inline constexpr std::string_view kExchangePath = "/api/presenter/exchange";
inline constexpr std::string_view kLinkExpired =
    "The presentation link expired. Click Present again in Vorla or your editor.";
inline constexpr std::string_view kDifferentPresentation = "The server returned a different presentation";

struct LoginCookie {
  std::string name;
  std::string value;
  std::int64_t expires_at = 0;  // Unix seconds, UTC
};

struct Exchange {
  std::string url;
  LoginCookie cookie;
};

// Reply readers: an object (other keys skipped, a repeated key is an error) or an array of exactly
// the fields in order; `expiresAt` a JSON integer in the signed 64-bit range. Errors carry the
// reader's own detail, which the exchange never shows to the user.
std::expected<LoginCookie, std::string> read_login_cookie(const json::Value& value);
std::expected<Exchange, std::string> read_exchange(std::string_view body);

struct ExchangeOutcome {
  url::Url address;  // the replacement presentation address, validated
  LoginCookie cookie;
};

// Blocking. POSTs {"ticket": ...} to the exchange path on the presentation's server with a client
// from `factory`, checks that the returned address is the same presentation and validates it.
Result<ExchangeOutcome> exchange_ticket(const HttpClientFactory& factory, const url::Url& address,
                                        std::string_view ticket);

// The calendar conversion of the cookie's expiry: the instants -9999-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z are representable; outside them it names the component out of range.
struct ComponentRange {
  std::string_view name;
};
std::expected<std::chrono::sys_seconds, ComponentRange> utc_from_unix_seconds(std::int64_t seconds);
// "{name} was not in range" for a conversion that failed.
Result<std::chrono::sys_seconds> map_error_to_string(std::expected<std::chrono::sys_seconds, ComponentRange> outcome);

// Sets the login cookie for the presentation's host through the home window's web view; the store
// is shared by every window, so the presentation windows built afterwards send it.
Status set_login_cookie(platform::App& app, const url::Url& address, const LoginCookie& cookie);

}  // namespace vorla_presenter
