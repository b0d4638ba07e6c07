// The check every page call passes, in both platforms: reading the call's text within its limits,
// judging it by the calling document, routing it.

#include "platform/call_check.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_app.hpp"

namespace vorla_presenter::platform {
namespace {

using nlohmann::json;

// Wraps inner in the given number of bracket pairs, each one level of depth: nested(2, "7") is
// "[[7]]".
std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The body comes from "b" when it is an array of bytes, even beside "a"; otherwise from "a";
// otherwise it is an empty object. Unknown members are skipped, the last "c" wins, and surrounding
// whitespace is allowed.
TEST(ReadEnvelope, ReadsTheCommandAndItsBody) {
  struct Case {
    std::string text;
    std::string command;
    InvokeBody body;
  };
  const Case cases[] = {
      {R"({"c":"echo","a":{"k":[1,"x",null]}})", "echo", json::parse(R"({"k":[1,"x",null]})")},
      {R"({"a":{"k":1},"c":"echo"})", "echo", json::parse(R"({"k":1})")},  // member order does not matter
      {R"({"c":"echo"})", "echo", json::object()},
      {R"({"c":"echo","a":5})", "echo", json(5)},
      {R"({"c":"","a":"s"})", "", json("s")},
      {R"({"c":"echo","b":[0,1,255]})", "echo", std::vector<std::uint8_t>{0, 1, 255}},
      {R"({"c":"echo","b":[],"a":{}})", "echo", std::vector<std::uint8_t>{}},
      {R"({"c":"echo","b":"no bytes","a":{"k":1}})", "echo", json::parse(R"({"k":1})")},
      {R"({"c":"echo","x":[[{"y":[]}]],"a":[true]})", "echo", json::parse("[true]")},
      {R"({"c":"one","c":"two"})", "two", json::object()},
      {" {\"c\":\"echo\"} \n", "echo", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto envelope = read_envelope(c.text);
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->command, c.command);
    EXPECT_EQ(envelope->body, c.body);
  }
}

// Every refusal has the same text: not an object, no string "c", unfinished or trailing text, a
// byte that is outside 0 to 255 or not an integer, or a command that is not valid UTF-8.
TEST(ReadEnvelope, RefusesWhatIsNoCall) {
  for (const char* text : {"", "null", "\"echo\"", "[\"echo\"]", "{}", R"({"a":{}})", R"({"c":5})",
                           R"({"c":["echo"]})", R"({"c":{"n":"echo"}})", R"({"c":"echo")", R"({"c":"echo"}x)",
                           R"({"c":"echo"}{})", R"({"c":"echo","b":[256]})", R"({"c":"echo","b":[-1]})",
                           R"({"c":"echo","b":[1.5]})", R"({"c":"echo","b":[[1]]})", R"({"c":"echo","b":["1"]})",
                           "{\"c\":\"\xff\"}"}) {
    SCOPED_TRACE(text);
    auto envelope = read_envelope(text);
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error(), "invalid invoke message");
  }
}

TEST(ReadEnvelope, BuildsNothingBeyondItsLimits) {
  const std::size_t arguments_depth = kMaxCallDepth - 1;  // the call object itself is one level
  struct Case {
    std::string name;
    std::string text;
    bool read;  // false: the arguments arrive as OversizedArguments
  };
  const std::string big_string(kMaxCallBytes, 'x');
  // Grows "1,1,..." until the byte list alone is longer than kMaxCallBytes.
  std::string many_bytes = "1";
  while (many_bytes.size() <= kMaxCallBytes) many_bytes += ",1";
  const std::string prefix = R"({"c":"echo","a":)";
  // With the prefix and the closing quote, quote and brace, "at the size limit" totals
  // prefix.size() + 1 + (kMaxCallBytes - prefix.size() - 3) + 2 = kMaxCallBytes, and "one byte
  // over" is one more. An object adds a level, so arguments_depth arrays inside "k" go one level
  // too deep.
  const Case cases[] = {
      {"deepest readable", prefix + nested(arguments_depth) + "}", true},
      {"one level deeper", prefix + nested(arguments_depth + 1) + "}", false},
      {"deep inside an object", prefix + "{\"k\":" + nested(arguments_depth) + "}}", false},
      {"a hundred thousand levels", prefix + nested(100000) + "}", false},
      {"deep and unclosed", prefix + std::string(100000, '['), false},
      {"at the size limit", prefix + "\"" + big_string.substr(0, kMaxCallBytes - prefix.size() - 3) + "\"}", true},
      {"one byte over", prefix + "\"" + big_string.substr(0, kMaxCallBytes - prefix.size() - 2) + "\"}", false},
      {"ten megabytes", prefix + "\"" + std::string(10'000'000, 'x') + "\"}", false},
      {"bytes over the size limit", R"({"c":"echo","b":[)" + many_bytes + "]}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto envelope = read_envelope(c.text);
    // Only this case is refused outright. Every other oversized case still yields its command,
    // with the arguments replaced by OversizedArguments.
    if (c.name == "deep and unclosed") {
      EXPECT_FALSE(envelope);  // no JSON: refused without building anything
      continue;
    }
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->command, "echo");
    EXPECT_EQ(std::holds_alternative<OversizedArguments>(envelope->body), !c.read);
  }
  // The deepest readable value is whole.
  auto deepest = read_envelope(prefix + nested(arguments_depth, "7") + "}");
  ASSERT_TRUE(deepest);
  const json* inner = &std::get<json>(deepest->body);
  // Walks down one single-element array per level; finding 7 at the bottom shows nothing was cut
  // at the limit.
  for (std::size_t i = 0; i < arguments_depth; ++i) {
    ASSERT_TRUE(inner->is_array() && inner->size() == 1u) << i;
    inner = &inner->front();
  }
  EXPECT_EQ(*inner, json(7));
}

TEST(ReadEnvelope, TheBeginningOfALongerCallNamesOnlyItsCommand) {
  // A leading NUL byte makes the text count as only the beginning of a longer call, as the cases
  // below show.
  const std::string head = std::string(1, '\0');
  // Whatever the beginning holds of its arguments, they were never sent whole.
  for (const char* text : {R"({"c":"echo","a":{"request":["message","xxxx)", R"({"c":"echo","a":{})",
                                 R"({"c":"echo"})", R"({"c":"echo","b":[1,2)", R"({"x":"y","c":"echo","a":[)"}) {
    SCOPED_TRACE(text);
    auto envelope = read_envelope(head + text);
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->command, "echo");
    // The command is taken from the beginning, but the body is OversizedArguments in each case
    // here, even for a complete-looking {"c":"echo"}.
    EXPECT_TRUE(std::holds_alternative<OversizedArguments>(envelope->body));
  }
  // No command read whole in it: no call.
  for (const std::string& text : {std::string(R"({"c":"ec)"), std::string(R"({"a":{"k":"v"},)"), std::string(),
                                 std::string(R"(["c","echo")"), std::string(R"({"c":5,)"),
                                 std::string(R"({"c":"echo","b":[256)")}) {
    SCOPED_TRACE(text);
    auto envelope = read_envelope(head + text);
    // A cut command, no command, a non-string one, or a byte above 255 seen in the beginning
    // refuses the call with the usual text.
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error(), "invalid invoke message");
  }
}

