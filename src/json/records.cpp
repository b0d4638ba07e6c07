/*
 * Builds a Value tree from nlohmann's parse events, keeping repeated keys and the kind of each
 * number, then reads records and scalar fields out of that tree with error texts in one fixed
 * form. parse_document first refuses a leading 0xEF byte and settles any NUL byte itself, then
 * drives a TreeBuilder through sax_parse. TreeBuilder keeps a stack of pointers to the open
 * containers, places each finished value into the innermost one (or makes it the root), and turns
 * nlohmann's exception texts into short messages. read_record maps a record's fields to pointers
 * into the tree, and the read_* functions convert single values. describe_unexpected and
 * format_float build the "found" part of every message.
 */
#include "json/records.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "json/event_reader.hpp"
#include "json/writer.hpp"

namespace vorla_presenter::json {
namespace {

// Hostile input must not exhaust the stack of anything that walks the tree afterwards.
constexpr std::size_t kMaxDepth = 128;

// Joins message pieces. (Also keeps clear of g++ 12's false -Wrestrict alarm on "x" + std::string
// at -O3.)
std::string concat(std::initializer_list<std::string_view> pieces) {
  // Summing the sizes first lets reserve allocate once for the whole result.
  std::size_t size = 0;
  for (const std::string_view piece : pieces) {
    size += piece.size();
  }
  std::string out;
  out.reserve(size);
  for (const std::string_view piece : pieces) {
    out += piece;
  }
  return out;
}

// The shortest text that reads back as `value`, in plain notation for moderate exponents and in
// scientific notation otherwise ("1.0", "0.001", "1e100", "1.5e-7"): the number form of every error
// text the program gives about JSON it read (a page sees it in a refused request).
std::string format_float(double value) {
  // Both zeros are answered here, and the sign of -0.0 is kept.
  if (value == 0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  char buffer[64];
  // Scientific form without a precision gives the shortest digits that read back exactly, e.g.
  // 0.001 as "1e-03" and 1.5e-7 as "1.5e-07".
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) {
    return "NaN";
  }
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  // The mantissa's digits without the point: "1.5e-07" gives digits "15" and exponent -7.
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e_pos; ++i) {
    if (sci[i] != '.') {
      digits.push_back(sci[i]);
    }
  }
  int exponent = 0;
  const char* exp_begin = sci.data() + e_pos + 1;
  if (*exp_begin == '+') {
    ++exp_begin;
  }
  std::from_chars(exp_begin, sci.data() + sci.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point relative to the first digit
  const int k = kk - length;    // power of ten of the last digit
  // An integral value with at most 16 digits before the point: 1e+02 gives digits "1", kk=3, k=2,
  // so "100.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// A string as the error texts quote it (their debug form): in double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_string(std::string_view text) {
  return writer_detail::escape_string(text, writer_detail::EscapeStyle::Debug);
}

// Used when the type fits but the value does not, as with an unsigned integer beyond the i64
// range.
std::string invalid_value(const Value& value, std::string_view expected) {
  std::string out = "invalid value: ";
  out += describe_unexpected(value);
  out += ", expected ";
  out += expected;
  return out;
}

// Builds the tree from nlohmann's parse events and turns its syntax errors into short texts.
// nlohmann's own messages quote the text around the fault, which may be a secret, so they are
// only classified, never passed on.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Value{}); }
  bool boolean(bool val) override {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = val;
    return add(std::move(v));
  }
  // nlohmann reports non-negative integers through number_unsigned, so this sees only integers
  // written with a minus sign, and Kind::Int ends up holding only negative values.
  bool number_integer(number_integer_t val) override {
    Value v;
    if (val == 0) {
      // "-0": not a negative integer, so the error texts describe it as the float -0.0.
      v.kind = Value::Kind::Float;
      v.float_value = -0.0;
    } else {
      v.kind = Value::Kind::Int;
      v.int_value = val;
    }
    return add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t val) override {
    Value v;
    v.kind = Value::Kind::Uint;
    v.uint_value = val;
    return add(std::move(v));
  }
  // The number's source text is ignored and the parsed double is kept.
  bool number_float(number_float_t val, const string_t& /*s*/) override {
    Value v;
    v.kind = Value::Kind::Float;
    v.float_value = val;
    return add(std::move(v));
  }
  bool string(string_t& val) override {
    Value v;
    v.kind = Value::Kind::String;
    v.string = std::move(val);
    return add(std::move(v));
  }
  // Binary values are refused with the generic syntax message.
  bool binary(binary_t& /*val*/) override { return fail("expected value"); }
  bool start_object(std::size_t /*elements*/) override { return open(Value::Kind::Object); }
  // The key waits here until the next value or container is placed into the innermost object,
  // which moves it out.
  bool key(string_t& val) override {
    key_ = std::move(val);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(Value::Kind::Array); }
  bool end_array() override { return close(); }

  // Returning false from fail stops nlohmann's parse at this event.
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    return fail(classify(ex.what()));
  }

