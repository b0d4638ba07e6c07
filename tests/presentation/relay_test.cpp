#include "presentation/relay.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"
#include "request_fixture.hpp"
#include "../support/inert_window.hpp"

namespace vorla_presenter::testing {
namespace {

TEST_F(RequestTest, MessagesGoToTheOtherWindow) {
  ASSERT_TRUE(build_presentation_window(app, "presenter", state()).has_value());
  // Before the slides window exists the message is dropped quietly.
  EXPECT_EQ(send("presenter", request::Message{json(1)}).value(), json(nullptr));
  ASSERT_TRUE(send("presenter", request::Ready{}).has_value());

  const auto payload = json::parse(R"({"z":"</script>\u2028","a":[1.5,null,{"y":true,"x":false}]})");
  EXPECT_EQ(send("presenter", request::Message{payload}).value(), json(nullptr));
  EXPECT_EQ(send("slides", request::Message{json("back")}).value(), json(nullptr));
  EXPECT_EQ(relayed(window("slides")->scripts(), kTarget),
            Log{"{\"a\":[1.5,null,{\"x\":false,\"y\":true}],\"z\":\"</script>\u2028\"}"});
  EXPECT_EQ(relayed(window("presenter")->scripts(), kTarget), Log{"\"back\""});
  // The script itself, as the receiving page's program world reads it: the message is in it as the
  // JSON value it is.
  EXPECT_EQ(window("presenter")->scripts(),
            Log{R"([program] __VORLA_RELAY__(["https://vorla.example","/projects/p1/present","S1","back"]))"});
}

TEST_F(RequestTest, MembersNamedProtoAreMarkedInTheRelayScript) {
  start();
  // Keys __proto__, at any depth, are written as the mark the receiving world names back, with the
  // fifth element that says so; the same text anywhere else is left alone.
  const auto payload = json::parse(R"({"__proto__":{"__proto__":[{"__proto__":null}]},"a\"__proto__":"x",)"
                                   R"("b":"{\"__proto__\":1}","c":["__proto__",{"d,\"__proto__":2}],"é":"ü"})");
  EXPECT_EQ(send("presenter", request::Message{payload}).value(), json(nullptr));
  EXPECT_EQ(window("slides")->scripts(),
            Log{R"([program] __VORLA_RELAY__(["https://vorla.example","/projects/p1/present","S1",)"
                R"({"\udfff":{"\udfff":[{"\udfff":null}]},"a\"__proto__":"x","b":"{\"__proto__\":1}",)"
                R"("c":["__proto__",{"d,\"__proto__":2}],"é":"ü"},1]))"});
  EXPECT_EQ(relayed(window("slides")->scripts(), kTarget), Log{vorla_presenter::json::write_compact(payload)});
  // Without such a key the script has no fifth element.
  EXPECT_EQ(send("presenter", request::Message{json::parse(R"({"a":"__proto__","__proto__x":1})")}).value(),
            json(nullptr));
  EXPECT_EQ(window("slides")->scripts().back(),
            R"([program] __VORLA_RELAY__(["https://vorla.example","/projects/p1/present","S1",)"
            R"({"__proto__x":1,"a":"__proto__"}]))");
}