TEST(ReadEnvelope, JudgesEachCommandBeforeItsArgumentsAreRead) {
  // Repeats "[]," until there are at least kMaxCallBytes - 64 characters, then closes with "[]]":
  // about the most values a call within the size limit can hold.
  const std::string empty_arrays = "[" + [] {
    std::string many;
    while (many.size() < kMaxCallBytes - 64) many += "[],";
    return many;
  }() + "[]]";
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> judged;  // the commands judged, in order
    std::string outcome;              // the command read and its body's text, or "error: " and the refusal
  };
  const std::string refused = "error: Command no not allowed by ACL";
  const Case cases[] = {
      // Whatever follows a refused command is never read: not even whether it is JSON at all.
      {"refused, then no JSON", R"({"c":"no","a":{"request":[[[)", {"no"}, refused},
      {"refused, then what no reading finishes", R"({"c":"no","a":)" + nested(100000), {"no"}, refused},
      {"refused, with the most values a call can hold", R"({"c":"no","a":)" + empty_arrays + "}", {"no"}, refused},
      {"refused, in the beginning of a longer call", std::string(1, '\0') + R"({"c":"no","a":[[)", {"no"}, refused},
      {"allowed", R"({"c":"yes","a":{"k":[1]}})", {"yes"}, R"(yes {"k":[1]})"},
      {"allowed, then no JSON", R"({"c":"yes","a":{"k":[)", {"yes"}, "error: invalid invoke message"},
      // Arguments before the command are built only once every command has passed.
      {"arguments first", R"({"a":{"k":1},"c":"yes"})", {"yes"}, R"(yes {"k":1})"},
      {"bytes first", R"({"b":[1,2],"c":"yes"})", {"yes"}, "yes bytes 2"},
      {"arguments first, refused", R"({"a":{"k":1},"c":"no"})", {"no"}, refused},
      // A call that names several commands goes on only if each passes, as the last of them.
      {"two allowed", R"({"c":"yes","a":{"k":2},"c":"yes2"})", {"yes", "yes2"}, R"(yes2 {"k":2})"},
      {"allowed, then refused", R"({"c":"yes","a":{"k":3},"c":"no"})", {"yes", "no"}, refused},
      {"refused, then allowed", R"({"c":"no","c":"yes"})", {"no"}, refused},
      {"no command to judge", R"({"a":{"k":1}})", {}, "error: invalid invoke message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> judged;
    // Records each command it is asked about and refuses only "no", so each case checks both the
    // order of judging and what was never read.
    const CommandJudge allowed = [&](std::string_view command) {
      judged.emplace_back(command);
      return command != "no";
    };
    // Here the judge is asked once per "c" member, in text order, and stops at the first refusal;
    // arguments written before the command are built only after every command passed.
    auto envelope = read_envelope(c.text, allowed);
    std::string outcome;
    if (!envelope) {
      outcome = "error: " + envelope.error();
    } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&envelope->body)) {
      outcome = envelope->command + " bytes " + std::to_string(bytes->size());
    } else {
      outcome = envelope->command + " " + std::get<json>(envelope->body).dump();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(judged, c.judged);
  }
}

