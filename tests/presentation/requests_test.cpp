#include "presentation/requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "json/writer.hpp"
#include "windows_fixture.hpp"
#include "../support/inert_window.hpp"
#include "../support/relayed.hpp"

namespace vorla_presenter::testing {
namespace {

using Log = std::vector<std::string>;
using nlohmann::json;

platform::InvokeCall call_with(platform::InvokeBody body) {
  platform::InvokeCall call;
  call.command = "presenter_request";
  call.body = std::move(body);
  return call;
}

const testing_support::RelayTarget kTarget{"https://vorla.example", "/projects/p1/present", "S1"};
using testing_support::relayed;

const std::string kArgsPrefix = "invalid args `request` for command `presenter_request`: ";

// ---- reading the request ----

TEST(ParseRequest, ReadsBothFormsOfEveryVariant) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto request = parse_request(call_with(json{{"request", json::parse(c.request)}}));
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->index(), c.variant);
  }
}

TEST(ParseRequest, KeepsTheFieldValues) {
  auto display = parse_request(call_with(json::parse(R"({"request":{"action":"display","id":""}})")));
  EXPECT_EQ(std::get<request::Display>(display.value()).id, "");
  auto notes = parse_request(call_with(json::parse(R"({"request":["notesDisplay","-1920:0:Display 2"]})")));
  EXPECT_EQ(std::get<request::NotesDisplay>(notes.value()).id, "-1920:0:Display 2");
  auto null_payload = parse_request(call_with(json::parse(R"({"request":{"action":"message","payload":null}})")));
  EXPECT_TRUE(std::get<request::Message>(null_payload.value()).payload.is_null());
  // Held with its keys in byte order, as the relay writes them.
  auto object = parse_request(call_with(json::parse(R"({"request":{"payload":{"z":1,"b":[true],"a":"x"},"action":"message"}})")));
  EXPECT_EQ(vorla_presenter::json::write_compact(std::get<request::Message>(object.value()).payload), R"({"a":"x","b":[true],"z":1})");
  // Other argument keys are ignored.
  EXPECT_TRUE(parse_request(call_with(json::parse(R"({"other":1,"request":{"action":"ready"},"zzz":2})"))).has_value());
}

TEST(ParseRequest, DescribesTheFirstFault) {
  struct Case {
    const char* request;
    const char* detail;
  };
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto request = parse_request(call_with(json{{"request", json::parse(c.request)}}));
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(), kArgsPrefix + c.detail);
  }
  // A long text of the page's is quoted only as its beginning.
  const std::string long_text(100000, 'd');
  const std::string piece = long_text.substr(0, 64) + "...";
  EXPECT_EQ(parse_request(call_with(json{{"request", long_text}})).error(),
            kArgsPrefix + "invalid type: string \"" + piece + "\", expected internally tagged enum Request");
  EXPECT_EQ(parse_request(call_with(json{{"request", {{"action", long_text}}}})).error(),
            kArgsPrefix + "unknown variant `" + piece + "`, expected one of `displays`, `display`, `notesDisplay`, "
                          "`fullscreen`, `presenter`, `ready`, `end`, `message`");
}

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

TEST(ParseRequestAction, NamesTheVariantByIndex) {
  const char* actions[] = {"displays", "display", "notesDisplay", "fullscreen", "presenter", "ready", "end", "message"};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(parse_request_action(json(actions[i])).value(), i);
  EXPECT_EQ(parse_request_action(json("notesdisplay")).error(),
            "unknown variant `notesdisplay`, expected one of `displays`, `display`, `notesDisplay`, `fullscreen`, "
            "`presenter`, `ready`, `end`, `message`");
  EXPECT_EQ(parse_request_action(json(false)).error(), "invalid type: boolean `false`, expected variant identifier");
}

// ---- the actions ----

class RequestTest : public WindowsFixture {
 protected:
  RequestTest() { open(); }

  // Launch as far as the presenter window, then both pages report ready: both windows placed.
  void start() {
    ASSERT_TRUE(build_presentation_window(app, "presenter", state()).has_value());
    ASSERT_TRUE(send("presenter", request::Ready{}).has_value());
    ASSERT_TRUE(send("slides", request::Ready{}).has_value());
    app.clear_log();
  }

