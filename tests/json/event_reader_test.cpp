// The event reader must read exactly what nlohmann reads: the call check switched to it for speed, and a
// text that one accepts and the other refuses, or reads as other values, would change what a page
// call does. Every case is read by both and compared, event by event.

#include "json/event_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"

namespace {

using vorla_presenter::json::append_compact;
using vorla_presenter::json::read_events;

// Writes each event as a line; `stop_after` events are taken, the next one stops the reading.
struct Recorder {
  std::vector<std::string> events;
  std::size_t stop_after = static_cast<std::size_t>(-1);

  bool add(std::string event) {
    if (events.size() == stop_after) return false;
    events.push_back(std::move(event));
    return true;
  }
  static std::string hex(const std::string& text) {
    std::string out;
    char byte[4];
    for (unsigned char c : text) {
      std::snprintf(byte, sizeof byte, "%02x", c);
      out += byte;
    }
    return out;
  }

  bool null() { return add("null"); }
  bool boolean(bool b) { return add(b ? "true" : "false"); }
  bool number_integer(std::int64_t n) { return add("int " + std::to_string(n)); }
  bool number_unsigned(std::uint64_t n) { return add("uint " + std::to_string(n)); }
  bool number_float(double n, const std::string&) {
    char text[40];
    std::snprintf(text, sizeof text, "float %.17g", n);
    return add(text);
  }
  bool string(std::string& s) {
    const bool taken = add("string " + hex(s));
    std::string moved = std::move(s);  // as the call check does: the reader must not rely on it afterwards
    return taken;
  }
  bool key(std::string& s) {
    const bool taken = add("key " + hex(s));
    std::string moved = std::move(s);
    return taken;
  }
  bool start_object(std::size_t) { return add("{"); }
  bool end_object() { return add("}"); }
  bool start_array(std::size_t) { return add("["); }
  bool end_array() { return add("]"); }
  bool binary(nlohmann::json::binary_t&) { return add("binary"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

struct Reading {
  bool accepted;
  std::vector<std::string> events;
};

Reading by_nlohmann(const std::string& text, std::size_t stop_after = static_cast<std::size_t>(-1)) {
  Recorder recorder;
  recorder.stop_after = stop_after;
  const bool accepted = nlohmann::json::sax_parse(text, &recorder, nlohmann::json::input_format_t::json, true);
  return {accepted, std::move(recorder.events)};
}

Reading by_event_reader(const std::string& text, std::size_t stop_after = static_cast<std::size_t>(-1)) {
  Recorder recorder;
  recorder.stop_after = stop_after;
  const bool accepted = read_events(text, recorder);
  return {accepted, std::move(recorder.events)};
}

// Same verdict; for an accepted text the same events.
void expect_same_reading(const std::string& text) {
  const auto expected = by_nlohmann(text);
  const auto got = by_event_reader(text);
  ASSERT_EQ(got.accepted, expected.accepted) << "text (hex): " << Recorder::hex(text);
  if (expected.accepted) {
    EXPECT_EQ(got.events, expected.events) << "text (hex): " << Recorder::hex(text);
  }
}

TEST(EventReader, ReadsWhatNlohmannReads) {
  const std::string cases[] = {
      // Values and white space.
      "null", " true ", "\t\r\nfalse\n", "\"\"", "[]", "{}", " [ ] ", "{ }", "[[],{}]", "{\"a\":{\"b\":[1,{}]}}",
      "[1 , 2 ,3]", "{\"a\" : 1 , \"a\" : 2}", "", " ", "[", "]", "{", "}", "[1,]", "[,1]", "{\"a\":1,}", "{,}",
      "{\"a\"}", "{\"a\":}", "{1:2}", "{\"a\" 1}", "[1 2]", "1 2", "[1]]", "{\"a\":1}}", "[}", "{]",
      "\x0b" "1", "\xc2\xa0" "1",
      // Literals.
      "tru", "truee", "nul", "nulll", "False", "NaN", "Infinity", "-Infinity", "[true,false,null]", "t", "n",
      // Numbers: kinds, limits, forms.
      "0", "-0", "-0.0", "01", "-01", "00", "1.", ".5", "-", "+1", "1e", "1e+", "1E-2", "1e+2", "2.5e3", "0.1",
      "1.0", "123456789", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616", "99999999999999999999999",
      "1e308", "1.7976931348623157e308", "1e309", "-1e400", "1e-400", "4.9e-324", "0e0", "-0e-0", "1.5e", "0x10",
      "1_000", "[-]", "[1.e5]", "[01]", "1.23456789012345678901234567890",
      // Strings: escapes, surrogates, UTF-8.
      "\"abc\"", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\u0041\\u00e9\\u00E9\\u20AC\"", "\"\\u0000\"",
      "\"\\ud83d\\ude00\"", "\"\\uD83D\\uDE00\"", "\"\\ud800\"", "\"\\ud800x\"", "\"\\ud800\\u0041\"",
      "\"\\ud800\\ud800\"", "\"\\udc00\"", "\"\\udfff\\ud800\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\x\"", "\"\\'\"",
      "\"\\", "\"abc", "\"a\tb\"", "\"a\nb\"", "\"\x1f\"", "\"\x7f\"", "\"caf\xc3\xa9\"", "\"\xe2\x82\xac\"",
      "\"\xf0\x9f\x98\x80\"", "\"\xc3\"", "\"\xc3\x28\"", "\"\xc0\xaf\"", "\"\xc1\xbf\"", "\"\xe0\x80\x80\"",
      "\"\xe0\xa0\x80\"", "\"\xed\xa0\x80\"", "\"\xed\x9f\xbf\"", "\"\xef\xbf\xbf\"", "\"\xf0\x80\x80\x80\"",
      "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"",
      "\"\x80\"", "\"\xe2\x82\"", "\"\xf0\x9f\x98\"", "'a'", "\"a\"\"b\"",
      // Byte order marks and NUL bytes: nlohmann skips a leading BOM and takes a NUL for the end.
      "\xef\xbb\xbf[1]", "\xef\xbb[1]", "\xef[1]", " \xef\xbb\xbf[1]", "[\xef\xbb\xbf" "1]",
      std::string("[1]\0", 4), std::string("[1]\0garbage", 11), std::string("[1\0]", 4), std::string("\0[1]", 4),
      std::string("\"a\0b\"", 5), std::string("  \0", 3), std::string("1\0", 2),
      // The calls a page makes.
      R"({"c":"presenter_request","a":{"request":{"action":"message","payload":{"k":"p","i":1,"x":"xxxx"}}}})",
      R"({"c":"x","b":[0,1,255]})", R"({"c":"x","b":[256]})", R"({"c":"x","a":[[[[[[[[[[]]]]]]]]]]})",
  };
  for (const auto& text : cases) expect_same_reading(text);

  // A long string of plain text with escapes and non-ASCII here and there, as a streamed message.
  std::string long_text = "{\"x\":\"";
  for (int i = 0; i < 2000; ++i) long_text += i % 97 == 0 ? "\\n\xc3\xa9" : (i % 13 == 0 ? "\\\"" : "abcdefgh");
  long_text += "\"}";
  expect_same_reading(long_text);
  const auto read = by_event_reader(long_text);
  ASSERT_TRUE(read.accepted);
  ASSERT_EQ(read.events.size(), 4u);

  // Deep nesting takes no recursion.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto deep_read = by_event_reader(deep);
  EXPECT_TRUE(deep_read.accepted);
  EXPECT_EQ(deep_read.events.size(), 200000u);
  EXPECT_FALSE(by_event_reader(std::string(100000, '[') + std::string(99999, ']')).accepted);
}

// Texts put together from pieces that sit on the edges of the grammar, most of them invalid, and
// valid documents with one piece put in or taken out.
TEST(EventReader, ReadsGeneratedTextsAsNlohmannDoes) {
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", " ", "\n", "\"a\"", "\"\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\\ud800\"",
      "\"\\udc00\"", "\"\\u12\"", "\"\\q\"", "\"\xc3\xa9\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\t\"", "\"",
      "\\", "true", "false", "null", "nul", "0", "-0", "01", "1.5", "1.", "-", "1e400", "1e-400", "-1E+2",
      "18446744073709551616", "-9223372036854775809", "9223372036854775807", "\xef\xbb\xbf", std::string(1, '\0'),
      "x", "\x80",
  };
  std::mt19937 random(20261217);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t count = 1 + pick(10);
    for (std::size_t i = 0; i < count; ++i) text += pieces[pick(pieces.size())];
    expect_same_reading(text);
    if (HasFatalFailure()) return;
  }

  const std::vector<std::string> documents = {
      R"({"c":"presenter_request","a":{"request":{"action":"message","payload":[1,-2.5e3,"\u00e9",null]}}})",
      R"([{"a":[true,false,{"b":"\ud83d\ude00"}]},18446744073709551615,-0,0.5])",
  };
  for (const auto& document : documents) {
    for (std::size_t at = 0; at <= document.size(); ++at) {
      std::string inserted = document;
      inserted.insert(at, pieces[pick(pieces.size())]);
      expect_same_reading(inserted);
      if (at < document.size()) expect_same_reading(std::string(document).erase(at, 1));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(EventReader, StopsWhereTheHandlerSaysNo) {
  const std::string text = R"({"a":[1,-1,1.5,"s",true,null],"b":{}})";
  const auto whole = by_event_reader(text);
  ASSERT_TRUE(whole.accepted);
  for (std::size_t stop = 0; stop < whole.events.size(); ++stop) {
    const auto stopped = by_event_reader(text, stop);
    EXPECT_FALSE(stopped.accepted) << stop;
    EXPECT_EQ(stopped.events, std::vector<std::string>(whole.events.begin(), whole.events.begin() + stop));
  }
}

// The writer puts each relayed message into its script; it must write what nlohmann's dump()
// writes, with invalid UTF-8 replaced as nlohmann replaces it.
TEST(AppendCompact, WritesWhatNlohmannWrites) {
  using nlohmann::json;
  const json cases[] = {
      nullptr, true, false, 0, -0, 7, -7, json(std::numeric_limits<std::int64_t>::min()),
      json(std::numeric_limits<std::uint64_t>::max()), 0.0, -0.0, 1.0, 0.1, 1e300, -2.5e-8, 1e21,
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), "", "plain",
      "quote \" backslash \\ slash /", "\b\f\n\r\t", std::string("\x00\x01\x1f\x7f", 4), "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "\xe2\x80\xa8</script>", "bad \xff byte", "cut \xc3", "overlong \xc0\xaf", "surrogate \xed\xa0\x80",
      "\xf4\x90\x80\x80 above", json::array(), json::object(), json::array({1, "two", nullptr, json::array({json::object()})}),
      json::object({{"b", 1}, {"a", json::object({{"z", "\n"}, {"\xc3\xa9", 2.5}})}, {"", nullptr}}),
      json::object({{"key \xff", "value \xfe"}, {"\"", "\\"}}),
  };
  for (const auto& value : cases) {
    std::string out = "prefix(";
    append_compact(out, value);
    EXPECT_EQ(out, "prefix(" + value.dump(-1, ' ', false, json::error_handler_t::replace)) << value.dump(-1, ' ', true, json::error_handler_t::replace);
  }

  // And what the reader reads comes back out as nlohmann writes it.
  std::string long_text = "[\"";
  for (int i = 0; i < 3000; ++i) long_text += i % 50 == 0 ? "\\u0007\xe2\x82\xac\\\\" : "plain text ";
  long_text += "\",{\"k\":[1,2.5,\"\\u00e9\"]}]";
  const auto value = json::parse(long_text);
  std::string out;
  append_compact(out, value);
  EXPECT_EQ(out, value.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace
