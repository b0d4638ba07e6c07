/*
 * Trades a launch link's one-time ticket for the final presentation address and a login cookie,
 * and sets that cookie. exchange_ticket gets a client from the factory, POSTs the ticket, turns
 * status and body failures into fixed texts, reads the reply with read_exchange (which uses
 * read_login_cookie for the nested cookie), and accepts the returned address only when its origin
 * and path match the link's. set_login_cookie runs the same expiry conversion again before handing
 * the cookie to the home window's web view.
 */
#include "launcher/exchange.hpp"

#include <array>

#include "json/writer.hpp"
#include "launcher/presentation_link.hpp"
#include "presentation/state.hpp"
#include "presentation/displays.hpp"
#include "presentation/windows.hpp"

namespace vorla_presenter {
namespace {

// The order here fixes the indices of the record read_record returns: 0 is name, 1 value, 2
// expiresAt.
constexpr std::array<json::FieldSpec, 3> kCookieFields{{{"name"}, {"value"}, {"expiresAt"}}};
constexpr std::array<json::FieldSpec, 2> kExchangeFields{{{"url"}, {"cookie"}}};

// The calendar range of the conversion: -9999-01-01T00:00:00Z .. 9999-12-31T23:59:59Z.
constexpr std::int64_t kEarliestInstant = -377705116800;
constexpr std::int64_t kLatestInstant = 253402300799;

}  // namespace

// Fields are read in spec order and the first failure returns its own detail; nothing is partly
// built.
std::expected<LoginCookie, std::string> read_login_cookie(const json::Value& value) {
  auto fields = json::read_record(value, "struct LoginCookie", kCookieFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto name = json::read_string(*(*fields)[0]);
  if (!name) return std::unexpected(std::move(name.error()));
  auto cookie_value = json::read_string(*(*fields)[1]);
  if (!cookie_value) return std::unexpected(std::move(cookie_value.error()));
  auto expires_at = json::read_i64(*(*fields)[2]);
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  return LoginCookie{std::move(*name), std::move(*cookie_value), *expires_at};
}

std::expected<Exchange, std::string> read_exchange(std::string_view body) {
  auto document = json::parse_document(body);
  if (!document) return std::unexpected(std::move(document.error()));
  auto fields = json::read_record(*document, "struct Exchange", kExchangeFields);
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto address = json::read_string(*(*fields)[0]);
  if (!address) return std::unexpected(std::move(address.error()));
  // The cookie is a nested value, so its errors come from read_login_cookie rather than from this
  // record.
  auto cookie = read_login_cookie(*(*fields)[1]);
  if (!cookie) return std::unexpected(std::move(cookie.error()));
  return Exchange{std::move(*address), std::move(*cookie)};
}

Result<ExchangeOutcome> exchange_ticket(const HttpClientFactory& factory, const url::Url& address,
                                        std::string_view ticket) {
  HttpClientOptions options;
  options.timeout = EXCHANGE_TIMEOUT;
  auto client = factory.make(std::move(options));
  if (!client) return std::unexpected(std::move(client.error()));
  auto target = url::Url::parse(kExchangePath, &address);
  if (!target) return std::unexpected(std::move(target.error()));

  // The ticket travels only here, in the body; nothing below may quote the request.
  const std::string body = "{\"ticket\":" + json::quote(ticket) + "}";
  auto reply = (*client)->post_json(*target, body);
  // The client is dropped as soon as the request ends; the reply is examined without it.
  client->reset();
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Any status outside 200..299, a redirect included since none is followed, gets the expired-link
  // text.
  if (reply->status < 200 || reply->status > 299) return std::unexpected(std::string(kLinkExpired));
  if (!reply->body) return std::unexpected(std::string(kBodyDecodeError));
  auto exchange = read_exchange(*reply->body);
  // The reader's detail is replaced by the fixed decode text, so it never reaches the user.
  if (!exchange) return std::unexpected(std::string(kBodyDecodeError));
  auto returned = url::Url::parse(exchange->url);
  if (!returned) return std::unexpected(std::move(returned.error()));
  // Only origin and path must match; the query of the returned address may differ from the link's.
  if (!(returned->origin() == address.origin()) || returned->pathname() != address.pathname())
    return std::unexpected(std::string(kDifferentPresentation));
  // Validated as the server wrote it, so the normalisation is the same as for any incoming link.
  auto link = validate_presentation_link(exchange->url);
  if (!link) return std::unexpected(std::move(link.error()));
  // The cookie's expiry is checked once the address has been, so a reply keeps the text it
  // would give for its address; it still fails the exchange while the open presentation is
  // untouched, not after the launch has closed it.
  if (auto expires = map_error_to_string(utc_from_unix_seconds(exchange->cookie.expires_at)); !expires)
    return std::unexpected(std::move(expires.error()));
  return ExchangeOutcome{std::move(link->url), std::move(exchange->cookie)};
}

std::expected<std::chrono::sys_seconds, ComponentRange> utc_from_unix_seconds(std::int64_t seconds) {
  // Both bounds are inclusive; a failure always names "timestamp".
  if (seconds < kEarliestInstant || seconds > kLatestInstant) return std::unexpected(ComponentRange{"timestamp"});
  return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

Result<std::chrono::sys_seconds> map_error_to_string(std::expected<std::chrono::sys_seconds, ComponentRange> outcome) {
  // For example, an out-of-range expiry gives "timestamp was not in range".
  if (!outcome) return std::unexpected(std::string(outcome.error().name) + " was not in range");
  return *outcome;
}

Status set_login_cookie(platform::App& app, const url::Url& address, const LoginCookie& cookie) {
  auto home = app.get_window(kHomeLabel);
  // Setting the cookie needs the home window's web view, so without that window nothing is set.
  if (!home) return std::unexpected(std::string(kPresenterClosing));
  platform::Cookie set;
  set.name = cookie.name;
  set.value = cookie.value;
  // An address without a host gives an empty domain.
  set.domain = std::string(address.host().value_or(""));
  set.path.assign(1, '/');  // not = "/": g++ 12 raises a false -Wrestrict alarm on it in optimised builds
  // The cookie is marked secure only for an https presentation.
  set.secure = address.scheme() == "https";
  set.http_only = true;
  auto expires = map_error_to_string(utc_from_unix_seconds(cookie.expires_at));
  if (!expires) return std::unexpected(std::move(expires.error()));
  // Within the range the conversion does not change the value, so this equals cookie.expires_at.
  set.expires_unix = expires->time_since_epoch().count();
  return map_framework_error(home->set_cookie(std::move(set)));
}

}  // namespace vorla_presenter