  // From the document the window shows.
  Result<json> send(std::string_view label, Request request) {
    auto window = app.get_window(label);
    const auto address = window ? window->current_url() : Result<std::string>();
    return handle_presenter_request(app, window, address.value_or(""), std::move(request));
  }

  std::optional<std::string> saved_preferences() {
    std::ifstream file(app.config_dir().value() / "displays.json");
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
};

TEST_F(RequestTest, EveryActionNeedsAnOpenPresentationFirst) {
  start();
  close_presentation(app);
  platform::WindowOptions options;
  options.label = "presenter";
  options.address = std::string(kAddress) + "&view=presenter";
  ASSERT_TRUE(app.build_window(options).has_value());
  app.clear_log();
  const Request requests[] = {request::Displays{}, request::Display{kLeft}, request::NotesDisplay{kLeft},
                              request::Fullscreen{}, request::Presenter{}, request::Ready{}, request::End{},
                              request::Message{json(1)}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.index());
    EXPECT_EQ(send("presenter", r).error(), "No presentation is open");
  }
  EXPECT_TRUE(app.log().empty());
  EXPECT_FALSE(app.exit_code().has_value());
}

TEST_F(RequestTest, OnlyThePresentationsOwnPagesMayAsk) {
  open("https://vorla.example/projects/p1/present?session=a%20b");
  struct Case {
    const char* label;
    const char* page;
    bool member;
  };
  const Case cases[] = {
      {"presenter", "https://vorla.example/projects/p1/present?session=a+b&view=presenter", true},
      {"slides", "https://vorla.example/projects/p1/present?view=slides&session=a%20b", true},
      {"slides", "https://vorla.example:443/projects/p1/present?session=a+b#x", true},
      {"slides", "https://vorla.example/projects/p1/present?session=other&session=a+b", true},
      {"home", "https://vorla.example/projects/p1/present?session=a+b", false},
      {"Presenter", "https://vorla.example/projects/p1/present?session=a+b", false},
      {"slides", "https://vorla.example/projects/p1/present", false},
      {"slides", "https://vorla.example/projects/p1/present?session=a%2Bb", false},
      {"slides", "https://vorla.example/projects/p1/present?Session=a+b", false},
      {"slides", "https://vorla.example/projects/p1/present/?session=a+b", false},
      {"slides", "https://vorla.example/projects/P1/present?session=a+b", false},
      {"slides", "https://vorla.example/login?session=a+b", false},
      {"slides", "http://vorla.example/projects/p1/present?session=a+b", false},
      {"slides", "https://vorla.example:8443/projects/p1/present?session=a+b", false},
      {"slides", "https://other.example/projects/p1/present?session=a+b", false},
      {"slides", "about:blank", false},
  };
  for (const char* label : {"presenter", "slides", "Presenter"}) {
    platform::WindowOptions options;
    options.label = label;
    ASSERT_TRUE(app.build_window(options).has_value());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.page);
    app.window(c.label)->set_url(c.page);
    auto reply = send(c.label, request::Displays{});
    // A relay reads less of the presentation than the other actions, and is checked alike.
    auto relayed = send(c.label, request::Message{json("hi")});
    if (c.member) {
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_TRUE(reply->is_object());
      ASSERT_TRUE(relayed.has_value()) << relayed.error();
    } else {
      EXPECT_EQ(reply.error(), "This window is not part of the active presentation");
      EXPECT_EQ(relayed.error(), "This window is not part of the active presentation");
    }
  }
}

TEST_F(RequestTest, AnUnknowablePageAddressIsTheFrameworksError) {
  start();
  app.fail("url", "slides", "web view did not answer");
  EXPECT_EQ(send("slides", request::Fullscreen{}).error(), "web view did not answer");
  app.clear_failures();
  window("slides")->set_url("no url at all");
  EXPECT_FALSE(send("slides", request::Fullscreen{}).has_value());
  EXPECT_TRUE(state().fullscreen);  // nothing ran
  EXPECT_TRUE(app.log().empty());
}