// A window on a permitted origin, a handler that records what reaches it.
class CallCheckTest : public ::testing::Test {
 protected:
  static AppConfig config() {
    AppConfig config;
    config.permissions = {{"allow-echo", "echo", true}, {"allow-decline", "decline", true}, {"allow-fault", "fault", true}};
    config.capabilities = {Capability{"main", "", {"main"}, {"https://ok.example/*"}, false,
                                      {"allow-echo", "allow-decline", "allow-fault"}}};
    return config;
  }

  // The window starts on a page of the permitted origin. The handler records every command that
  // reaches it, throws for "fault", declines "decline" by returning false, and resolves any other
  // with its JSON body.
  CallCheckTest() : app(config()) {
    WindowOptions options;
    options.label = "main";
    options.content = WindowOptions::Content::Remote;
    options.address = "https://ok.example/page";
    EXPECT_TRUE(app.build_window(options));
    app.set_invoke_handler([this](App&, InvokeCall call) {
      reached.push_back(call.command);
      if (call.command == "fault") throw std::runtime_error("fault");
      if (call.command == "decline") return false;
      call.reply->resolve(std::get<json>(call.body));
      return true;
    });
  }

  // The answer: the resolved value's text, or "error: " and the rejection.
  std::string call(std::string_view label, std::string text, std::optional<std::string> document_url = {}) {
    // A fresh Answer for each call, so text stays empty unless this call resolves or rejects.
    auto reply = std::make_shared<Answer>();
    app.page_call(label, std::move(text), reply, std::move(document_url));
    // The text is read as soon as page_call returns, so any reply must already have been given by
    // then.
    return reply->text;
  }

  struct Answer final : Reply {
    void resolve(json value) override { text = value.dump(); }
    void reject(std::string message) override {
      // A rejection after a value or an earlier rejection leaves the text as it is; reject("")
      // gives "error: " alone.
      if (text.empty()) text = "error: " + message;
    }
    std::string text;
  };

  fake::FakeApp app;
  std::vector<std::string> reached;
};