  const std::string& error() const { return error_; }
  Value take_root() { return std::move(root_); }

 private:
  // Only the first message is kept, so a depth failure is not overwritten by a later parse error.
  bool fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
    }
    return false;
  }

  // The pointer from place is needed only by open, which pushes it on the stack.
  bool add(Value&& v) {
    (void)place(std::move(v));
    return true;
  }

  // Only the innermost open container is ever appended to, and a container is popped before its
  // parent grows again, so the pointers held in stack_ stay valid even when a vector reallocates.
  Value* place(Value&& v) {
    // With nothing open, the value is the whole document: it becomes the root and the document
    // counts as complete.
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return &root_;
    }
    Value* parent = stack_.back();
    if (parent->kind == Value::Kind::Array) {
      parent->array.push_back(std::move(v));
      return &parent->array.back();
    }
    // A repeated key is appended as another member rather than merged, keeping text order.
    parent->object.emplace_back(std::move(key_), std::move(v));
    return &parent->object.back().second;
  }

  // The check comes before opening: with 128 containers open, a 129th fails.
  bool open(Value::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      return fail("recursion limit exceeded");
    }
    Value v;
    v.kind = kind;
    // The new container is placed before it is pushed, so its contents land inside it.
    stack_.push_back(place(std::move(v)));
    done_ = false;
    return true;
  }

  bool close() {
    stack_.pop_back();
    // Closing the outermost container completes the document, so any error after that reads
    // "trailing characters".
    done_ = stack_.empty();
    return true;
  }

  // Order matters. done_ comes first because any fault after a complete value is trailing text.
  // "while parsing object" is tested after "object key" and "object separator" because it is a
  // substring of both.
  std::string classify(std::string_view what) const {
    const auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    if (done_) {
      return "trailing characters";
    }
    if (has("number overflow")) {
      return "number out of range";
    }
    if (has("missing closing quote")) {
      return "EOF while parsing a string";
    }
    if (has("unexpected end of input")) {
      if (has("while parsing value")) {
        return "EOF while parsing a value";
      }
      // The innermost open container decides between "list" and "object".
      if (!stack_.empty() && stack_.back()->kind == Value::Kind::Array) {
        return "EOF while parsing a list";
      }
      return "EOF while parsing an object";
    }
    if (has("control character")) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (has("ill-formed UTF-8") || has("surrogate")) {
      return "invalid unicode code point";
    }
    if (has("'\\u' must be followed") || has("after backslash")) {
      return "invalid escape";
    }
    if (has("invalid number")) {
      return "invalid number";
    }
    if (has("while parsing object key")) {
      return "key must be a string";
    }
    if (has("while parsing object separator")) {
      return "expected `:`";
    }
    if (has("while parsing array")) {
      return "expected `,` or `]`";
    }
    if (has("while parsing object")) {
      return "expected `,` or `}`";
    }
    return "expected value";
  }

  Value root_;
  std::vector<Value*> stack_;  // the open arrays and objects, innermost last
  std::string key_;
  bool done_ = false;  // a complete top-level value has been read
  std::string error_;
};

}  // namespace

Value::Value() = default;

std::string_view Value::type_name() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    // Int and Uint are both reported as "integer", so messages do not reveal the internal split.
    case Kind::Int:
    case Kind::Uint: return "integer";
    case Kind::Float: return "floating point";
    case Kind::String: return "string";
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

namespace {

// sax_parse can return false without the builder recording anything, so "expected value" stands in
// as the message then.
std::expected<Value, std::string> parse_nul_free(std::string_view text) {
  TreeBuilder builder;
  const char* begin = text.data();
  const bool ok = nlohmann::json::sax_parse(begin, begin + text.size(), &builder);
  if (!ok || !builder.error().empty()) {
    return std::unexpected(builder.error().empty() ? std::string("expected value") : builder.error());
  }
  return builder.take_root();
}

}  // namespace

std::expected<Value, std::string> parse_document(std::string_view text) {
  // nlohmann skips a byte order mark; the record reader does not, since a BOM is not JSON white
// space: a text that starts with one is refused wherever it comes from.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    return std::unexpected("expected value");
  }
  // nlohmann takes a NUL byte for the end of the input, which would let anything after it pass.
  // No JSON text holds a raw NUL, so the text before it decides only how to describe the fault.
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) {
    return parse_nul_free(text);
  }
  // The part before the NUL is parsed only to pick the message.
  auto prefix = parse_nul_free(text.substr(0, nul));
  // A complete value before the NUL makes the NUL trailing text.
  if (prefix) {
    return std::unexpected("trailing characters");
  }
  // A string still open at the NUL means a raw control character inside it.
  if (prefix.error() == "EOF while parsing a string") {
    return std::unexpected("control character (\\u0000-\\u001F) found while parsing a string");
  }
  // Any other end of input means the NUL stands where a value or token was due.
  if (prefix.error().starts_with("EOF")) {
    return std::unexpected("expected value");
  }
  // A syntax fault before the NUL is reported as it is.
  return prefix;
}

