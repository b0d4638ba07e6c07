#pragma once
// WHATWG URL Standard: parsing, serialisation, origins and application/x-www-form-urlencoded.
// Pure code: no I/O, safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorla_presenter::url {

// An origin as the URL Standard defines it: a tuple (scheme, host, port) or opaque.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;                 // serialised host
  std::optional<std::uint16_t> port;  // absent: the scheme's default (or none)

  // "null" for an opaque origin, else scheme "://" host [":" port].
  std::string ascii_serialization() const;
  // Opaque origins equal no origin (not even themselves, as two separate opaque origins differ).
  friend bool operator==(const Origin& a, const Origin& b);
};

class Url {
 public:
  // Parses `input` against an optional base. Failure texts are short English sentences such as
  // "relative URL without a base", "invalid port number", "invalid domain character",
  // "invalid IPv6 address", "invalid IPv4 address", "empty host".
  static std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);
  static std::expected<Url, std::string> parse(std::string_view input, std::string_view base);

  // The serialisation (the href).
  const std::string& href() const { return href_; }

  std::string_view scheme() const;    // without ":", lower case
  std::string_view username() const;  // percent-encoded as stored
  std::string_view password() const;
  // The serialised host: domain, dotted IPv4, "[...]" IPv6, or opaque host; absent when the URL has
  // no host (null host). An empty host (e.g. "file:///x") is present and empty.
  std::optional<std::string_view> host() const;
  std::optional<std::uint16_t> port() const;  // absent when none or the scheme's default
  std::string_view pathname() const;          // the serialised path ("/a/b", or an opaque path)
  std::optional<std::string_view> query() const;     // without "?"; absent when null
  std::optional<std::string_view> fragment() const;  // without "#"; absent when null

  bool is_special() const;
  bool has_opaque_path() const;
  Origin origin() const;

  // Replaces the query. Absent removes it (and the "?"). The text is percent-encoded with the
  // query (or special-query) encode set as the URL setter does; an already form-encoded text
  // passes unchanged. The fragment stays.
  void set_query(std::optional<std::string_view> query);
  // Replaces the fragment likewise (absent removes it).
  void set_fragment(std::optional<std::string_view> fragment);

  // The host as the API's `hostname`, port text, and "search"/"hash" forms, for tests and callers.
  std::string_view hostname() const;  // empty when absent
  std::string port_text() const;      // "" or digits
  std::string search() const;         // "" or "?..."
  std::string hash() const;           // "" or "#..."

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  std::string href_;
  // Offsets into href_ (in the spirit of a component table); implementation detail.
  std::uint32_t scheme_end_ = 0;     // index of ':'
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::optional<std::uint16_t> port_;
  std::uint32_t path_start_ = 0;
  std::optional<std::uint32_t> query_start_;     // index of '?'
  std::optional<std::uint32_t> fragment_start_;  // index of '#'
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
  friend class UrlBuilder;
};

}  // namespace vorla_presenter::url