TEST_F(CallCheckTest, JudgesByTheCallingDocumentAndTheShownOne) {
  struct Case {
    std::string name;
    std::string label;
    std::optional<std::string> shown;     // the window's page; nothing: as built
    std::optional<std::string> document;  // the calling document; nothing: the shown one
    std::string text;
    std::string answer;
  };
  const Case cases[] = {
      {"permitted", "main", {}, {}, R"({"c":"echo","a":{"k":1}})", R"({"k":1})"},
      {"another origin", "main", "https://evil.example/page", {}, R"({"c":"echo"})",
       "error: Command echo not allowed by ACL"},
      {"a foreign document while the window shows a permitted one", "main", {}, "https://evil.example/page",
       R"({"c":"echo"})", "error: Command echo not allowed by ACL"},
      {"a permitted document while the window shows a foreign one", "main", "https://evil.example/page",
       "https://ok.example/page", R"({"c":"echo"})", "error: Command echo not allowed by ACL"},
      {"a window of no set", "other", {}, "https://ok.example/page", R"({"c":"echo"})",
       "error: Command echo not allowed by ACL"},
      {"a command of no set", "main", {}, {}, R"({"c":"Echo"})", "error: Command Echo not allowed by ACL"},
      {"no call", "main", {}, {}, R"({"a":{}})", "error: invalid invoke message"},
      {"declined", "main", {}, {}, R"({"c":"decline"})", "error: Command decline not found"},
      {"a handler that throws", "main", {}, {}, R"({"c":"fault"})", "error: Command fault not found"},
      // Refused before the arguments are read: what they hold does not matter.
      {"a foreign document's call that is no JSON after its command", "main", "https://evil.example/page", {},
       R"({"c":"echo","a":[[[)", "error: Command echo not allowed by ACL"},
      {"a command of no set with arguments of no JSON", "main", {}, {}, R"({"c":"Echo","a":{)",
       "error: Command Echo not allowed by ACL"},
      {"arguments before the command", "main", {}, {}, R"({"a":{"k":2},"c":"echo"})", R"({"k":2})"},
      {"too big to read", "main", {}, {}, R"({"c":"echo","a":)" + nested(100000) + "}", "error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the shown page again, to the permitted one unless it names another, so no
    // case inherits the previous case's page.
    app.window("main")->set_url(c.shown.value_or("https://ok.example/page"));
    // This replaces the handler for all later cases too, which is harmless only because this case
    // is the last in the list.
    if (c.name == "too big to read") {
      // Reaches the handler as OversizedArguments, which it cannot resolve as a value.
      app.set_invoke_handler([this](App&, InvokeCall call) {
        reached.push_back(call.command);
        EXPECT_TRUE(std::holds_alternative<OversizedArguments>(call.body));
        call.reply->reject("");
        return true;
      });
    }
    reached.clear();
    EXPECT_EQ(call(c.label, c.text, c.document), c.answer);
    // The handler is reached unless the ACL refused or the text was no call; declined and throwing
    // commands do reach it and still answer "not found".
    const bool judged_permitted = c.answer.find("not allowed") == std::string::npos &&
                                  c.answer != "error: invalid invoke message";
    EXPECT_EQ(reached.size(), judged_permitted ? 1u : 0u);
  }
}

// A platform that hands over only the beginning of a long call: the whole text is read only for a
// call whose command the beginning does not refuse.
TEST_F(CallCheckTest, ACallRefusedByItsBeginningIsNeverReadWhole) {
  // Built directly with the same permissions and sets plus a local origin, so pass can be driven
  // with a hand-made PageCall.
  CallCheck check(config().permissions, config().capabilities, "app://local/");
  struct Case {
    std::string name;
    std::string beginning;
    std::optional<std::string> whole;  // what reading the whole gives; nothing: it fails
    bool read;                         // whether the whole was read
    std::string answer;
  };
  const Case cases[] = {
      {"refused in the beginning", R"({"c":"Echo","a":{"k":[[)", R"({"c":"Echo","a":{"k":[]}})", false,
       "error: Command Echo not allowed by ACL"},
      {"allowed", R"({"c":"echo","a":{"k":[[)", R"({"c":"echo","a":{"k":[[2]]}})", true, R"({"k":[[2]]})"},
      {"no command whole in the beginning", R"({"c":"ec)", R"({"c":"echo","a":3})", true, "3"},
      {"a command refused further on", R"({"c":"echo","a":[)", R"({"c":"echo","a":[],"c":"Echo"})", true,
       "error: Command Echo not allowed by ACL"},
      {"the whole cannot be read", R"({"c":"echo","a":[)", std::nullopt, true, "error: invalid invoke message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = std::make_shared<Answer>();
    PageCall page;
    page.window = app.window("main");
    page.label = "main";
    // The committed and document addresses are both the permitted page, so only the commands
    // decide.
    page.committed_url = page.document_url = "https://ok.example/page";
    page.text = c.beginning;
    int reads = 0;
    // Counts how often the whole text is asked for and returns c.whole; nothing stands for a
    // failed read.
    page.read_whole = [&] {
      ++reads;
      return c.whole;
    };
    page.reply = answer;
    reached.clear();
    // This handler echoes the JSON body, so an allowed call answers with its arguments' text, as
    // in the "allowed" and "3" cases.
    check.pass(app, [this](App&, InvokeCall call) {
      reached.push_back(call.command);
      call.reply->resolve(std::get<json>(call.body));
      return true;
    }, std::move(page));
    EXPECT_EQ(answer->text, c.answer);
    // The whole text is read exactly once when the beginning refuses no command, even when no
    // command in it is whole, and never when it refuses one.
    EXPECT_EQ(reads, c.read ? 1 : 0);
    // Only calls that end with a value reach the handler; a refusal found in the whole text, as in
    // "a command refused further on", stops it too.
    EXPECT_EQ(reached.size(), c.answer.starts_with("error") ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vorla_presenter::platform