std::string describe_unexpected(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Int: return concat({"integer `", std::to_string(value.int_value), "`"});
    case Value::Kind::Uint: return concat({"integer `", std::to_string(value.uint_value), "`"});
    case Value::Kind::Float: return concat({"floating point `", format_float(value.float_value), "`"});
    // The string is shown in its debug form, e.g. string "a\"b" with its quote escaped.
    case Value::Kind::String: return concat({"string ", debug_string(value.string)});
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "null";
}

std::string invalid_type(const Value& value, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe_unexpected(value);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  out += std::to_string(length);
  out += ", expected ";
  out += expected;
  return out;
}

// With {"a","b","c"} and variant x this gives "unknown variant `x`, expected one of `a`, `b`,
// `c`".
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `";
  out += variant;
  out += "`, ";
  if (expected.empty()) {
    out += "there are no variants";
    return out;
  }
  out += "expected ";
  if (expected.size() == 1) {
    out += concat({"`", expected[0], "`"});
  } else if (expected.size() == 2) {
    out += concat({"`", expected[0], "` or `", expected[1], "`"});
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      out += concat({"`", expected[i], "`"});
    }
  }
  return out;
}

// The pointers returned point into `value` and stay usable only while it lives unchanged.
std::expected<std::vector<const Value*>, std::string> read_record(const Value& value, std::string_view type_name,
                                                                  std::span<const FieldSpec> fields) {
  std::vector<const Value*> found(fields.size(), nullptr);
  // The array form is positional: 2 elements for 3 fields of "struct X" gives "invalid length 2,
  // expected struct X with 3 elements".
  if (value.kind == Value::Kind::Array) {
    if (value.array.size() != fields.size()) {
      std::string expected(type_name);
      expected += concat({" with ", std::to_string(fields.size()), fields.size() == 1 ? " element" : " elements"});
      return std::unexpected(invalid_length(value.array.size(), expected));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      found[i] = &value.array[i];
    }
    return found;
  }
  if (value.kind != Value::Kind::Object) {
    return std::unexpected(invalid_type(value, type_name));
  }
  // Members whose key matches no field are skipped, and each member is checked against every
  // field.
  for (const auto& [key, member] : value.object) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) {
        continue;
      }
      // The tree keeps repeated keys, so the second occurrence of a known key is caught here;
      // repeats of unknown keys pass unnoticed.
      if (found[i] != nullptr) {
        return std::unexpected(concat({"duplicate field `", key, "`"}));
      }
      found[i] = &member;
      break;
    }
  }
  // Only the first missing required field, in field order, is reported.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (found[i] == nullptr && !fields[i].optional) {
      return std::unexpected(concat({"missing field `", fields[i].name, "`"}));
    }
  }
  return found;
}

std::expected<std::string, std::string> read_string(const Value& value) {
  if (value.kind != Value::Kind::String) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return value.string;
}

// A missing optional field (null pointer) and an explicit JSON null both read as nullopt.
std::expected<std::optional<std::string>, std::string> read_string_or_null(const Value* value) {
  if (value == nullptr || value->kind == Value::Kind::Null) {
    return std::optional<std::string>();
  }
  auto text = read_string(*value);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::int64_t, std::string> read_i64(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Int: return value.int_value;
    case Value::Kind::Uint:
      // An unsigned value above the i64 maximum, e.g. 9223372036854775808, gives "invalid value:
      // integer `9223372036854775808`, expected i64".
      if (value.uint_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.uint_value);
      }
      return std::unexpected(invalid_value(value, "i64"));
    default: return std::unexpected(invalid_type(value, "i64"));
  }
}

std::expected<std::uint64_t, std::string> read_u64(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Uint: return value.uint_value;
    // Kind::Int holds only negative numbers, so this is a value fault rather than a type fault.
    case Value::Kind::Int: return std::unexpected(invalid_value(value, "u64"));
    default: return std::unexpected(invalid_type(value, "u64"));
  }
}

std::expected<double, std::string> read_f64(const Value& value) {
  switch (value.kind) {
    // Integers above 2^53 in magnitude may round when converted to double.
    case Value::Kind::Int: return static_cast<double>(value.int_value);
    case Value::Kind::Uint: return static_cast<double>(value.uint_value);
    case Value::Kind::Float: return value.float_value;
    default: return std::unexpected(invalid_type(value, "f64"));
  }
}

nlohmann::json to_json(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.boolean;
    case Value::Kind::Int: return value.int_value;
    case Value::Kind::Uint: return value.uint_value;
    case Value::Kind::Float: return value.float_value;
    case Value::Kind::String: return value.string;
    case Value::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& element : value.array) {
        out.push_back(to_json(element));
      }
      return out;
    }
    case Value::Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : value.object) {
        // Assigning by key lets a later repeated key overwrite an earlier one.
        out[key] = to_json(member);
      }
      return out;
    }
  }
  // Reached only for a kind outside the enum.
  return nullptr;
}

}  // namespace vorla_presenter::json
