/*
 * Tests parse_request and parse_request_action, which turn the request argument of a
 * presenter_request call into one of eight Request variants or into an error text. Each case
 * builds a call with call_with, puts the request text under the key request, and checks the
 * variant index, the field values kept, or the exact error. A request may be an object tagged by
 * its action key, or an array whose first element names the action and whose later elements are
 * the variant's fields in order. Error texts quote a long string from the page only by its first
 * 64 characters.
 */
#include "presentation/request_reader.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "request_fixture.hpp"

namespace vorla_presenter::testing {
namespace {

// ---- reading the request ----

TEST(ParseRequest, ReadsBothFormsOfEveryVariant) {
  // Each case pairs a request text with the index of the variant it must become. The indices
  // follow the order displays, display, notesDisplay, fullscreen, presenter, ready, end, message.
  struct Case {
    const char* request;
    std::size_t variant;
  };
  const Case cases[] = {
      {R"({"action":"displays"})", 0},
      {R"(["displays"])", 0},
      {R"({"action":"display","id":"0:0:Left"})", 1},
      {R"({"id":"0:0:Left","action":"display"})", 1},
      {R"(["display","0:0:Left"])", 1},
      {R"({"action":"notesDisplay","id":"x"})", 2},
      {R"(["notesDisplay","x"])", 2},
      {R"({"action":"fullscreen"})", 3},
      {R"(["fullscreen"])", 3},
      {R"({"action":"presenter"})", 4},
      {R"({"action":"ready"})", 5},
      {R"(["ready"])", 5},
      // Keys the variant does not have are ignored, whatever they hold.
      {R"({"action":"end","id":"x","other":[1,{"a":null}]})", 6},
      {R"(["end"])", 6},
      {R"({"action":"message","payload":{"x":1}})", 7},
      {R"(["message",[1,2]])", 7},
  };
  // The object and array forms of one action must give the same index: both ["display","0:0:Left"]
  // and the object with action display and an id give 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto request = parse_request(call_with(json{{"request", json::parse(c.request)}}));
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->index(), c.variant);
  }
}

// Field values pass through untouched. An empty id stays empty, an id with a minus sign, colons
// and a space is kept as written, and a null payload counts as present rather than missing.
TEST(ParseRequest, KeepsTheFieldValues) {
  auto display = parse_request(call_with(json::parse(R"({"request":{"action":"display","id":""}})")));
  EXPECT_EQ(std::get<request::Display>(display.value()).id, "");
  auto notes = parse_request(call_with(json::parse(R"({"request":["notesDisplay","-1920:0:Display 2"]})")));
  EXPECT_EQ(std::get<request::NotesDisplay>(notes.value()).id, "-1920:0:Display 2");
  auto null_payload = parse_request(call_with(json::parse(R"({"request":{"action":"message","payload":null}})")));
  EXPECT_TRUE(std::get<request::Message>(null_payload.value()).payload.is_null());
  // Held with its keys in byte order, as the relay writes them.
  auto object = parse_request(call_with(json::parse(R"({"request":{"payload":{"z":1,"b":[true],"a":"x"},"action":"message"}})")));
  // The payload arrives with keys z, b, a and is written back as a, b, z, so the order of the
  // page's keys does not reach the relay.
  EXPECT_EQ(vorla_presenter::json::write_compact(std::get<request::Message>(object.value()).payload), R"({"a":"x","b":[true],"z":1})");
  // Other argument keys are ignored.
  EXPECT_TRUE(parse_request(call_with(json::parse(R"({"other":1,"request":{"action":"ready"},"zzz":2})"))).has_value());
}

