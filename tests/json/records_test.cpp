/*
 * Checks the JSON layer that turns page text into a tree of values and then into typed fields.
 * Each test first reads the text with parse_document and then hands the resulting Value to the
 * reader under test: a scalar reader, describe_unexpected, or read_record with a list of
 * FieldSpec. An expected error text is compared byte for byte, so changing any wording in the
 * readers breaks these tests. The round-trip checks also run the parsed tree back out through
 * to_json and write_compact.
 */
#include "json/records.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/writer.hpp"

namespace vorla_presenter::json {
namespace {

using Kind = Value::Kind;

// ---------------------------------------------------------------------------------------------
// Documents: one value, JSON white space around it, nothing else.

struct DocumentCase {
  std::string text;
  std::string error;  // empty: accepted
};

// GoogleTest finds this PrintTo by argument lookup when it names a failing parameter. It shows
// only the text, and PrintToString escapes the NUL and control bytes that several cases hold.
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ParseDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ParseDocumentTest, AcceptsOrDescribesTheFault) {
  const auto& c = GetParam();
  const auto doc = parse_document(c.text);
  if (c.error.empty()) {
    // The streamed doc.error() is evaluated only when the assertion fails, so it is never called
    // on a document that has a value.
    EXPECT_TRUE(doc.has_value()) << doc.error();
  } else {
    // ASSERT rather than EXPECT, so that doc.error() below is never reached on a successful parse.
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), c.error);
  }
}

// The NUL cases use the (pointer, length) string constructor, because a plain literal would end at
// the NUL. For example, std::string("1\0", 2) keeps both bytes and must fail as trailing
// characters, not pass as "1".
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseDocumentTest,
    ::testing::Values(
        // White space is space, tab, line feed and carriage return, before and after.
        DocumentCase{" \t\r\n{\"a\": [1, 2]} \t\r\n", ""}, DocumentCase{"\"x\"\n", ""},
        DocumentCase{"null", ""},
        // Anything else after the value.
        DocumentCase{"{} x", "trailing characters"}, DocumentCase{"1 2", "trailing characters"},
        DocumentCase{"{}{}", "trailing characters"}, DocumentCase{"[1]\f", "trailing characters"},
        // A NUL byte ends nothing: after the value it is trailing text, elsewhere a fault.
        DocumentCase{std::string("1\0", 2), "trailing characters"},
        DocumentCase{std::string("{}\0{\"a\":1}", 10), "trailing characters"},
        DocumentCase{std::string("[1,\0]", 5), "expected value"},
        DocumentCase{std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string"},
        DocumentCase{"\"a\"\xC2\xA0", "trailing characters"},  // no-break space is not JSON white space
        // A byte order mark is not white space.
        DocumentCase{"\xEF\xBB\xBF{}", "expected value"}, DocumentCase{"\v1", "expected value"},
        // Incomplete documents.
        DocumentCase{"", "EOF while parsing a value"}, DocumentCase{"   ", "EOF while parsing a value"},
        DocumentCase{"[1,", "EOF while parsing a value"}, DocumentCase{"[1", "EOF while parsing a list"},
        DocumentCase{"{\"a\":1", "EOF while parsing an object"}, DocumentCase{"{", "EOF while parsing an object"},
        DocumentCase{"\"abc", "EOF while parsing a string"},
        // Malformed documents.
        DocumentCase{"{1:2}", "key must be a string"}, DocumentCase{"{\"a\" 1}", "expected `:`"},
        DocumentCase{"[1 2]", "expected `,` or `]`"}, DocumentCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
        DocumentCase{"[1,]", "expected value"}, DocumentCase{"NaN", "expected value"},
        DocumentCase{"// comment\n1", "expected value"}, DocumentCase{"1e400", "number out of range"},
        DocumentCase{"-", "invalid number"}, DocumentCase{"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        DocumentCase{"\"\xFF\"", "invalid unicode code point"}, DocumentCase{"\"\\ud800\"", "invalid unicode code point"},
        DocumentCase{"\"\\x\"", "invalid escape"}));

// Reserves once, so the 100000-fold openers below build without regrowing. A count of zero gives
// an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// The array in the object case counts as a level of its own. So 127 objects plus one array reach
// the same limit of 128 as 128 plain arrays.
TEST(ParseDocumentDepth, AllowsOneHundredTwentyEightLevelsAndNoMore) {
  EXPECT_TRUE(parse_document(repeat("[", 128) + repeat("]", 128)).has_value());
  EXPECT_TRUE(parse_document(repeat("{\"a\":", 127) + "[]" + repeat("}", 127)).has_value());

  const auto deeper = parse_document(repeat("[", 129) + repeat("]", 129));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(), "recursion limit exceeded");
}