TEST_F(RequestTest, ReadyBuildsTheSlidesOnceAndPlacesBothWhenBothAreReady) {
  ASSERT_TRUE(build_presentation_window(app, "presenter", state()).has_value());
  app.clear_log();
  EXPECT_EQ(send("presenter", request::Ready{}).value(), json(nullptr));
  EXPECT_EQ(app.log(), (Log{"slides:build", "slides:listen"}));
  EXPECT_TRUE(state().presenter_ready);
  EXPECT_EQ(saved_preferences(), R"({"display":"1920:0:Right","notesDisplay":"0:0:Left"})");
  auto slides = window("slides");
  EXPECT_EQ(slides->options().address, "https://vorla.example/projects/p1/present?session=S1&format=svg&view=slides");
  EXPECT_FALSE(slides->visible());

  // A reloaded presenter page reports again: nothing happens.
  app.clear_log();
  EXPECT_EQ(send("presenter", request::Ready{}).value(), json(nullptr));
  EXPECT_TRUE(app.log().empty());

  EXPECT_EQ(send("slides", request::Ready{}).value(), json(nullptr));
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                            "presenter:fullscreen(1,1)", "presenter:show", "slides:fullscreen(1921,1)", "slides:show",
                            "home:hide", "presenter:focus"}));
  app.clear_log();
  EXPECT_EQ(send("slides", request::Ready{}).value(), json(nullptr));
  EXPECT_TRUE(app.log().empty());
}

TEST_F(RequestTest, AFailedSlidesBuildKeepsThePresenterReady) {
  ASSERT_TRUE(build_presentation_window(app, "presenter", state()).has_value());
  app.fail("build", "slides", "no second window");
  EXPECT_EQ(send("presenter", request::Ready{}).error(), "no second window");
  EXPECT_TRUE(state().presenter_ready);
  EXPECT_FALSE(saved_preferences().has_value());
  app.clear_failures();
  EXPECT_EQ(send("presenter", request::Ready{}).value(), json(nullptr));
  EXPECT_FALSE(window("slides"));
}

// A launch may close the presentation, and open the next, while a presenter page's ready is being
// handled. The launch destroys the windows it finds and then waits for them to be gone, so a
// slides window the ready builds after that pass must not stay: it would show the old
// presentation and hold up the launch.
TEST_F(RequestTest, ReadyOfAPresentationClosedMeanwhileLeavesNoWindowBehind) {
  const std::string next = "https://vorla.example/projects/p2/present?session=S2&format=svg";
  struct Case {
    const char* name;
    bool reopened;
    const char* error;
  };
  for (const auto& c : {Case{"closed", false, "No presentation is open"},
                        Case{"replaced", true, "This window is not part of the active presentation"}}) {
    SCOPED_TRACE(c.name);
    open();
    ASSERT_TRUE(build_presentation_window(app, "presenter", state()).has_value());
    app.before_build([&](const std::string& label) {
      if (label != "slides") return;
      close_presentation(app);
      if (c.reopened) {
        open(next);
        ASSERT_TRUE(build_presentation_window(app, "presenter", state()).has_value());
      }
    });
    EXPECT_EQ(send("presenter", request::Ready{}).error(), c.error);
    app.before_build(nullptr);
    EXPECT_FALSE(window("slides"));
    if (c.reopened) {
      EXPECT_EQ(state().session, "S2");
      EXPECT_FALSE(state().presenter_ready);  // the next presentation's page has not reported yet
      close_presentation(app);
    } else {
      EXPECT_TRUE(wait_for_previous_presentation(app).has_value());
    }
  }
}

TEST_F(RequestTest, DisplaysAnswersTheListAndChoice) {
  start();
  auto reply = send("presenter", request::Displays{});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(vorla_presenter::json::write_compact(*reply),
            R"({"presenterSelected":"0:0:Left","screens":[)"
            R"({"height":1080,"id":"0:0:Left","isPrimary":true,"label":"Left","left":0,"scale":1.0,"top":0,"width":1920},)"
            R"({"height":1080,"id":"1920:0:Right","isPrimary":false,"label":"Right","left":1920,"scale":1.0,"top":0,"width":1920}],)"
            R"("selected":"1920:0:Right"})");
  // Nothing changed since the placement's refresh: no window was touched.
  EXPECT_TRUE(app.log().empty());
}

