#pragma once
// Turning the raw text of a launch into the presentation address the windows load: either a
// launch link "vorla-present://open?url=<address>&ticket=<ticket>" or the address itself.
// Pure code: no file, window, network or shared state; safe from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/encoding.hpp"
#include "url/url.hpp"

namespace vorla_presenter {

struct PresentationLink {
  url::Url url;                       // the checked address with its query normalised
  std::optional<std::string> ticket;  // the launch link's `ticket` value, possibly empty
};

// A decoded query with each key once, holding its last value. Pairs keep the position of their
// key's first appearance and new keys go last, so the written query is deterministic.
class QueryMap {
 public:
  // Decodes a query (absent counts as empty) as application/x-www-form-urlencoded.
  static QueryMap decode(std::optional<std::string_view> query);

  const std::string* find(std::string_view key) const;
  void set(std::string_view key, std::string value);  // replaces in place, or appends
  std::optional<std::string> remove(std::string_view key);
  const std::vector<url::QueryPair>& pairs() const { return pairs_; }
  // The pairs through the application/x-www-form-urlencoded serializer.
  std::string serialize() const;

 private:
  std::string* slot(std::string_view key);

  std::vector<url::QueryPair> pairs_;
};

// The checked, normalised address and the ticket, or one of the fixed refusal texts.
std::expected<PresentationLink, std::string> validate_presentation_link(std::string_view link);

// True when `id` holds anything but ASCII letters, digits, "-" and "_".
bool has_non_id_char(std::string_view id);
// True exactly for "svg" and "pdf".
bool is_supported_format(std::string_view value);
// Removes `view` and hands back its value, if there was one.
std::optional<std::string> remove_view_param(QueryMap& map);

// The form-decoded value of the first query pair with exactly that key; a pair without "=" gives
// an empty value, which is present. Absent when the address has no query or no such pair.
std::optional<std::string> query_param_build(const url::Url& address);
std::optional<std::string> query_param_format(const url::Url& address);
// The first form-decoded query pair whose key is exactly "session".
std::optional<url::QueryPair> find_session_pair(const url::Url& address);

}  // namespace vorla_presenter