// Only the first fault is reported. The checks run in order: the request's type, then whether
// action is present, then action's type, then whether the variant is known, then the fields. So
// {"action":null,"id":5} reports the null action and never the numeric id.
TEST(ParseRequest, DescribesTheFirstFault) {
  struct Case {
    const char* request;
    const char* detail;
  };
  // In the array form the length counts fields after the action. ["fullscreen",1] has length 1
  // where 0 is expected. ["display"] has length 0 and gets the struct-variant wording, and
  // ["notesDisplay","a","b"] has length 2 where 1 is expected.
  const Case cases[] = {
      {R"("displays")", R"(invalid type: string "displays", expected internally tagged enum Request)"},
      {"null", "invalid type: null, expected internally tagged enum Request"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Request"},
      {"-5", "invalid type: integer `-5`, expected internally tagged enum Request"},
      {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum Request"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Request"},
      {"{}", "missing field `action`"},
      {"[]", "missing field `action`"},
      {R"({"id":"x"})", "missing field `action`"},
      {R"({"Action":"displays"})", "missing field `action`"},
      {R"({"action":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"action":null,"id":5})", "invalid type: null, expected variant identifier"},
      {R"([["displays"]])", "invalid type: sequence, expected variant identifier"},
      {R"({"action":{}})", "invalid type: map, expected variant identifier"},
      {R"({"action":"Display"})",
       "unknown variant `Display`, expected one of `displays`, `display`, `notesDisplay`, `fullscreen`, `presenter`, "
       "`ready`, `end`, `message`"},
      {R"(["", "x", "y"])",
       "unknown variant ``, expected one of `displays`, `display`, `notesDisplay`, `fullscreen`, `presenter`, "
       "`ready`, `end`, `message`"},
      {R"({"action":"display"})", "missing field `id`"},
      {R"({"action":"notesDisplay","ID":"x"})", "missing field `id`"},
      {R"({"action":"display","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"action":"notesDisplay","id":null})", "invalid type: null, expected a string"},
      {R"(["display",["x"]])", "invalid type: sequence, expected a string"},
      {R"({"action":"message"})", "missing field `payload`"},
      {R"(["fullscreen",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["displays",null,null])", "invalid length 2, expected 0 elements in sequence"},
      {R"(["display"])", "invalid length 0, expected struct variant Request::Display with 1 element"},
      {R"(["notesDisplay"])", "invalid length 0, expected struct variant Request::NotesDisplay with 1 element"},
      {R"(["message"])", "invalid length 0, expected struct variant Request::Message with 1 element"},
      {R"(["notesDisplay","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["message",1,2,3])", "invalid length 3, expected 1 element in sequence"},
  };
  // Every case must fail, and its text must be exactly kArgsPrefix followed by the detail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto request = parse_request(call_with(json{{"request", json::parse(c.request)}}));
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(), kArgsPrefix + c.detail);
  }
  // A long text of the page's is quoted only as its beginning.
  const std::string long_text(100000, 'd');
  // A text of 100000 'd' characters is quoted as its first 64 followed by three dots, both in the
  // type error and in the unknown-variant error.
  const std::string piece = long_text.substr(0, 64) + "...";
  EXPECT_EQ(parse_request(call_with(json{{"request", long_text}})).error(),
            kArgsPrefix + "invalid type: string \"" + piece + "\", expected internally tagged enum Request");
  EXPECT_EQ(parse_request(call_with(json{{"request", {{"action", long_text}}}})).error(),
            kArgsPrefix + "unknown variant `" + piece + "`, expected one of `displays`, `display`, `notesDisplay`, "
                          "`fullscreen`, `presenter`, `ready`, `end`, `message`");
}

// An empty object, a key with the wrong case, an array, null and a bare string all give the same
// missing-key text. A bytes body gets its own text, which names the bytes payload.
TEST(ParseRequest, ArgumentsWithoutTheRequest) {
  const std::string missing = kArgsPrefix + "command presenter_request missing required key request";
  for (const char* args : {"{}", R"({"Request":{"action":"ready"}})", "[]", "null", R"("request")"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(parse_request(call_with(json::parse(args))).error(), missing);
  }
  EXPECT_EQ(parse_request(call_with(std::vector<std::uint8_t>{1, 2})).error(),
            kArgsPrefix + "command presenter_request expected a value for key request but the IPC call used a "
                          "bytes payload");
}

// parse_request_action gives the variant index for an action name. The match is case-sensitive, so
// "notesdisplay" is unknown, and a value that is not a string gets the variant-identifier type
// error.
TEST(ParseRequestAction, NamesTheVariantByIndex) {
  const char* actions[] = {"displays", "display", "notesDisplay", "fullscreen", "presenter", "ready", "end", "message"};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(parse_request_action(json(actions[i])).value(), i);
  EXPECT_EQ(parse_request_action(json("notesdisplay")).error(),
            "unknown variant `notesdisplay`, expected one of `displays`, `display`, `notesDisplay`, `fullscreen`, "
            "`presenter`, `ready`, `end`, `message`");
  EXPECT_EQ(parse_request_action(json(false)).error(), "invalid type: boolean `false`, expected variant identifier");
}

}  // namespace
}  // namespace vorla_presenter::testing