// The texts never close, yet the error is the depth limit rather than end of input. The limit is
// therefore checked before the text runs out. The third opener adds two levels per copy.
TEST(ParseDocumentDepth, NestingBombFailsCleanly) {
  for (const std::string_view opener : {"[", "{\"a\":", "[{\"a\":"}) {
    const auto doc = parse_document(repeat(opener, 100000));
    ASSERT_FALSE(doc.has_value()) << opener;
    EXPECT_EQ(doc.error(), "recursion limit exceeded") << opener;
  }
}

// The object keeps every key in a vector of pairs, duplicates included, in the order the text
// gives them.
TEST(ParseDocumentTree, KeepsRepeatedKeysInTextOrder) {
  const auto doc = parse_document(R"({"a":1,"b":{"x":[true,null]},"a":"two"})");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->kind, Kind::Object);
  ASSERT_EQ(doc->object.size(), 3u);
  EXPECT_EQ(doc->object[0].first, "a");
  EXPECT_EQ(doc->object[0].second.uint_value, 1u);
  EXPECT_EQ(doc->object[1].first, "b");
  // at() throws on a missing entry, so a wrong shape fails this test instead of reading out of
  // bounds.
  const Value& inner = doc->object[1].second.object.at(0).second;
  ASSERT_EQ(inner.array.size(), 2u);
  EXPECT_EQ(inner.array[0].kind, Kind::Bool);
  EXPECT_TRUE(inner.array[0].boolean);
  EXPECT_EQ(inner.array[1].kind, Kind::Null);
  EXPECT_EQ(doc->object[2].first, "a");
  EXPECT_EQ(doc->object[2].second.string, "two");

  // The conversion keeps the last of a repeated key.
  EXPECT_EQ(write_compact(to_json(*doc)), R"({"a":"two","b":{"x":[true,null]}})");
}

TEST(ParseDocumentTree, DecodesStringEscapes) {
  const auto doc = parse_document(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->string, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

// ---------------------------------------------------------------------------------------------
// Numbers keep the kind they were written in.

struct NumberCase {
  std::string text;
  Kind kind;
  double value;  // compared through read_f64
};

class NumberKindTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberKindTest, KeepsTheWrittenKind) {
  const auto& c = GetParam();
  const auto doc = parse_document(c.text);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->kind, c.kind);
  EXPECT_EQ(read_f64(*doc).value(), c.value);
}

// Integers take Uint when they fit u64 and Int when they are negative and fit i64; anything else
// becomes Float. 18446744073709551615 stays Uint, but one more becomes Float. -9223372036854775808
// is Int, but one less is Float. A written -0 is Float, and it compares equal to 0 as a double.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberKindTest,
    ::testing::Values(NumberCase{"0", Kind::Uint, 0}, NumberCase{"-1", Kind::Int, -1},
                      NumberCase{"18446744073709551615", Kind::Uint, 18446744073709551615.0},
                      NumberCase{"18446744073709551616", Kind::Float, 18446744073709551616.0},
                      NumberCase{"-9223372036854775808", Kind::Int, -9223372036854775808.0},
                      NumberCase{"-9223372036854775809", Kind::Float, -9223372036854775809.0},
                      NumberCase{"1.0", Kind::Float, 1}, NumberCase{"1e2", Kind::Float, 100},
                      NumberCase{"-0", Kind::Float, 0}, NumberCase{"2.5E-1", Kind::Float, 0.25}));

// ---------------------------------------------------------------------------------------------
// Field readers.

struct ReaderCase {
  std::string text;
  std::string error;  // empty: accepted
};

