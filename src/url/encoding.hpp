#pragma once
// Percent-decoding and application/x-www-form-urlencoded (encoding.cpp).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorla_presenter::url {

// application/x-www-form-urlencoded.
using QueryPair = std::pair<std::string, std::string>;
// Splits at "&" (empty pieces skipped), then at the first "=", "+" as space, percent-decoded,
// invalid UTF-8 replaced with U+FFFD.
std::vector<QueryPair> form_urlencoded_parse(std::string_view input);
// The byte serializer: ASCII alphanumerics and "*-._" kept, space as "+", all else "%XX" (upper).
std::string form_urlencoded_byte_serialize(std::string_view input);
// key=value pairs joined with "&", both sides through the byte serializer.
std::string form_urlencoded_serialize(const std::vector<QueryPair>& pairs);

// Percent-decodes bytes ("%zz" stays as is).
std::string percent_decode(std::string_view input);

}  // namespace vorla_presenter::url