TEST_F(RequestTest, DisplaysReplacesTheWindowsAfterADisplayChange) {
  start();
  one_display();
  auto reply = send("slides", request::Displays{});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["selected"], "0:0:Left");
  EXPECT_TRUE((*reply)["presenterSelected"].is_null());
  EXPECT_EQ((*reply)["screens"].size(), 1u);
  EXPECT_FALSE(window("presenter")->visible());
  EXPECT_EQ(window("slides")->fullscreen_point(), std::make_pair(1.0, 1.0));

  // A changed field of a display counts as a change too.
  app.clear_log();
  auto moved = monitor("Left", 0, 0);
  moved.scale = 2.0;
  app.set_monitors({moved}, 0);
  ASSERT_TRUE(send("slides", request::Displays{}).has_value());
  EXPECT_FALSE(app.log().empty());
}

TEST_F(RequestTest, DisplaysPutsBackAWindowTheWindowManagerMoved) {
  start();
  // The projector went and came back before any page asked: the list is what it was, but the
  // window manager left the slides on the speaker's monitor.
  window("slides")->moved_by_window_manager(1, 1);
  auto reply = send("presenter", request::Displays{});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["selected"], kRight);
  EXPECT_EQ(app.log(), (std::vector<std::string>{"slides:leave_fullscreen", "presenter:decorations(off)",
                                                 "presenter:show", "slides:fullscreen(1921,1)", "slides:show",
                                                 "home:hide", "presenter:focus"}));
  app.clear_log();
  ASSERT_TRUE(send("presenter", request::Displays{}).has_value());
  EXPECT_TRUE(app.log().empty());
}

TEST_F(RequestTest, DisplaysPassesPlacementErrorsOn) {
  start();
  one_display();
  app.fail("hide", "presenter", "cannot hide");
  EXPECT_EQ(send("slides", request::Displays{}).error(), "cannot hide");
  app.set_monitors({}, std::nullopt);
  EXPECT_EQ(send("slides", request::Displays{}).error(), "No display is connected");
}

TEST_F(RequestTest, DisplayMovesTheSlidesAndSavesTheChoice) {
  start();
  // The notes display's id: the sides swap.
  EXPECT_EQ(send("presenter", request::Display{kLeft}).value(), json(nullptr));
  EXPECT_EQ(state().slide_display, kLeft);
  EXPECT_EQ(state().notes_display, kRight);
  EXPECT_EQ(saved_preferences(), R"({"display":"0:0:Left","notesDisplay":"1920:0:Right"})");
  EXPECT_EQ(window("slides")->fullscreen_point(), std::make_pair(1.0, 1.0));
  EXPECT_EQ(window("presenter")->fullscreen_point(), std::make_pair(1921.0, 1.0));

  EXPECT_EQ(send("presenter", request::NotesDisplay{kLeft}).value(), json(nullptr));
  EXPECT_EQ(state().slide_display, kRight);
  EXPECT_EQ(state().notes_display, kLeft);
  EXPECT_EQ(saved_preferences(), R"({"display":"1920:0:Right","notesDisplay":"0:0:Left"})");
}

TEST_F(RequestTest, AProjectorUnpluggedAndBackKeepsTheChoiceInMemoryAndInTheFile) {
  start();
  const auto chosen = saved_preferences();
  ASSERT_EQ(chosen, R"({"display":"1920:0:Right","notesDisplay":"0:0:Left"})");
  one_display();
  ASSERT_TRUE(send("slides", request::Displays{}).has_value());
  // On the one display left the page asks for it: answered and placed, but not saved as a choice.
  EXPECT_EQ(send("slides", request::Display{kLeft}).value(), json(nullptr));
  EXPECT_EQ(saved_preferences(), chosen);
  EXPECT_EQ(window("slides")->fullscreen_point(), std::make_pair(1.0, 1.0));
  EXPECT_FALSE(window("presenter")->visible());

  two_displays();
  auto reply = send("slides", request::Displays{});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["selected"], kRight);
  EXPECT_EQ((*reply)["presenterSelected"], kLeft);
  EXPECT_EQ(window("slides")->fullscreen_point(), std::make_pair(1921.0, 1.0));
  EXPECT_EQ(window("presenter")->fullscreen_point(), std::make_pair(1.0, 1.0));
  EXPECT_TRUE(window("presenter")->visible());
  EXPECT_EQ(saved_preferences(), chosen);
}

