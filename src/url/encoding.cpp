// Percent-encoding, percent-decoding and application/x-www-form-urlencoded.

#include <array>

#include "url/url.hpp"
#include "url/url_internal.hpp"

namespace vorla_presenter::url {
namespace detail {
namespace {

constexpr bool one_of(int c, std::string_view set) {
  for (char s : set) {
    if (s == c) return true;
  }
  return false;
}

// Each set includes the ones it is built on, so one table of bit masks serves them all.
constexpr std::array<std::uint8_t, 128> make_encode_table() {
  std::array<std::uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    std::uint8_t mask = 0;
    if (c < 0x20 || c == 0x7F) mask = 0xFF;
    if (one_of(c, " \"<>`")) mask |= kFragment;
    if (one_of(c, " \"#<>")) mask |= kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kFormUrlencoded;
    if (c == '\'') mask |= kSpecialQuery;
    if (one_of(c, "?`{}")) mask |= kPath | kUserinfo | kComponent | kFormUrlencoded;
    if (one_of(c, "/:;=@[\\]^|")) mask |= kUserinfo | kComponent | kFormUrlencoded;
    if (one_of(c, "$%&+,")) mask |= kComponent | kFormUrlencoded;
    if (one_of(c, "!'()~")) mask |= kFormUrlencoded;
    table[static_cast<std::size_t>(c)] = mask;
  }
  return table;
}

constexpr std::array<std::uint8_t, 128> kEncodeTable = make_encode_table();
constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_percent_byte(std::string& out, unsigned char b) {
  const char chars[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 0xF]};
  out.append(chars, 3);
}

}  // namespace

std::size_t utf8_sequence(std::string_view s, std::size_t i, bool& ok) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    ok = true;
    return 1;
  }
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    ok = false;
    return 1;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < needed; ++k, ++j) {
    if (j >= s.size()) {
      ok = false;
      return j - i;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    if (b < lower || b > upper) {
      ok = false;
      return j - i;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  ok = true;
  return j - i;
}

void percent_encode(std::string& out, std::string_view input, EncodeSet set) {
  std::size_t i = 0;
  while (i < input.size()) {
    // Copy the run of bytes that stay as they are in one go.
    std::size_t run = i;
    while (run < input.size()) {
      const auto b = static_cast<unsigned char>(input[run]);
      if (b >= 0x80 || (kEncodeTable[b] & set) != 0) break;
      ++run;
    }
    out.append(input.data() + i, run - i);
    i = run;
    if (i == input.size()) break;
    const auto b = static_cast<unsigned char>(input[i]);
    if (b < 0x80) {
      append_percent_byte(out, b);
      ++i;
      continue;
    }
    bool ok = false;
    const std::size_t len = utf8_sequence(input, i, ok);
    if (ok) {
      for (std::size_t k = 0; k < len; ++k) append_percent_byte(out, static_cast<unsigned char>(input[i + k]));
    } else {
      out.append("%EF%BF%BD");
    }
    i += len;
  }
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool ok = false;
    const std::size_t len = utf8_sequence(bytes, i, ok);
    if (ok) {
      out.append(bytes.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
}

}  // namespace detail

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        detail::is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(detail::hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      detail::hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// "+" as space, percent-decoded, then read as UTF-8 with replacement.
std::string decode_form_part(std::string_view part) {
  std::string bytes;
  bytes.reserve(part.size());
  bool ascii = true;
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < part.size() && detail::is_ascii_hex(static_cast<unsigned char>(part[i + 1])) &&
               detail::is_ascii_hex(static_cast<unsigned char>(part[i + 2]))) {
      c = static_cast<char>(detail::hex_value(static_cast<unsigned char>(part[i + 1])) * 16 +
                            detail::hex_value(static_cast<unsigned char>(part[i + 2])));
      i += 2;
    }
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    bytes.push_back(c);
  }
  if (ascii) return bytes;
  std::string out;
  out.reserve(bytes.size());
  detail::append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace

std::vector<QueryPair> form_urlencoded_parse(std::string_view input) {
  std::vector<QueryPair> pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string form_urlencoded_byte_serialize(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char ch : input) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == ' ') {
      out.push_back('+');
    } else if (detail::is_ascii_alpha(b) || detail::is_ascii_digit(b) || b == '*' || b == '-' || b == '.' ||
               b == '_') {
      out.push_back(ch);
    } else {
      detail::append_percent_byte(out, b);
    }
  }
  return out;
}

std::string form_urlencoded_serialize(const std::vector<QueryPair>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_urlencoded_byte_serialize(name);
    out.push_back('=');
    out += form_urlencoded_byte_serialize(value);
  }
  return out;
}

}  // namespace vorla_presenter::url
