#include "json/event_reader.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "base/utf8.hpp"

namespace vorla_presenter::json::event_reader_detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits from `p` on; false when there is none.
bool skip_digits(const char*& p, const char* end) {
  const char* start = p;
  while (p != end && is_digit(*p)) ++p;
  return p != start;
}

// strtod in the C locale whatever the program's locale is: the decimal point of JSON is '.'.
double read_double(const std::string& token) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(token.c_str(), nullptr, c_locale);
}

// Bytes that stand for themselves in a JSON string: printable ASCII but the quote and the
// backslash. Everything else needs a closer look.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

namespace {

// The four hex digits of a \u escape: the code unit, or -1.
int read_hex4(const char*& p, const char* end) {
  if (end - p < 4) return -1;
  int unit = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    const char c = *p;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// After a backslash: one escape, resolved into `out`.
bool read_escape(const char*& p, const char* end, std::string& out) {
  if (p == end) return false;
  switch (*p++) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  const int unit = read_hex4(p, end);
  if (unit < 0) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate with no high one before it
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(out, static_cast<std::uint32_t>(unit));
    return true;
  }
  // A high surrogate: its low half must follow as an escape of its own.
  if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
  p += 2;
  const int low = read_hex4(p, end);
  if (low < 0xDC00 || low > 0xDFFF) return false;
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                       (static_cast<std::uint32_t>(low) - 0xDC00));
  return true;
}

}  // namespace

Number read_number(const char*& p, const char* end) {
  Number number;
  const char* const start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  // No leading zeros: a 0 stands alone before the fraction or exponent.
  if (p != end && *p == '0') {
    ++p;
  } else if (!skip_digits(p, end)) {
    return number;
  }
  bool integral = true;
  if (p != end && *p == '.') {
    ++p;
    if (!skip_digits(p, end)) return number;
    integral = false;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!skip_digits(p, end)) return number;
    integral = false;
  }
  if (integral) {
    if (negative) {
      const auto [at, error] = std::from_chars(start, p, number.integer);
      if (error == std::errc() && at == p) {
        number.kind = Number::Kind::Integer;
        return number;
      }
    } else {
      const auto [at, error] = std::from_chars(start, p, number.unsigned_value);
      if (error == std::errc() && at == p) {
        number.kind = Number::Kind::Unsigned;
        return number;
      }
    }
  }
  // A fraction, an exponent, or an integer out of range: a double, which must be finite.
  number.as_written.assign(start, p);
  number.float_value = read_double(number.as_written);
  number.kind = std::isfinite(number.float_value) ? Number::Kind::Float : Number::Kind::Invalid;
  return number;
}

bool read_string(const char*& p, const char* end, std::string& out) {
  for (;;) {
    const char* run = p;
    while (p != end && kPlain[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, p);
    if (p == end) return false;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c == '\\') {
      ++p;
      if (!read_escape(p, end, out)) return false;
      continue;
    }
    if (c < 0x20) return false;  // control characters must be escaped
    const auto sequence = base::utf8_sequence(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
    if (!sequence.well_formed) return false;
    out.append(p, sequence.length);
    p += sequence.length;
  }
}

bool read_literal(const char*& p, const char* end, std::string_view literal) {
  if (static_cast<std::size_t>(end - p) < literal.size() || std::string_view(p, literal.size()) != literal)
    return false;
  p += literal.size();
  return true;
}

}  // namespace vorla_presenter::json::event_reader_detail
