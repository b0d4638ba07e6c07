#include "json/writer.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "json/event_reader.hpp"

namespace vorla_presenter::json {

namespace writer_detail {

void append_escaped(std::string& out, std::string_view text, EscapeStyle style) {
  const bool json = style == EscapeStyle::Json;
  // Bytes that stand for themselves are copied a run at a time: relayed messages are written
  // through here, some of them tens of kilobytes of plain text.
  const auto plain = [json](unsigned char byte) {
    return byte >= 0x20 && byte != '"' && byte != '\\' && (json || byte != 0x7f);
  };
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* run = p;
    while (p != end && plain(static_cast<unsigned char>(*p))) ++p;
    out.append(run, p);
    if (p == end) break;
    const char c = *p++;
    const auto byte = static_cast<unsigned char>(c);
    const char* escape = nullptr;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\t': escape = "\\t"; break;
      case '\r': escape = "\\r"; break;
      case '\n': escape = "\\n"; break;
      case '\b': escape = json ? "\\b" : nullptr; break;
      case '\f': escape = json ? "\\f" : nullptr; break;
      case '\0': escape = json ? nullptr : "\\0"; break;
      default: break;
    }
    if (escape) {
      out += escape;
    } else if (json) {
      out += "\\u00";
      base::append_hex_byte(out, byte);
    } else {
      out += "\\u{";
      if (byte >= 0x10) out.push_back(base::hex_digit(byte >> 4));
      out.push_back(base::hex_digit(byte));
      out.push_back('}');
    }
  }
  out.push_back('"');
}

std::string escape_string(std::string_view text, EscapeStyle style) {
  std::string out;
  out.reserve(text.size() + 2);
  append_escaped(out, text, style);
  return out;
}

}  // namespace writer_detail

using writer_detail::append_escaped;
using writer_detail::escape_string;
using writer_detail::EscapeStyle;

std::string write_compact(const nlohmann::json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

namespace {

// Whether `text` is well-formed UTF-8, as the event reader checks it.
bool is_utf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    // Eight ASCII bytes at a time: most text of a relayed message is plain ASCII.
    if (end - p >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, p, 8);
      if ((eight & 0x8080808080808080u) == 0) {
        p += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const auto sequence = base::utf8_sequence(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
    if (!sequence.well_formed) return false;
    p += sequence.length;
  }
  return true;
}

// What nlohmann's dump() writes (compact, non-ASCII unchanged, invalid UTF-8 replaced), with the
// plain runs of a string copied at once: a relayed message is written into its script this way,
// and nlohmann looks at every character on its own. Floating point numbers and strings that are
// not valid UTF-8 are left to nlohmann's own writer.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void write(const nlohmann::json& value) {
    switch (value.type()) {
      case nlohmann::json::value_t::null: out_ += "null"; return;
      case nlohmann::json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return;
      case nlohmann::json::value_t::number_integer: write_integer(value.get<std::int64_t>()); return;
      case nlohmann::json::value_t::number_unsigned: write_integer(value.get<std::uint64_t>()); return;
      case nlohmann::json::value_t::string: write_string(value.get_ref<const std::string&>()); return;
      case nlohmann::json::value_t::array: {
        out_ += '[';
        bool first = true;
        for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
          if (!first) out_ += ',';
          first = false;
          write(element);
        }
        out_ += ']';
        return;
      }
      case nlohmann::json::value_t::object: {
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
          if (!first) out_ += ',';
          first = false;
          write_string(key);
          out_ += ':';
          write(member);
        }
        out_ += '}';
        return;
      }
      default: nlohmann_writer().dump(value, false, false, 0); return;
    }
  }

 private:
  template <class Integer>
  void write_integer(Integer number) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, end);
  }

  // A string value or an object's key. Text that is not valid UTF-8 is rewritten by nlohmann's
  // writer, which replaces what it cannot read.
  void write_string(const std::string& text) {
    if (is_utf8(text)) append_escaped(out_, text, EscapeStyle::Json);
    else nlohmann_writer().dump(nlohmann::json(text), false, false, 0);
  }

  nlohmann::detail::serializer<nlohmann::json>& nlohmann_writer() {
    if (!writer_)
      writer_.emplace(nlohmann::detail::output_adapter<char, std::string>(out_), ' ',
                      nlohmann::json::error_handler_t::replace);
    return *writer_;
  }

  std::string& out_;
  std::optional<nlohmann::detail::serializer<nlohmann::json>> writer_;
};

}  // namespace

void append_compact(std::string& out, const nlohmann::json& value) { CompactWriter(out).write(value); }

std::string quote(std::string_view text) { return escape_string(text, EscapeStyle::Json); }

void append_quoted(std::string& out, std::string_view text) { append_escaped(out, text, EscapeStyle::Json); }

}  // namespace vorla_presenter::json