TEST_F(RequestTest, ChoosingAnUnlistedDisplayChangesNothing) {
  start();
  const auto before = saved_preferences();
  app.clear_log();
  const Request requests[] = {request::Display{"0:0:left"}, request::Display{""}, request::NotesDisplay{"9:9:Gone"}};
  for (const auto& r : requests) {
    EXPECT_EQ(send("presenter", r).error(), "The selected display disconnected");
  }
  one_display();
  // With one display the speaker view cannot have one of its own, not even that one.
  EXPECT_EQ(send("presenter", request::NotesDisplay{kLeft}).error(), "The selected display disconnected");
  EXPECT_EQ(state().slide_display, kRight);
  EXPECT_EQ(state().notes_display, kLeft);
  EXPECT_EQ(saved_preferences(), before);
  EXPECT_TRUE(app.log().empty());
}

TEST_F(RequestTest, AFailedPlacementKeepsTheChoiceButWritesNoFile) {
  start();
  std::filesystem::remove(app.config_dir().value() / "displays.json");
  app.fail("fullscreen", "slides", "no full screen");
  EXPECT_EQ(send("slides", request::Display{kLeft}).error(), "no full screen");
  EXPECT_EQ(state().slide_display, kLeft);
  EXPECT_FALSE(saved_preferences().has_value());

  app.clear_failures();
  app.set_config_dir({});
  EXPECT_EQ(send("slides", request::NotesDisplay{kLeft}).error(), "unknown path");
  EXPECT_EQ(state().notes_display, kLeft);
}

