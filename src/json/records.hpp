#pragma once
// Strict reading of JSON records, the way the program reads every file and reply it does not
// trust: an object whose unknown keys are skipped, or an array holding exactly the fields in
// order. A repeated field, a missing required field, a value of the wrong type or text after the
// value make the record unreadable. Pure code, safe from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla_presenter::json {

// A parsed document that keeps what nlohmann::json would lose: repeated keys (in text order) and
// the kind of each number as written.
struct Value {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Kind::Int: a negative integer without fraction or exponent
  std::uint64_t uint_value = 0;  // Kind::Uint: a non-negative integer without fraction or exponent
  double float_value = 0;        // Kind::Float: any other number (fraction, exponent, or too big)
  std::string string;
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> object;  // in text order, duplicates kept

  // Defined out of line: clang checks std::pair<std::string, Value> for an implicit default
  // constructor while it is still completing that pair, and an inline one sends it round in a circle.
  Value();

  // Human-readable type, as used in error descriptions: "null", "boolean", "integer",
  // "floating point", "string", "sequence", "map".
  std::string_view type_name() const;
};

// One JSON value, optionally surrounded by JSON white space; anything else after it is an error.
// Nesting deeper than 128 levels is an error (no stack exhaustion on hostile input).
std::expected<Value, std::string> parse_document(std::string_view text);

struct FieldSpec {
  std::string_view name;
  bool optional = false;  // a missing optional field reads as absent
};

// Reads a record of `type_name` (for messages, e.g. "struct Exchange"): an object (unknown keys
// skipped, a repeated known key is an error "duplicate field `x`", a missing required key
// "missing field `x`") or an array of exactly fields.size() elements ("invalid length N, expected
// struct X with M elements"). Yields, per field in order, a pointer to its value or null when an
// optional field is missing.
std::expected<std::vector<const Value*>, std::string> read_record(const Value& value, std::string_view type_name,
                                                                  std::span<const FieldSpec> fields);

// Field readers. Errors read "invalid type: <found>, expected <expected>".
std::expected<std::string, std::string> read_string(const Value& value);
std::expected<std::optional<std::string>, std::string> read_string_or_null(const Value* value);  // null/absent -> nullopt
std::expected<std::int64_t, std::string> read_i64(const Value& value);    // integer in int64 range only
std::expected<std::uint64_t, std::string> read_u64(const Value& value);   // non-negative integer only
std::expected<double, std::string> read_f64(const Value& value);          // any number

// Building blocks of the error descriptions, for readers that go beyond plain records (tagged
// requests and the like), so every description reads alike.
// What was found, as messages name it: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Value& value);
// "invalid type: <found>, expected <expected>".
std::string invalid_type(const Value& value, std::string_view expected);
// "invalid length <length>, expected <expected>".
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `x`, expected `a`", "... expected `a` or `b`", "... expected one of `a`, `b`, `c`"
// ("unknown variant `x`, there are no variants" for an empty list).
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

// Converts to an nlohmann::json value (objects become sorted maps; for a repeated key the last wins).
nlohmann::json to_json(const Value& value);

// Compact text of a JSON value; objects with their keys in ascending byte order.
std::string write_compact(const nlohmann::json& value);
// The same text appended to `out`, for a value that is written into a larger text.
void append_compact(std::string& out, const nlohmann::json& value);
// A JSON string literal for `text` (quotes, backslashes and control characters escaped; other
// characters, including non-ASCII, written unchanged).
std::string quote(std::string_view text);
// The same literal appended to `out`.
void append_quoted(std::string& out, std::string_view text);

}  // namespace vorla_presenter::json
