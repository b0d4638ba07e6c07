/*
 * Tests handle_presenter_request's eight actions, and presenter_request_command, which reads a
 * call's arguments, runs the action and answers the page. Most tests call start() so both
 * presentation windows are built, ready and placed. They then send a request as a labelled window
 * at its current page address. Each checks the result, the fields of state(), the saved
 * displays.json and the ordered log of window operations. Failures are injected with
 * app.fail(operation, label, text) and removed with clear_failures, and the log is cleared just
 * before the step whose effects are checked. The CommandTest cases record each resolve and reject
 * to show that every call answers the page exactly once.
 */
#include "presentation/requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "json/writer.hpp"
#include "url/encoding.hpp"
#include "url/url.hpp"
#include "request_fixture.hpp"
#include "../support/inert_window.hpp"

namespace vorla_presenter::testing {
namespace {

// ---- the actions ----

TEST_F(RequestTest, EveryActionNeedsAnOpenPresentationFirst) {
  // After the presentation is closed, a presenter window is built again at the presentation's
  // address and the log is cleared. That leaves the closed presentation as the only possible
  // reason for refusal, and any window operation would show in the log.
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
  // All eight variants must be refused with the same text before anything runs: the log stays
  // empty, and End sets no exit code.
  for (const auto& r : requests) {
    SCOPED_TRACE(r.index());
    EXPECT_EQ(send("presenter", r).error(), "No presentation is open");
  }
  EXPECT_TRUE(app.log().empty());
  EXPECT_FALSE(app.exit_code().has_value());
}

// The addresses are those the invoke world's relay check and the page bridge are tested against
// too; the program counts any session pair, as the invoke world does.
json membership_cases() {
  // The table is read from the source tree while the test runs, so VP_SOURCE_DIR must name the
  // checkout.
  std::ifstream file(std::string(VP_SOURCE_DIR) + "/tests/presentation/membership_cases.json");
  return json::parse(file);
}

TEST_F(RequestTest, OnlyThePresentationsOwnPagesMayAsk) {
  // The presentation opens at the table's talk origin and path with its session form-encoded. The
  // assertion confirms that the session read back equals the table's text.
  const json table = membership_cases();
  const json& talk = table.at("talk");
  const auto presentation = open(talk.at("origin").get<std::string>() + talk.at("path").get<std::string>() +
                                 "?session=" + url::form_urlencoded_byte_serialize(talk.at("session").get<std::string>()));
  ASSERT_EQ(presentation.session, talk.at("session").get<std::string>());
  struct Case {
    std::string label;
    std::string page;
    bool member;
  };
  std::vector<Case> cases;
  for (const auto& row : table.at("cases")) {
    for (const char* label : {"presenter", "slides"})
      cases.push_back({label, row.at("page").get<std::string>(), row.at("any_session").get<bool>()});
  }
  // Only the two presentation windows, by their exact labels.
  const std::string own_page = table.at("cases").at(0).at("page").get<std::string>();
  cases.push_back({"home", own_page, false});
  cases.push_back({"Presenter", own_page, false});
  // Windows with these labels are built without an address, so each case can point one at its page
  // with set_url.
  for (const char* label : {"presenter", "slides", "Presenter"}) {
    platform::WindowOptions options;
    options.label = label;
    ASSERT_TRUE(app.build_window(options).has_value());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.page);
    app.window(c.label)->set_url(c.page);
    // Every page sends both a Displays and a Message. Members get an object for Displays and a
    // successful relay. Non-members get the same refusal for both, so a relay is held to the same
    // membership rule.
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

// With the url query made to fail, the platform's text is the answer. An address that is not a URL
// fails too, and fullscreen still true with an empty log shows that the toggle never ran.
TEST_F(RequestTest, AnUnknowablePageAddressIsThePlatformsError) {
  start();
  app.fail("url", "slides", "web view did not answer");
  EXPECT_EQ(send("slides", request::Fullscreen{}).error(), "web view did not answer");
  app.clear_failures();
  window("slides")->set_url("no url at all");
  EXPECT_FALSE(send("slides", request::Fullscreen{}).has_value());
  EXPECT_TRUE(state().fullscreen);  // nothing ran
  EXPECT_TRUE(app.log().empty());
}

// The first presenter ready builds the slides window hidden and starts it listening. It also sets
// presenter_ready and saves the current display choice. A second presenter ready finds
// presenter_ready already set and does nothing.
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
  // Placement leaves full screen on both windows, then puts the undecorated presenter full screen
  // at (1,1) on Left, at 0. The slides go full screen at (1921,1), one pixel into Right, which
  // starts at 1920. Home is then hidden and the presenter focused.
  EXPECT_EQ(app.log(), (Log{"slides:leave_fullscreen", "presenter:leave_fullscreen", "presenter:decorations(off)",
                            "presenter:fullscreen(1,1)", "presenter:show", "slides:fullscreen(1921,1)", "slides:show",
                            "home:hide", "presenter:focus"}));
  app.clear_log();
  // Once both are placed, a repeated slides ready touches no window.
  EXPECT_EQ(send("slides", request::Ready{}).value(), json(nullptr));
  EXPECT_TRUE(app.log().empty());
}

// A failed slides build passes its text on, yet presenter_ready stays set and no file is written.
// So the next presenter ready, with the failure cleared, builds nothing.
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
  // In the closed case no presentation is left, so the ready is refused as with no open
  // presentation. In the replaced case the S2 presentation and its presenter exist, so the old
  // page is no longer a member.
  for (const auto& c : {Case{"closed", false, "No presentation is open"},
                        Case{"replaced", true, "This window is not part of the active presentation"}}) {
    SCOPED_TRACE(c.name);
    open();
    ASSERT_TRUE(build_presentation_window(app, "presenter", state()).has_value());
    // The hook runs just before the slides window would be built, standing in for a launch that
    // closes, and perhaps reopens, during the ready.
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
    // In both cases no slides window may remain once the ready returns.
    EXPECT_FALSE(window("slides"));
    if (c.reopened) {
      EXPECT_EQ(state().session, "S2");
      EXPECT_FALSE(state().presenter_ready);  // the next presentation's page has not reported yet
      close_presentation(app);
    } else {
      // Waiting for the previous presentation must then succeed, since no window of the old one is
      // left.
      EXPECT_TRUE(wait_for_previous_presentation(app).has_value());
    }
  }
}

// presenterSelected is the notes display and selected is the slide display. The log stays empty
// because nothing changed since the placement in start().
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
  // With only Left left, the slides go to (1,1) on it, the presenter is hidden, and
  // presenterSelected is null.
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
  // Same id and position but a new scale: the list differs, so the windows are placed again and
  // the log fills.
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

// A failing hide of the presenter during placement is passed on. With no monitors at all the
// answer is "No display is connected".
TEST_F(RequestTest, DisplaysPassesPlacementErrorsOn) {
  start();
  one_display();
  app.fail("hide", "presenter", "cannot hide");
  EXPECT_EQ(send("slides", request::Displays{}).error(), "cannot hide");
  app.set_monitors({}, std::nullopt);
  EXPECT_EQ(send("slides", request::Displays{}).error(), "No display is connected");
}

// Choosing the notes display for the slides swaps the two sides. Choosing Left for notes swaps
// them back, and the file follows each choice.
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

// With one display, the request for it is placed but not saved. When two displays return, Displays
// uses the remembered choice: slides at (1921,1) on Right and presenter at (1,1) on Left, with the
// file unchanged.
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

// A wrongly cased id, an empty id and a gone id are all refused alike. With one display, notes
// cannot share the slides' display. Afterwards state, file and log are unchanged.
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

// The file is removed first, so its absence proves that the failed placement wrote nothing while
// the state still holds the new slide display.
TEST_F(RequestTest, AFailedPlacementKeepsTheChoiceButWritesNoFile) {
  start();
  std::filesystem::remove(app.config_dir().value() / "displays.json");
  app.fail("fullscreen", "slides", "no full screen");
  EXPECT_EQ(send("slides", request::Display{kLeft}).error(), "no full screen");
  EXPECT_EQ(state().slide_display, kLeft);
  EXPECT_FALSE(saved_preferences().has_value());

  app.clear_failures();
  // An empty configuration folder makes the save fail with "unknown path", yet notes_display still
  // takes the choice.
  app.set_config_dir({});
  EXPECT_EQ(send("slides", request::NotesDisplay{kLeft}).error(), "unknown path");
  EXPECT_EQ(state().notes_display, kLeft);
}

// The configuration folder lies in the user's home folder: a failed save must not hand its path
// (and with it the login name) to the remote page. The detailed text goes to standard error.
TEST_F(RequestTest, AFailedSaveTellsThePageNoLocalPath) {
  start();
  // A regular file sits where the configuration folder's parent should be, so creating the folder
  // fails with Not a directory.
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
  // Display, notesDisplay and a first presenter ready all save the choice. Each must answer the
  // page with only the file name and the reason, and write the full path to standard error with
  // the program's prefix.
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

// Only the slides change: the first toggle leaves full screen, and the second enters it again at
// (1921,1).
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

// The toggle in state flips before the window step and stays flipped when that step fails.
// Fullscreen stays true after "Display disconnected" and after the slides window is destroyed, and
// stays false after the leave fails.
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

// The presenter has its own display, so it is only shown and focused. Fullscreen is unchanged, and
// shown is set even though placement had not set it.
TEST_F(RequestTest, PresenterWithItsOwnDisplayIsOnlyBroughtForward) {
  start();
  change([](ActivePresentation& p) { p.shown = false; });  // as while the slides page is still loading
  EXPECT_EQ(send("slides", request::Presenter{}).value(), json(nullptr));
  EXPECT_EQ(app.log(), (Log{"presenter:show", "presenter:focus"}));
  EXPECT_TRUE(state().fullscreen);
  EXPECT_TRUE(state().shown);
}

// On one shared display the slides leave full screen before the presenter is shown. Later
// placements keep them windowed, and a failure to leave full screen does not fail the request.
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

// Show and focus failures pass their texts on, and a destroyed presenter window gives "Notes
// window is unavailable".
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

// End sets exit code 0. With exit made to fail, the fake raises ExitNow carrying code 0; the catch
// checks the code and rethrows so EXPECT_THROW sees the type.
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

// ---- the command task ----

class RecordingReply final : public platform::Reply {
 public:
  // Each resolve or reject counts as one answer, so a test can show that a call answered exactly
  // once; the last value is kept.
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
  // The exception text contains session text, so a test can show that it never reaches the page.
  platform::Result<std::string> current_url() override { throw std::runtime_error("session=S1 leaked"); }
};

class CommandTest : public RequestTest {
 protected:
  // Builds the call the way the platform would: the window comes from its label, document_url from
  // that window's current address, and the reply is recorded. The window must exist, because its
  // address is dereferenced.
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

// The extra id and x keys are ignored, so this call runs and toggles fullscreen once. The three
// calls after it fail on their arguments and must change neither the log nor the toggle.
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
  // Fullscreen is the opposite of its value before, so only the first call toggled it.
  EXPECT_EQ(state().fullscreen, !before.fullscreen);
}

// Unreadably large arguments are answered as a too-large message. The membership check comes
// first, though: a slides window on a foreign page is refused as a non-member and receives no
// script.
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

// current_url throws, and the page still gets exactly one rejection, with a generic text instead
// of the exception's.
TEST_F(CommandTest, AFaultStillAnswersThePageWithoutItsText) {
  auto reply = std::make_shared<RecordingReply>();
  auto call = call_with(json::parse(R"({"request":{"action":"ready"}})"));
  call.window = std::make_shared<FaultyWindow>();
  call.reply = reply;
  presenter_request_command(app, std::move(call));
  EXPECT_EQ(reply->answers, 1);
  EXPECT_EQ(reply->rejected, "Presenter request failed");
}

// Forty calls alternate between the windows. When i%4 is below 2 the call is displays, otherwise
// message, so i = 2, 3, 6, 7 and so on make 20 relays, 10 from each window. Each relay lands in
// the other window, giving 20 scripts in total.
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

}  // namespace
}  // namespace vorla_presenter::testing
