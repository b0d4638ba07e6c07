#pragma once
// A reader of JSON text that reports what it reads as events, for readers that build only what
// they need (the call check reads every page call this way). It accepts exactly the texts that
// nlohmann's strict event reading accepts and reports the same events with the same values in the
// same order, so a handler written for one works with the other. It exists for speed: a page that
// streams messages sends call after call, some of them tens of kilobytes of string, and nlohmann
// looks at every character of a string on its own. This one copies the plain runs of a string at
// once. No recursion: the nesting is kept on a stack of its own, so no text can exhaust the call
// stack.
//
// A handler has the member functions null(), boolean(bool), number_integer(std::int64_t),
// number_unsigned(std::uint64_t), number_float(double, const std::string& as_written),
// string(std::string&), key(std::string&), start_object(std::size_t), end_object(),
// start_array(std::size_t), end_array(), each returning false to stop the reading. Strings are
// handed over to be moved from. The sizes given to start_object/start_array are always unknown
// (std::size_t(-1)), as in nlohmann.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorla_presenter::json {

namespace event_reader_detail {

struct Number {
  enum class Kind { Invalid, Integer, Unsigned, Float } kind = Kind::Invalid;
  std::int64_t integer = 0;
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string as_written;  // filled for Float only
};

// From `p` at a '-' or a digit: one number token, `p` left after it. Integers that do not fit
// their type are read as floating point; a number too large for a double is invalid.
Number read_number(const char*& p, const char* end);

// From `p` just after an opening quote: the string's contents into `out` (escapes resolved, UTF-8
// checked), `p` left after the closing quote. False for anything that is not a valid string.
bool read_string(const char*& p, const char* end, std::string& out);

// From `p` at a 't', 'f' or 'n': the literal spelt out exactly, `p` left after it.
bool read_literal(const char*& p, const char* end, std::string_view literal);

// JSON white space skipped; the next character, or 0 at the end of the text. A NUL byte also ends
// the text here, as it does for nlohmann (it then reads as the end of the input).
inline char next_token(const char*& p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p == end ? '\0' : *p;
}

}  // namespace event_reader_detail

// One JSON value, with white space around it; anything after it is an error (a NUL byte after
// the value ends the text, as in nlohmann). A byte order mark at the very start is skipped. True
// when the whole text was read and no handler call returned false.
template <class Handler>
bool read_events(std::string_view text, Handler& handler) {
  namespace d = event_reader_detail;
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && static_cast<unsigned char>(*p) == 0xEF) {
    if (end - p < 3 || static_cast<unsigned char>(p[1]) != 0xBB || static_cast<unsigned char>(p[2]) != 0xBF)
      return false;
    p += 3;
  }
  constexpr auto unknown_size = static_cast<std::size_t>(-1);
  // true: an object is open at that level; false: an array.
  std::vector<bool> open;
  std::string text_value;

  // Reads an object member's key and its colon; `p` at the character after '{' or ','.
  const auto read_key = [&]() -> bool {
    if (d::next_token(p, end) != '"') return false;
    ++p;
    text_value.clear();
    if (!d::read_string(p, end, text_value) || !handler.key(text_value)) return false;
    if (d::next_token(p, end) != ':') return false;
    ++p;
    return true;
  };

  for (;;) {
    // A value starts here.
    const char c = d::next_token(p, end);
    switch (c) {
      case '{':
        ++p;
        if (!handler.start_object(unknown_size)) return false;
        if (d::next_token(p, end) == '}') {
          ++p;
          if (!handler.end_object()) return false;
          break;
        }
        if (!read_key()) return false;
        open.push_back(true);
        continue;
      case '[':
        ++p;
        if (!handler.start_array(unknown_size)) return false;
        if (d::next_token(p, end) == ']') {
          ++p;
          if (!handler.end_array()) return false;
          break;
        }
        open.push_back(false);
        continue;
      case '"':
        ++p;
        text_value.clear();
        if (!d::read_string(p, end, text_value) || !handler.string(text_value)) return false;
        break;
      case 't':
        if (!d::read_literal(p, end, "true") || !handler.boolean(true)) return false;
        break;
      case 'f':
        if (!d::read_literal(p, end, "false") || !handler.boolean(false)) return false;
        break;
      case 'n':
        if (!d::read_literal(p, end, "null") || !handler.null()) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        auto number = d::read_number(p, end);
        bool accepted = false;
        switch (number.kind) {
          case d::Number::Kind::Integer: accepted = handler.number_integer(number.integer); break;
          case d::Number::Kind::Unsigned: accepted = handler.number_unsigned(number.unsigned_value); break;
          case d::Number::Kind::Float:
            accepted = handler.number_float(number.float_value, number.as_written);
            break;
          case d::Number::Kind::Invalid: break;
        }
        if (!accepted) return false;
        break;
      }
      default: return false;
    }

    // A value ended: close what it ends, then find where the next one starts.
    for (;;) {
      if (open.empty()) return d::next_token(p, end) == '\0';
      const char after = d::next_token(p, end);
      if (after == ',') {
        ++p;
        if (open.back() && !read_key()) return false;
        break;
      }
      if (after == (open.back() ? '}' : ']')) {
        ++p;
        if (!(open.back() ? handler.end_object() : handler.end_array())) return false;
        open.pop_back();
        continue;
      }
      return false;
    }
  }
}

}  // namespace vorla_presenter::json