// The document must parse; the test is only about the reader applied to it.
template <typename Read>
void check_reader(const ReaderCase& c, Read read) {
  const auto doc = parse_document(c.text);
  ASSERT_TRUE(doc.has_value()) << c.text << ": " << doc.error();
  const auto result = read(*doc);
  if (c.error.empty()) {
    EXPECT_TRUE(result.has_value()) << c.text << ": " << result.error();
  } else {
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

// The error names the kind the number was stored as. 9223372036854775808 is Uint, so it is an
// "invalid value: integer". -9223372036854775809 is Float, so it is an "invalid type: floating
// point", printed as -9.223372036854776e18.
TEST(ReadI64, AcceptsIntegersInRangeOnly) {
  const ReaderCase cases[] = {
      {"-9223372036854775808", ""},
      {"9223372036854775807", ""},
      {"0", ""},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"1.0", "invalid type: floating point `1.0`, expected i64"},
      {"1e2", "invalid type: floating point `100.0`, expected i64"},
      {"-0", "invalid type: floating point `-0.0`, expected i64"},
      {"\"5\"", "invalid type: string \"5\", expected i64"},
      {"null", "invalid type: null, expected i64"},
      {"[5]", "invalid type: sequence, expected i64"},
  };
  for (const auto& c : cases) {
    check_reader(c, [](const Value& v) { return read_i64(v); });
  }
  // The two i64 limits come back exactly; they are not routed through a double.
  EXPECT_EQ(read_i64(*parse_document("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_i64(*parse_document("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
}

// -1 is stored as Int and is refused as a value. 18446744073709551616 is stored as Float and is
// refused as a type.
TEST(ReadU64, AcceptsNonNegativeIntegersOnly) {
  const ReaderCase cases[] = {
      {"0", ""},
      {"18446744073709551615", ""},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"true", "invalid type: boolean `true`, expected u64"},
      {"{}", "invalid type: map, expected u64"},
  };
  for (const auto& c : cases) {
    check_reader(c, [](const Value& v) { return read_u64(v); });
  }
  EXPECT_EQ(read_u64(*parse_document("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
}

// Int, Uint and Float values are all read as f64. Only non-numbers are refused.
TEST(ReadF64, AcceptsEveryNumber) {
  const ReaderCase cases[] = {
      {"-3", ""}, {"3", ""}, {"0.5", ""}, {"1e300", ""},
      {"\"1\"", "invalid type: string \"1\", expected f64"},
      {"false", "invalid type: boolean `false`, expected f64"},
  };
  for (const auto& c : cases) {
    check_reader(c, [](const Value& v) { return read_f64(v); });
  }
}

// Integers in the found text are wrapped in backticks, with their sign kept. Containers are named
// only by kind.
TEST(ReadString, AcceptsStringsOnlyAndQuotesTheFoundText) {
  const ReaderCase cases[] = {
      {"\"\"", ""},
      {"5", "invalid type: integer `5`, expected a string"},
      {"-5", "invalid type: integer `-5`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    check_reader(c, [](const Value& v) { return read_string(v); });
  }
}

// A null pointer stands for an absent field and a JSON null for an explicit one; both read as
// nullopt. Any other kind gets the same message that read_string gives.
TEST(ReadStringOrNull, ReadsNullAndAbsenceAsNothing) {
  EXPECT_EQ(read_string_or_null(nullptr).value(), std::nullopt);
  const Value null_value = *parse_document("null");
  const Value text_value = *parse_document("\"a b\"");
  const Value number_value = *parse_document("7");
  EXPECT_EQ(read_string_or_null(&null_value).value(), std::nullopt);
  EXPECT_EQ(read_string_or_null(&text_value).value(), "a b");
  const auto wrong = read_string_or_null(&number_value);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "invalid type: integer `7`, expected a string");
}

struct FloatTextCase {
  std::string json;
  std::string shown;
};

TEST(DescribeUnexpected, ShowsNumbersInTheErrorTextsForm) {
  const FloatTextCase cases[] = {
      {"1e100", "floating point `1e100`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"0.001", "floating point `0.001`"},
      {"123456.5", "floating point `123456.5`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"-2.5", "floating point `-2.5`"},
      {"true", "boolean `true`"},
      {R"("say \"hi\"\n\t\\\u0001")", R"(string "say \"hi\"\n\t\\\u{1}")"},
      {R"("\u007f\u0000\b\f\u001f")", R"(string "\u{7f}\0\u{8}\u{c}\u{1f}")"},
      {"\"caf\xC3\xA9\"", "string \"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    const auto doc = parse_document(c.json);
    ASSERT_TRUE(doc.has_value()) << c.json;
    EXPECT_EQ(describe_unexpected(*doc), c.shown) << c.json;
  }
}

// ---------------------------------------------------------------------------------------------
// Records.

constexpr std::array<FieldSpec, 3> kLoginCookie{{{"name"}, {"value"}, {"expiresAt"}}};
// A true second member marks a field as optional: the object form may leave it out, and it then
// reads as a null pointer.
constexpr std::array<FieldSpec, 2> kPreferences{{{"display", true}, {"notesDisplay", true}}};
constexpr std::array<FieldSpec, 1> kBundle{{{"identifier"}}};

struct RecordCase {
  std::string text;
  std::string error;              // empty: accepted
  std::string summary;            // accepted: each field as text, "-" when absent, joined with "|"
};

// Each present field is written through to_json and write_compact, so strings keep their quotes.
// For example, fields "n", "v" and 5 give "n"|"v"|5.
std::string summarise(const std::vector<const Value*>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      out += "|";
    }
    out += fields[i] == nullptr ? std::string("-") : write_compact(to_json(*fields[i]));
  }
  return out;
}

void check_record(const RecordCase& c, std::string_view type_name, std::span<const FieldSpec> fields) {
  const auto doc = parse_document(c.text);
  ASSERT_TRUE(doc.has_value()) << c.text << ": " << doc.error();
  const auto record = read_record(*doc, type_name, fields);
  if (c.error.empty()) {
    ASSERT_TRUE(record.has_value()) << c.text << ": " << record.error();
    EXPECT_EQ(summarise(*record), c.summary) << c.text;
  } else {
    ASSERT_FALSE(record.has_value()) << c.text;
    EXPECT_EQ(record.error(), c.error) << c.text;
  }
}

// The object form matches keys exactly, case included, and ignores unknown or repeated unknown
// keys. A repeated known key is refused. The array form is positional and must have exactly as
// many elements as there are fields. Other kinds are refused with the given type name.
TEST(ReadRecord, ObjectAndArrayFormsOfARequiredRecord) {
  const RecordCase cases[] = {
      {R"({"name":"n","value":"v","expiresAt":5})", "", R"("n"|"v"|5)"},
      {R"({"expiresAt":5,"value":"v","name":"n"})", "", R"("n"|"v"|5)"},
      // Unknown keys are skipped whatever they hold, and may repeat.
      {R"({"junk":{"a":[1,{"b":null}]},"name":"n","x":[[],{}],"value":"v","x":1,"expiresAt":-1})", "",
       R"("n"|"v"|-1)"},
      {R"(["n","v",5])", "", R"("n"|"v"|5)"},
      // Field types are the caller's business: the record only places them.
      {R"({"name":1,"value":null,"expiresAt":"x"})", "", R"(1|null|"x")"},
      {R"({"name":"n","value":"v","name":"m","expiresAt":5})", "duplicate field `name`", ""},
      {R"({"name":"n","value":"v"})", "missing field `expiresAt`", ""},
      {R"({"value":"v"})", "missing field `name`", ""},
      {R"({"Name":"n","value":"v","expiresAt":5})", "missing field `name`", ""},
      {R"(["n","v"])", "invalid length 2, expected struct LoginCookie with 3 elements", ""},
      {R"(["n","v",5,6])", "invalid length 4, expected struct LoginCookie with 3 elements", ""},
      {R"([])", "invalid length 0, expected struct LoginCookie with 3 elements", ""},
      {R"("x")", "invalid type: string \"x\", expected struct LoginCookie", ""},
      {R"(null)", "invalid type: null, expected struct LoginCookie", ""},
      {R"(12)", "invalid type: integer `12`, expected struct LoginCookie", ""},
  };
  for (const auto& c : cases) {
    check_record(c, "struct LoginCookie", kLoginCookie);
  }
}

// Optional fields may be missing only from an object. An array must still hold one element per
// field, so ["a"] is refused here.
TEST(ReadRecord, OptionalFieldsMayBeMissingFromTheObjectFormOnly) {
  const RecordCase cases[] = {
      {R"({})", "", "-|-"},
      {R"({"notesDisplay":"b"})", "", R"(-|"b")"},
      {R"({"display":null,"notesDisplay":"b"})", "", R"(null|"b")"},
      {R"([null,"b"])", "", R"(null|"b")"},
      {R"({"display":"a","display":"a"})", "duplicate field `display`", ""},
      {R"(["a"])", "invalid length 1, expected struct DisplayPreferences with 2 elements", ""},
  };
  for (const auto& c : cases) {
    check_record(c, "struct DisplayPreferences", kPreferences);
  }
}

// The length message uses the singular "element" when there is one field.
TEST(ReadRecord, SingleFieldRecordCountsInTheSingular) {
  const RecordCase cases[] = {
      {R"(["id"])", "", R"("id")"},
      {R"({"identifier":"id","extra":true})", "", R"("id")"},
      {R"(["a","b"])", "invalid length 2, expected struct Bundle with 1 element", ""},
  };
  for (const auto& c : cases) {
    check_record(c, "struct Bundle", kBundle);
  }
}

// ---------------------------------------------------------------------------------------------
// Message helpers and writers.

TEST(UnknownVariant, ListsTheExpectedNames) {
  constexpr std::array<std::string_view, 3> names{"displays", "display", "notesDisplay"};
  const std::span<const std::string_view> all(names);
  EXPECT_EQ(unknown_variant("Display", all),
            "unknown variant `Display`, expected one of `displays`, `display`, `notesDisplay`");
  EXPECT_EQ(unknown_variant("x", all.first(2)), "unknown variant `x`, expected `displays` or `display`");
  EXPECT_EQ(unknown_variant("x", all.first(1)), "unknown variant `x`, expected `displays`");
  EXPECT_EQ(unknown_variant("x", all.first(0)), "unknown variant `x`, there are no variants");
  EXPECT_EQ(invalid_length(2, "tuple of 1 element"), "invalid length 2, expected tuple of 1 element");
}

}  // namespace
}  // namespace vorla_presenter::json
