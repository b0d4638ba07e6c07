#pragma once
// Writing JSON text: the compact writer (keys in byte order) and the program's one string
// escaper. Pure code, safe from any thread.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorla_presenter::json {

// Compact text of a JSON value; objects with their keys in ascending byte order.
std::string write_compact(const nlohmann::json& value);
// The same text appended to `out`, for a value that is written into a larger text.
void append_compact(std::string& out, const nlohmann::json& value);
// A JSON string literal for `text` (quotes, backslashes and control characters escaped; other
// characters, including non-ASCII, written unchanged).
std::string quote(std::string_view text);
// The same literal appended to `out`.
void append_quoted(std::string& out, std::string_view text);

namespace writer_detail {

// The one string escaper. Both styles quote and escape quotes, backslashes and control
// characters; they differ in how: JSON's own escapes, or the debug form in which the record
// reader's error texts quote a value it refused.
enum class EscapeStyle { Json, Debug };
void append_escaped(std::string& out, std::string_view text, EscapeStyle style);
std::string escape_string(std::string_view text, EscapeStyle style);

}  // namespace writer_detail

}  // namespace vorla_presenter::json
