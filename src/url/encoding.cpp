// Percent-encoding, percent-decoding and application/x-www-form-urlencoded.

#include <algorithm>
#include <array>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "url/encoding.hpp"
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
// Non-ASCII bytes are in every set, so a run of bytes that stay as they are needs one test a byte.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t mask = 0;
    if (c < 0x20 || c >= 0x7F) mask = 0xFF;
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

constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

// The byte serializer's treatment of each byte.
enum FormByte : std::uint8_t { kFormKeep, kFormSpace, kFormPercent };

constexpr std::array<std::uint8_t, 256> make_form_byte_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    table[static_cast<std::size_t>(c)] = keep ? kFormKeep : c == ' ' ? kFormSpace : kFormPercent;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kFormByte = make_form_byte_table();

void append_percent_byte(std::string& out, unsigned char b) {
  const char chars[3] = {'%', base::hex_digit(b >> 4, true), base::hex_digit(b, true)};
  out.append(chars, 3);
}

}  // namespace

void percent_encode(std::string& out, std::string_view input, EncodeSet set) {
  std::size_t i = 0;
  while (i < input.size()) {
    // Copy the run of bytes that stay as they are in one go.
    std::size_t run = i;
    while (run < input.size() && (kEncodeTable[static_cast<unsigned char>(input[run])] & set) == 0) ++run;
    out.append(input.data() + i, run - i);
    i = run;
    if (i == input.size()) break;
    const auto b = static_cast<unsigned char>(input[i]);
    if (b < 0x80) {
      append_percent_byte(out, b);
      ++i;
      continue;
    }
    const auto sequence = base::utf8_sequence(input, i);
    if (sequence.well_formed) {
      for (std::size_t k = 0; k < sequence.length; ++k)
        append_percent_byte(out, static_cast<unsigned char>(input[i + k]));
    } else {
      out.append("%EF%BF%BD");
    }
    i += sequence.length;
  }
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto sequence = base::utf8_sequence(bytes, i);
    if (sequence.well_formed) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += sequence.length;
  }
}

}  // namespace detail

namespace {

// Percent-decodes `input` into `dst` (room for input.size() bytes), "+" read as a space when
// `plus_as_space`. Returns the decoded length; `high` collects the OR of all decoded bytes.
std::size_t decode_into(char* dst, std::string_view input, bool plus_as_space, unsigned& high) {
  const char* in = input.data();
  const std::size_t n = input.size();
  std::size_t o = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '+' && plus_as_space) {
      c = ' ';
    } else if (c == '%' && i + 2 < n && detail::is_ascii_hex(static_cast<unsigned char>(in[i + 1])) &&
               detail::is_ascii_hex(static_cast<unsigned char>(in[i + 2]))) {
      c = static_cast<unsigned char>(detail::hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     detail::hex_value(static_cast<unsigned char>(in[i + 2])));
      i += 2;
    }
    high |= c;
    dst[o++] = static_cast<char>(c);
  }
  return o;
}

}  // namespace

std::string percent_decode(std::string_view input) {
  std::string out;
  unsigned high = 0;
  out.resize_and_overwrite(input.size(),
                           [&](char* dst, std::size_t) { return decode_into(dst, input, false, high); });
  return out;
}

namespace {

// "+" as space, percent-decoded, then read as UTF-8 with replacement.
std::string decode_form_part(std::string_view part) {
  std::string bytes;
  unsigned high = 0;
  bytes.resize_and_overwrite(part.size(), [&](char* dst, std::size_t) { return decode_into(dst, part, true, high); });
  if (high < 0x80) return bytes;
  std::string out;
  out.reserve(bytes.size());
  detail::append_utf8_lossy(out, bytes);
  return out;
}

std::size_t form_serialized_size(std::string_view input) {
  std::size_t size = input.size();
  for (char c : input) size += detail::kFormByte[static_cast<unsigned char>(c)] == detail::kFormPercent ? 2 : 0;
  return size;
}

// Writes the byte serialisation of `input` at `dst` and returns the end.
char* form_serialize_into(char* dst, std::string_view input) {
  for (char c : input) {
    const auto b = static_cast<unsigned char>(c);
    switch (detail::kFormByte[b]) {
      case detail::kFormKeep:
        *dst++ = c;
        break;
      case detail::kFormSpace:
        *dst++ = '+';
        break;
      default:
        dst[0] = '%';
        dst[1] = base::hex_digit(b >> 4, true);
        dst[2] = base::hex_digit(b, true);
        dst += 3;
        break;
    }
  }
  return dst;
}

}  // namespace

std::vector<QueryPair> form_urlencoded_parse(std::string_view input) {
  std::vector<QueryPair> pairs;
  if (input.empty()) return pairs;
  // One allocation instead of regrowing: at most one pair per "&"-separated piece.
  pairs.reserve(static_cast<std::size_t>(std::count(input.begin(), input.end(), '&')) + 1);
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
  // The operation returns the written length itself: g++ 12's resize_and_overwrite may pass it
  // the grown capacity instead of the size asked for.
  std::string out;
  out.resize_and_overwrite(form_serialized_size(input), [&](char* dst, std::size_t) {
    return static_cast<std::size_t>(form_serialize_into(dst, input) - dst);
  });
  return out;
}

std::string form_urlencoded_serialize(const std::vector<QueryPair>& pairs) {
  // Sized first, so the text is written in one allocation.
  std::size_t size = 0;
  for (const auto& [name, value] : pairs) {
    size += (size == 0 ? 1 : 2) + form_serialized_size(name) + form_serialized_size(value);
  }
  std::string out;
  out.resize_and_overwrite(size, [&](char* dst, std::size_t) {
    char* const begin = dst;
    for (const auto& [name, value] : pairs) {
      if (dst != begin) *dst++ = '&';
      dst = form_serialize_into(dst, name);
      *dst++ = '=';
      dst = form_serialize_into(dst, value);
    }
    return static_cast<std::size_t>(dst - begin);
  });
  return out;
}

}  // namespace vorla_presenter::url