// The configuration folder lies in the user's home folder: a failed save must not hand its path
// (and with it the login name) to the remote page. The detailed text goes to standard error.
TEST_F(RequestTest, AFailedSaveTellsThePageNoLocalPath) {
  start();
  const auto blocker = app.config_dir().value().parent_path() / "home-of-alice";
  std::ofstream(blocker) << "x";
  app.set_config_dir(blocker / "vorla");
  const std::string detail = (blocker / "vorla").string() + ": Not a directory";

  struct Case {
    const char* name;
    std::function<Result<json>()> send;
  };
  const Case cases[] = {
      {"display", [&] { return send("slides", request::Display{kLeft}); }},
      {"notesDisplay", [&] { return send("slides", request::NotesDisplay{kRight}); }},
      {"ready", [&] {
         close_presentation(app);
         open();
         EXPECT_TRUE(build_presentation_window(app, "presenter", state()).has_value());
         return send("presenter", request::Ready{});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    auto answer = c.send();
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "displays.json: Not a directory");
    EXPECT_EQ(stderr_text, "Vorla Presenter: " + detail + "\n");
  }
}

TEST_F(RequestTest, FullscreenTogglesTheSlidesOnly) {
  start();
  EXPECT_EQ(send("presenter", request::Fullscreen{}).value(), json(nullptr));
  EXPECT_FALSE(state().fullscreen);
  EXPECT_EQ(app.log(), Log{"slides:leave_fullscreen"});
  app.clear_log();
  EXPECT_EQ(send("presenter", request::Fullscreen{}).value(), json(nullptr));
  EXPECT_TRUE(state().fullscreen);
  EXPECT_EQ(app.log(), Log{"slides:fullscreen(1921,1)"});
}

TEST_F(RequestTest, FullscreenKeepsItsToggleWhenALaterStepFails) {
  start();
  ASSERT_TRUE(send("presenter", request::Fullscreen{}).has_value());
  one_display();  // the slide display goes while windowed; no refresh runs in between
  EXPECT_EQ(send("presenter", request::Fullscreen{}).error(), "Display disconnected");
  EXPECT_TRUE(state().fullscreen);

  app.fail("leave_fullscreen", "slides", "stuck");
  EXPECT_EQ(send("presenter", request::Fullscreen{}).error(), "stuck");
  EXPECT_FALSE(state().fullscreen);

  app.clear_failures();
  ASSERT_TRUE(window("slides")->destroy().has_value());
  EXPECT_EQ(send("presenter", request::Fullscreen{}).error(), "Slide window is unavailable");
  EXPECT_TRUE(state().fullscreen);
}

TEST_F(RequestTest, PresenterWithItsOwnDisplayIsOnlyBroughtForward) {
  start();
  change([](ActivePresentation& p) { p.shown = false; });  // as while the slides page is still loading
  EXPECT_EQ(send("slides", request::Presenter{}).value(), json(nullptr));
  EXPECT_EQ(app.log(), (Log{"presenter:show", "presenter:focus"}));
  EXPECT_TRUE(state().fullscreen);
  EXPECT_TRUE(state().shown);
}

TEST_F(RequestTest, PresenterOnASharedDisplayTakesTheSlidesOutOfFullScreen) {
  one_display();
  start();
  EXPECT_EQ(send("slides", request::Presenter{}).value(), json(nullptr));
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:show", "presenter:focus"}));
  EXPECT_FALSE(state().fullscreen);
  // A later placement leaves the slides windowed.
  app.clear_log();
  ASSERT_TRUE(place_presentation_windows(app).has_value());
  EXPECT_FALSE(window("slides")->fullscreen_point().has_value());

  // The slides' failure to leave full screen is no error of the request.
  app.fail("leave_fullscreen", "slides", "stuck");
  EXPECT_EQ(send("slides", request::Presenter{}).value(), json(nullptr));
}

TEST_F(RequestTest, PresenterFailures) {
  start();
  app.fail("show", "presenter", "cannot show");
  EXPECT_EQ(send("slides", request::Presenter{}).error(), "cannot show");
  app.clear_failures();
  app.fail("focus", "presenter", "cannot focus");
  EXPECT_EQ(send("slides", request::Presenter{}).error(), "cannot focus");
  app.clear_failures();
  ASSERT_TRUE(window("presenter")->destroy().has_value());
  EXPECT_EQ(send("slides", request::Presenter{}).error(), "Notes window is unavailable");
}

TEST_F(RequestTest, EndExitsWithZero) {
  start();
  EXPECT_EQ(send("slides", request::End{}).value(), json(nullptr));
  EXPECT_EQ(app.exit_code(), 0);
  app.fail("exit", "", "loop gone");
  EXPECT_THROW(
      {
        try {
          (void)send("presenter", request::End{});
        } catch (const platform::fake::ExitNow& exit) {
          EXPECT_EQ(exit.code, 0);
          throw;
        }
      },
      platform::fake::ExitNow);
}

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
    for (int i = 0; vorla_presenter::json::write_compact(object).size() < 16384 - 40; ++i)
      object["k" + std::to_string(i)] = "\"" + std::to_string(i) + "\\";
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

TEST_F(RequestTest, AFailedRelayIsTheFrameworksError) {
  start();
  app.fail("eval", "slides", "page gone");
  EXPECT_EQ(send("presenter", request::Message{json::object()}).error(), "page gone");
}

// ---- the command task ----

class RecordingReply final : public platform::Reply {
 public:
  void resolve(json value) override {
    ++answers;
    resolved = std::move(value);
  }
  void reject(std::string message) override {
    ++answers;
    rejected = std::move(message);
  }
  int answers = 0;
  std::optional<json> resolved;
  std::optional<std::string> rejected;
};

// A window whose page-address question faults instead of answering.
class FaultyWindow final : public testing_support::InertWindow {
 public:
  platform::Result<std::string> current_url() override { throw std::runtime_error("session=S1 leaked"); }
};

class CommandTest : public RequestTest {
 protected:
  std::shared_ptr<RecordingReply> run(std::string_view label, json args) {
    auto reply = std::make_shared<RecordingReply>();
    auto call = call_with(std::move(args));
    call.window = app.get_window(label);
    call.document_url = *call.window->current_url();
    call.reply = reply;
    presenter_request_command(app, std::move(call));
    return reply;
  }
};

TEST_F(CommandTest, AnswersThePageOnce) {
  start();
  auto displays = run("slides", json::parse(R"({"request":{"action":"displays"}})"));
  EXPECT_EQ(displays->answers, 1);
  ASSERT_TRUE(displays->resolved.has_value());
  EXPECT_EQ((*displays->resolved)["selected"], kRight);

  auto fullscreen = run("slides", json::parse(R"({"request":["fullscreen"]})"));
  EXPECT_EQ(fullscreen->answers, 1);
  EXPECT_EQ(fullscreen->resolved, json(nullptr));

  // An action's error text reaches the page unchanged.
  auto refused = run("slides", json::parse(R"({"request":{"action":"display","id":"nowhere"}})"));
  EXPECT_EQ(refused->answers, 1);
  EXPECT_EQ(refused->rejected, "The selected display disconnected");
}

TEST_F(CommandTest, ArgumentFailuresChangeNothing) {
  start();
  const auto before = state();
  auto reply = run("slides", json::parse(R"({"request":{"action":"fullscreen","id":5},"x":1})"));
  EXPECT_TRUE(reply->resolved.has_value());  // extra keys are fine
  app.clear_log();
  for (const char* args : {R"({"request":"fullscreen"})", R"({"request":["fullscreen",true]})", "{}"}) {
    SCOPED_TRACE(args);
    auto refused = run("slides", json::parse(args));
    EXPECT_EQ(refused->answers, 1);
    ASSERT_TRUE(refused->rejected.has_value());
    EXPECT_TRUE(refused->rejected->starts_with(kArgsPrefix));
  }
  EXPECT_TRUE(app.log().empty());
  EXPECT_EQ(state().fullscreen, !before.fullscreen);
}

TEST_F(CommandTest, ArgumentsTooBigToReadAreAnsweredAsATooLargeMessage) {
  start();
  auto oversized = [&](std::string_view label) {
    auto reply = std::make_shared<RecordingReply>();
    auto call = call_with(platform::OversizedArguments{});
    call.window = app.get_window(label);
    call.document_url = *call.window->current_url();
    call.reply = reply;
    presenter_request_command(app, std::move(call));
    EXPECT_EQ(reply->answers, 1);
    return reply->rejected;
  };
  EXPECT_EQ(oversized("presenter"), "Presentation message is too large");
  // The caller's checks come first, as for every request.
  window("slides")->set_url("https://evil.example/");
  EXPECT_EQ(oversized("slides"), "This window is not part of the active presentation");
  EXPECT_EQ(window("slides")->scripts(), Log{});
}

TEST_F(CommandTest, AFaultStillAnswersThePageWithoutItsText) {
  auto reply = std::make_shared<RecordingReply>();
  auto call = call_with(json::parse(R"({"request":{"action":"ready"}})"));
  call.window = std::make_shared<FaultyWindow>();
  call.reply = reply;
  presenter_request_command(app, std::move(call));
  EXPECT_EQ(reply->answers, 1);
  EXPECT_EQ(reply->rejected, "Presenter request failed");
}

TEST_F(CommandTest, RequestsOfBothWindowsRunConcurrently) {
  start();
  std::vector<std::shared_ptr<RecordingReply>> replies;
  for (int i = 0; i < 40; ++i) {
    const char* label = i % 2 ? "slides" : "presenter";
    auto reply = std::make_shared<RecordingReply>();
    replies.push_back(reply);
    auto call = call_with(json{{"request", i % 4 < 2 ? json{{"action", "displays"}}
                                                     : json{{"action", "message"}, {"payload", i}}}});
    call.window = app.get_window(label);
    call.document_url = *call.window->current_url();
    call.reply = reply;
    app.spawn([this, call = std::move(call)]() mutable { presenter_request_command(app, std::move(call)); });
  }
  ASSERT_TRUE(app.wait_idle());
  for (const auto& reply : replies) {
    EXPECT_EQ(reply->answers, 1);
    EXPECT_FALSE(reply->rejected.has_value()) << *reply->rejected;
  }
  EXPECT_EQ(window("slides")->scripts().size() + window("presenter")->scripts().size(), 20u);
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