TEST_F(RequestTest, ARelayScriptIsNeverLongerThanItsTemplateAndTheLimit) {
  start();
  const std::string kTemplate = R"(__VORLA_RELAY__(["https://vorla.example","/projects/p1/present","S1",]))";
  // Payloads of exactly 16,384 bytes of compact JSON, of the shapes that a text of the message
  // would have to escape most.
  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const auto proto_objects = [] {
    // [{"__proto__":0},...,"xx…"]: as many keys __proto__ as fit, padded to the limit.
    json array = json::array();
    while (vorla_presenter::json::write_compact(array).size() + 16 < 16384 - 3) array.push_back(json::parse(R"({"__proto__":0})"));
    const std::size_t size = vorla_presenter::json::write_compact(array).size() + 3;  // a comma and the padding's quotes
    array.push_back(std::string(16384 - size, 'x'));
    return array;
  };
  const auto short_keys = [] {
    // The state of a speaker view: many short keys and strings, quotes and backslashes in them.
    json object = json::object();
    for (int i = 0; vorla_presenter::json::write_compact(object).size() < 16384 - 40; ++i) {
      // Built by appending: g++ 12's optimiser warns (-Wrestrict, falsely) on "literal" + temporary.
      std::string key(1, 'k');
      key += std::to_string(i);
      std::string value(1, '"');
      value += std::to_string(i);
      value += '\\';
      object[key] = value;
    }
    object["pad"] = "";
    object["pad"] = std::string(16384 - vorla_presenter::json::write_compact(object).size(), 'x');
    return object;
  };
  const struct {
    const char* shape;
    json payload;
  } cases[] = {
      {"all quotes", json(repeated("\"", 8191))},
      {"all backslashes", json(repeated("\\", 8191))},
      {"all non-ASCII", json(repeated("\u00e9", 8191))},
      {"all control characters", json(repeated("\x01", 2730) + "xx")},
      {"keys __proto__", proto_objects()},
      {"many short keys", short_keys()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::string message = vorla_presenter::json::write_compact(c.payload);
    ASSERT_EQ(message.size(), 16384u);
    ASSERT_EQ(send("presenter", request::Message{c.payload}).value(), json(nullptr));
    const std::string recorded = window("slides")->scripts().back();
    EXPECT_LE(recorded.size() - std::string_view("[program] ").size(), kTemplate.size() + 16384);
    EXPECT_EQ(relayed(Log{recorded}, kTarget), Log{message});
  }
}

TEST_F(RequestTest, MessagesAreLimitedTo16384Bytes) {
  start();
  const std::string fits(16384 - 2, 'x');  // with its quotes exactly at the limit
  EXPECT_EQ(send("presenter", request::Message{json(fits)}).value(), json(nullptr));
  ASSERT_EQ(window("slides")->scripts().size(), 1u);
  EXPECT_EQ(relayed(window("slides")->scripts(), kTarget), Log{json(fits).dump()});
  EXPECT_EQ(send("presenter", request::Message{json(fits + "x")}).error(), "Presentation message is too large");
  // Bytes, not characters: 5462 three-byte characters and the quotes come to 16388.
  std::string wide;
  for (int i = 0; i < 5462; ++i) wide += "\u20ac";
  EXPECT_EQ(send("presenter", request::Message{json(wide)}).error(), "Presentation message is too large");
  EXPECT_EQ(window("slides")->scripts().size(), 1u);
}

TEST_F(RequestTest, MessagesGoOnlyIntoThePresentationsOwnPages) {
  start();
  const std::string own = *window("slides")->current_url();
  // The slides window navigated or redirected to a page that is not the presentation's: it hears
  // nothing, and the sender learns nothing it would not learn of a missing window.
  for (const std::string& elsewhere : {std::string("https://evil.example/projects/p/present?session=S1&view=slides"),
                                       own.substr(0, own.find('?')) + "/x?session=S1", std::string("about:blank")}) {
    SCOPED_TRACE(elsewhere);
    window("slides")->set_url(elsewhere);
    EXPECT_EQ(send("presenter", request::Message{json("notes")}).value(), json(nullptr));
  }
  EXPECT_EQ(window("slides")->scripts(), Log{});
  window("slides")->set_url(own);
  EXPECT_EQ(send("presenter", request::Message{json("notes")}).value(), json(nullptr));
  EXPECT_EQ(relayed(window("slides")->scripts(), kTarget), Log{"\"notes\""});
}

TEST_F(RequestTest, AFailedRelayIsThePlatformsError) {
  start();
  app.fail("eval", "slides", "page gone");
  EXPECT_EQ(send("presenter", request::Message{json::object()}).error(), "page gone");
}


// ---- where a call runs ----

// A window that faults as soon as it is asked its label.
class NamelessWindow final : public testing_support::InertWindow {
 public:
  const std::string& label() const override { throw std::runtime_error("fault"); }
};

TEST(RelayLane, EveryRelayAndNothingElseGoesToItsSendersLane) {
  FakeApp app;
  app.states().manage(std::make_shared<RelayLanes>());
  const platform::WindowPtr presenter = std::make_shared<testing_support::InertWindow>("presenter");
  const platform::WindowPtr slides = std::make_shared<testing_support::InertWindow>("slides");
  auto lane_of = [&app](platform::InvokeBody body, platform::WindowPtr window) {
    auto call = call_with(std::move(body));
    call.window = std::move(window);
    return relay_lane(app, call);
  };

  // Both forms, and relays the command will refuse: they wait their turn on the lane too.
  auto* lane = lane_of(json::parse(R"({"request":{"action":"message","payload":1}})"), presenter);
  ASSERT_NE(lane, nullptr);
  for (const char* args : {R"({"request":["message",{"x":1}]})", R"({"request":{"payload":1,"action":"message"},"x":1})",
                           R"({"request":{"action":"message"}})", R"({"request":["message"]})",
                           R"({"request":["message",1,2]})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(lane_of(json::parse(args), presenter), lane);
  }
  auto* other = lane_of(json::parse(R"({"request":["message",1]})"), slides);
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, lane);

  // Every other request, and whatever the reader does not read as a relay, runs on its own.
  for (const char* args : {R"({"request":{"action":"ready"}})", R"({"request":["displays"]})", R"({"request":"message"})",
                           R"({"request":{"action":"Message","payload":1}})", R"({"request":[["message"],1]})",
                           R"({"request":{"payload":1}})", R"({"request":[]})", R"({"Request":["message",1]})",
                           R"(["message",1])", "null"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(lane_of(json::parse(args), presenter), nullptr);
  }
  EXPECT_EQ(lane_of(std::vector<std::uint8_t>{1, 2}, presenter), nullptr);
  EXPECT_EQ(lane_of(platform::OversizedArguments{}, presenter), nullptr);
  // A relay without a window that names itself is left to the command, which answers it.
  const auto relay = json::parse(R"({"request":["message",1]})");
  EXPECT_EQ(lane_of(relay, nullptr), nullptr);
  EXPECT_EQ(lane_of(relay, std::make_shared<NamelessWindow>()), nullptr);
}

}  // namespace
}  // namespace vorla_presenter::testing
