/*
 * Validates the raw text of a launch and rewrites it into the address the windows load.
 * validate_presentation_link unwraps a launch link, then checks the scheme, the credentials, the
 * path and the project id. It then passes the query through QueryMap to pin one session, set
 * native=desktop and a supported format, and drop view. QueryMap keeps one pair per key, in
 * first-appearance order, with the last value. The first_value-based readers scan the raw query
 * and return the first occurrence instead, so they can differ from QueryMap when a key repeats.
 */
#include "launcher/presentation_link.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

#include "launcher/uuid.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {
namespace {

constexpr std::string_view kUsePresentationLink = "Use a Vorla presentation link";
constexpr std::string_view kMissingPresentationLink = "Missing presentation link";
constexpr std::string_view kInvalidPresentationLink = "Invalid presentation link";
constexpr std::string_view kUseHttps = "Use an HTTPS Vorla server (HTTP is supported only on localhost)";
constexpr std::string_view kUsePresentationAddress = "Use the link to a Vorla presentation";
constexpr std::string_view kInvalidProjectLink = "Invalid project link";
constexpr std::string_view kUnsupportedFormat = "Unsupported presentation format";

constexpr std::string_view kPathPrefix = "/projects/";
constexpr std::string_view kPathSuffix = "/present";
constexpr std::size_t kMinProjectIdLength = 3;
constexpr std::size_t kSmallQuery = 16;

// Every refusal carries one of the fixed texts above and never any part of the link.
std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// Parses the whole query on each call and stops at the first exact key match, so a repeated key
// yields its first value, not its last.
std::optional<std::string> first_value(const url::Url& address, std::string_view key) {
  const auto query = address.query();
  if (!query) {
    return std::nullopt;
  }
  for (auto& [k, v] : url::form_urlencoded_parse(*query)) {
    if (k == key) {
      return std::move(v);
    }
  }
  return std::nullopt;
}

// Exact text comparison only: another 127.x address or any other loopback spelling is not accepted
// here, so plain HTTP to it is refused.
bool is_loopback_host(std::optional<std::string_view> host) {
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

}  // namespace

QueryMap QueryMap::decode(std::optional<std::string_view> query) {
  QueryMap map;
  if (!query) {
    return map;
  }
  std::vector<url::QueryPair> parsed = url::form_urlencoded_parse(*query);
  // Worked example: "a=1&b=2&a=3" has three pairs, so slot finds the earlier "a" and overwrites
  // it, giving a=3, b=2 in that order.
  if (parsed.size() <= kSmallQuery) {
    // The usual few pairs: a search per pair beats sorting. The room reserved also holds the keys
    // validation adds (session, native, format), so the vector is allocated once.
    map.pairs_.reserve(parsed.size() + 3);
    for (auto& pair : parsed) {
      if (std::string* value = map.slot(pair.first)) {
        *value = std::move(pair.second);
      } else {
        map.pairs_.push_back(std::move(pair));
      }
    }
    return map;
  }
  // Group equal keys with a stable sort of positions rather than a search per pair: a hostile
  // link may hold very many pairs.
  std::vector<std::size_t> order(parsed.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort keeps equal keys in their original order, so in each group order[group] is the
  // key's first position and order[end - 1] its last.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return parsed[a].first < parsed[b].first; });
  std::vector<bool> keep(parsed.size(), false);
  for (std::size_t group = 0; group < order.size();) {
    std::size_t end = group + 1;
    while (end < order.size() && parsed[order[end]].first == parsed[order[group]].first) {
      ++end;
    }
    const std::size_t first = order[group];
    const std::size_t last = order[end - 1];
    // Example with keys a(0), b(1), a(2): the sorted positions are 0, 2, 1; the "a" group has
    // first 0 and last 2, so position 2's value moves into position 0, and only positions 0 and 1
    // are kept.
    if (last != first) {
      parsed[first].second = std::move(parsed[last].second);
    }
    keep[first] = true;
    group = end;
  }
  map.pairs_.reserve(parsed.size());
  // Walking by original index, not by sorted order, restores first-appearance positions.
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (keep[i]) {
      map.pairs_.push_back(std::move(parsed[i]));
    }
  }
  return map;
}

const std::string* QueryMap::find(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) {
      return &v;
    }
  }
  return nullptr;
}

std::string* QueryMap::slot(std::string_view key) {
  for (auto& [k, v] : pairs_) {
    if (k == key) {
      return &v;
    }
  }
  return nullptr;
}

// Linear search; appending at the end leaves the positions of earlier pairs unchanged.
void QueryMap::set(std::string_view key, std::string value) {
  if (std::string* existing = slot(key)) {
    *existing = std::move(value);
  } else {
    pairs_.emplace_back(std::string(key), std::move(value));
  }
}

