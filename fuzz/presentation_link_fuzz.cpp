// Link validation on arbitrary text. A refusal is always one of the fixed sentences; an accepted
// link gives an address that validates again to itself (the exchange validates the server's
// address the same way), with a well-formed session, the desktop marker and a known format.
// The query map is compared with a plain last-value-wins fold, including the sorted path that
// only long queries take.

#include <algorithm>
#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "launcher/presentation_link.hpp"
#include "launcher/uuid.hpp"
#include "url/encoding.hpp"

namespace vp = vorla_presenter;
namespace url = vorla_presenter::url;

namespace {

constexpr std::array<std::string_view, 7> kRefusals{
    "Use a Vorla presentation link",
    "Missing presentation link",
    "Invalid presentation link",
    "Use an HTTPS Vorla server (HTTP is supported only on localhost)",
    "Use the link to a Vorla presentation",
    "Invalid project link",
    "Unsupported presentation format",
};

bool is_refusal(std::string_view text) {
  return std::find(kRefusals.begin(), kRefusals.end(), text) != kRefusals.end();
}

void check_query_map(std::string_view query) {
  std::vector<url::QueryPair> expected;
  for (auto& pair : url::form_urlencoded_parse(query)) {
    auto same = std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.first == pair.first; });
    if (same != expected.end())
      same->second = std::move(pair.second);
    else
      expected.push_back(std::move(pair));
  }
  const auto map = vp::QueryMap::decode(query);
  FUZZ_CHECK(map.pairs() == expected);
  FUZZ_CHECK(vp::QueryMap::decode(map.serialize()).pairs() == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorla_presenter::fuzz::as_text(data, size);
  check_query_map(text);

  auto link = vp::validate_presentation_link(text);
  if (!link) {
    FUZZ_CHECK(is_refusal(link.error()));
    return 0;
  }
  const url::Url& address = link->url;
  FUZZ_CHECK(address.scheme() == "https" || address.scheme() == "http");
  FUZZ_CHECK(address.username().empty() && address.password().empty());
  FUZZ_CHECK(address.pathname().starts_with("/projects/") && address.pathname().ends_with("/present"));
  if (link->ticket) FUZZ_CHECK(url::Url::parse(text)->scheme() == "vorla-present");

  const auto session = vp::find_session_pair(address);
  FUZZ_CHECK(session.has_value());
  const auto uuid = vp::Uuid::parse(session->second);
  FUZZ_CHECK(uuid.has_value() && uuid->hyphenated() == session->second);
  const auto format = vp::query_param_format(address);
  FUZZ_CHECK(format && vp::is_supported_format(*format));

  const auto map = vp::QueryMap::decode(address.query());
  FUZZ_CHECK(map.find("native") && *map.find("native") == "desktop");
  FUZZ_CHECK(!map.find("view"));
  FUZZ_CHECK(map.serialize() == address.query());

  auto again = vp::validate_presentation_link(address.href());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->url.href() == address.href());
  FUZZ_CHECK(!again->ticket);
  return 0;
}
