// The strict JSON reader on arbitrary text: parse errors are the reader's own short texts (never
// nlohmann's, which quote the document), a parsed document written compactly parses back to the
// same value, and the record and field readers take any value without fault. A quoted string
// reads back as itself.

#include <algorithm>
#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "json/records.hpp"
#include "json/writer.hpp"

namespace json = vorla_presenter::json;

namespace {

// parse_document's own error texts; is_syntax_error also accepts "expected value", and any other
// error text fails the check.
constexpr std::array<std::string_view, 15> kSyntaxErrors{
    "trailing characters",
    "recursion limit exceeded",
    "number out of range",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "EOF while parsing a list",
    "EOF while parsing an object",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "invalid unicode code point",
    "invalid escape",
    "invalid number",
    "key must be a string",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
};

bool is_syntax_error(std::string_view text) {
  return text == "expected value" || std::find(kSyntaxErrors.begin(), kSyntaxErrors.end(), text) != kSyntaxErrors.end();
}

// Strict UTF-8 check, used to predict exactly when quoting a text and parsing it back must
// succeed.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the sequence length: 0x80 to 0xC1 (continuation bytes and overlong
    // two-byte leads) and 0xF5 to 0xFF give 0. For example 0xE2 gives 3.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                       : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                        : 0;
    // A sequence cut off at the end of the text is refused here, before any byte past the end is
    // read.
    if (length == 0 || text.size() - i < length) return false;
    // The mask keeps the lead's payload bits: length 2 gives 0x7F >> 2 = 0x1F (five bits), 3 gives
    // 0x0F, 4 gives 0x07.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, values above U+10FFFF and the surrogates D800
    // to DFFF; overlong two-byte forms were already excluded by the 0xC2 lower bound.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// Each reader is called only to show it takes any value without fault; every result is discarded.
void read_fields(const json::Value& value) {
  (void)value.type_name();
  (void)json::describe_unexpected(value);
  (void)json::read_string(value);
  (void)json::read_string_or_null(&value);
  (void)json::read_i64(value);
  (void)json::read_u64(value);
  (void)json::read_f64(value);
}

// Every node once; the reader's depth limit bounds the recursion.
void visit(const json::Value& value) {
  read_fields(value);
  for (const auto& element : value.array) visit(element);
  for (const auto& [key, member] : value.object) visit(member);
}

// Two field lists are tried: three fields with only "b" optional, and a single optional "a". A
// record that reads must have one slot per field, and an empty slot is allowed only for an
// optional field.
void read_records(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 3> kFields{{{"a"}, {"b", true}, {"c"}}};
  static constexpr std::array<json::FieldSpec, 1> kOne{{{"a", true}}};
  for (const auto fields : {std::span<const json::FieldSpec>(kFields), std::span<const json::FieldSpec>(kOne)}) {
    auto record = json::read_record(value, "struct Record", fields);
    if (!record) continue;
    FUZZ_CHECK(record->size() == fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if ((*record)[i] == nullptr) {
        FUZZ_CHECK(fields[i].optional);
        continue;
      }
      read_fields(*(*record)[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorla_presenter::fuzz::as_text(data, size);

  // Quoting any text and parsing it back must succeed exactly when the text is valid UTF-8, and
  // must give back the same string.
  const auto quoted = json::parse_document(json::quote(text));
  FUZZ_CHECK(quoted.has_value() == valid_utf8(text));
  if (quoted) FUZZ_CHECK(quoted->kind == json::Value::Kind::String && quoted->string == text);

  const auto document = json::parse_document(text);
  if (!document) {
    // A failed parse must report one of the reader's own short texts, never a message quoting the
    // document.
    FUZZ_CHECK(is_syntax_error(document.error()));
    return 0;
  }
  visit(*document);
  read_records(*document);

  // The round trip must hold on values and on text: the compact form parses back to an equal
  // value, and writing that value again gives the same bytes.
  const nlohmann::json converted = json::to_json(*document);
  const std::string compact = json::write_compact(converted);
  const auto again = json::parse_document(compact);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(json::to_json(*again) == converted);
  FUZZ_CHECK(json::write_compact(json::to_json(*again)) == compact);
  return 0;
}