// Erases a single pair, which is enough because decode and set keep each key unique.
std::optional<std::string> QueryMap::remove(std::string_view key) {
  const auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const url::QueryPair& p) { return p.first == key; });
  if (it == pairs_.end()) {
    return std::nullopt;
  }
  std::string value = std::move(it->second);
  pairs_.erase(it);
  return value;
}

std::string QueryMap::serialize() const { return url::form_urlencoded_serialize(pairs_); }

bool has_non_id_char(std::string_view id) {
  // Bytes of a non-ASCII character are never ASCII, so a byte test matches a code point test.
  return std::any_of(id.begin(), id.end(), [](char c) {
    return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  });
}

bool is_supported_format(std::string_view value) { return value == "svg" || value == "pdf"; }

std::optional<std::string> remove_view_param(QueryMap& map) { return map.remove("view"); }

std::optional<std::string> query_param_build(const url::Url& address) { return first_value(address, "build"); }

std::optional<std::string> query_param_format(const url::Url& address) { return first_value(address, "format"); }

std::optional<url::QueryPair> find_session_pair(const url::Url& address) {
  const auto query = address.query();
  if (!query) {
    return std::nullopt;
  }
  for (auto& pair : url::form_urlencoded_parse(*query)) {
    if (pair.first == "session") {
      return std::move(pair);
    }
  }
  return std::nullopt;
}

std::expected<PresentationLink, std::string> validate_presentation_link(std::string_view link) {
  auto parsed = url::Url::parse(link);
  if (!parsed) {
    return refuse(kUsePresentationLink);
  }
  url::Url address = std::move(*parsed);
  std::optional<std::string> ticket;

  // The parser lower-cases the scheme but keeps the case of a non-special host, so "OPEN" is not
  // a launch link; it is taken for an address and refused as one below.
  if (address.scheme() == "vorla-present" && address.host() == "open") {
    std::optional<std::string> inner;
    if (const auto query = address.query()) {
      for (auto& [key, value] : url::form_urlencoded_parse(*query)) {
        if (key == "url") {
          inner = std::move(value);
        } else if (key == "ticket") {
          ticket = std::move(value);
        }
      }
    }
    if (!inner) {
      return refuse(kMissingPresentationLink);
    }
    auto inner_url = url::Url::parse(*inner);
    if (!inner_url) {
      return refuse(kInvalidPresentationLink);
    }
    address = std::move(*inner_url);
  }

  const std::string_view scheme = address.scheme();
  // HTTPS to any host; HTTP only to the three loopback hosts.
  if (!(scheme == "https" || (scheme == "http" && is_loopback_host(address.host())))) {
    return refuse(kUseHttps);
  }
  if (!address.username().empty() || !address.password().empty()) {
    return refuse(kUseHttps);
  }

  const std::string_view path = address.pathname();
  // The length check also rejects "/projects/present" (17 bytes), which passes both affix tests by
  // sharing a slash, and it keeps the substr length below from underflowing.
  if (path.size() < kPathPrefix.size() + kPathSuffix.size() || !path.starts_with(kPathPrefix) ||
      !path.ends_with(kPathSuffix)) {
    return refuse(kUsePresentationAddress);
  }
  // Example: "/projects/ab-12/present" gives "ab-12", 5 bytes of allowed characters, so it passes.
  const std::string_view project_id =
      path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - kPathSuffix.size());
  if (project_id.size() < kMinProjectIdLength || has_non_id_char(project_id)) {
    return refuse(kInvalidProjectLink);
  }

  QueryMap query = QueryMap::decode(address.query());
  std::optional<Uuid> session;
  // An absent session, or one that is not a UUID, becomes a fresh v4. A valid one in any accepted
  // form, braces included, is rewritten as bare lower-case hyphenated text.
  if (const std::string* given = query.find("session")) {
    session = Uuid::parse(*given);
  }
  query.set("session", (session ? *session : Uuid::new_v4()).hyphenated());
  query.set("native", "desktop");
  // The default applies only when the key is absent; an empty value from "format=" is kept and
  // then refused.
  if (query.find("format") == nullptr) {
    query.set("format", "svg");
  }
  // find cannot be null here, since format was set just above when missing.
  if (!is_supported_format(*query.find("format"))) {
    return refuse(kUnsupportedFormat);
  }
  (void)remove_view_param(query);
  address.set_query(query.serialize());  // replaces the old query; the fragment stays

  return PresentationLink{std::move(address), std::move(ticket)};
}

}  // namespace vorla_presenter
