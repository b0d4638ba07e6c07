#include "presentation/windows.hpp"

#include <gtest/gtest.h>

#include "embedded/presenter_bridge_script.hpp"
#include "url/encoding.hpp"
#include "windows_fixture.hpp"

namespace vorla_presenter::testing {
namespace {

// ---- window address ----

struct AddressCase {
  const char* address;
  const char* label;
  const char* expected;
};

TEST(PresentationWindowAddress, RebuildsTheQueryWithTheWindowsView) {
  const AddressCase cases[] = {
      {"https://h.example/projects/p/present?session=S&view=x&format=svg", "slides",
       "https://h.example/projects/p/present?session=S&format=svg&view=slides"},
      // Every view pair goes, however its key is written; one comes back at the end.
      {"https://h.example/p?view=a&session=S&view=b&vi%65w=c", "presenter",
       "https://h.example/p?session=S&view=presenter"},
      // Empty pieces are skipped, a piece without "=" gets an empty value.
      {"https://h.example/p?a=1&&b", "presenter", "https://h.example/p?a=1&b=&view=presenter"},
      {"https://h.example/p?t=a%20b&u=c+d", "presenter", "https://h.example/p?t=a+b&u=c+d&view=presenter"},
      {"https://h.example/p?t=a%2Bb", "presenter", "https://h.example/p?t=a%2Bb&view=presenter"},
      {"https://h.example/p?x=1#top", "presenter", "https://h.example/p?x=1&view=presenter#top"},
      {"https://h.example/p", "presenter", "https://h.example/p?view=presenter"},
      {"https://h.example/p#frag", "slides", "https://h.example/p?view=slides#frag"},
      {"https://h.example/p?", "slides", "https://h.example/p?view=slides"},
      // Everything but alphanumerics and *-._ is escaped, UTF-8 byte by byte.
      {"https://h.example/p?n=%C3%A9~!&k%3D=v%26", "slides", "https://h.example/p?n=%C3%A9%7E%21&k%3D=v%26&view=slides"},
      {"https://h.example/p?keep=*-._", "a b", "https://h.example/p?keep=*-._&view=a+b"},
      // Port and path as they were.
      {"http://localhost:8080/projects/a%20b/present?session=s", "slides",
       "http://localhost:8080/projects/a%20b/present?session=s&view=slides"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto address = url::Url::parse(c.address).value();
    EXPECT_EQ(presentation_window_address(address, c.label).href(), c.expected);
  }
}

TEST(PresentationWindowAddress, QueryPairsWithoutViewAreDecodedAndInOrder) {
  const auto address = url::Url::parse("https://h.example/p?b=2&view=x&a=%41+z&View=keep&b=3").value();
  const std::vector<url::QueryPair> expected = {{"b", "2"}, {"a", "A z"}, {"View", "keep"}, {"b", "3"}};
  EXPECT_EQ(query_pairs_without_view(address), expected);
  EXPECT_TRUE(query_pairs_without_view(url::Url::parse("https://h.example/p").value()).empty());
}

// ---- bridge script ----

TEST(BridgeInitScript, CallsTheBridgeWithItsConfigurationInFixedOrder) {
  const std::string prefix = "(" + std::string(embedded::kPresenterBridgeScript) + ")(";
  struct Case {
    const char* address;
    const char* session;
    const char* config;
  };
  const Case cases[] = {
      {"https://h.example:443/projects/p/present?session=S&view=slides", "S",
       R"({"origin":"https://h.example","path":"/projects/p/present","session":"S"})"},
      {"https://h.example:8443/projects/a%20b/present?view=slides#x", "with \"quote\" and \\",
       R"({"origin":"https://h.example:8443","path":"/projects/a%20b/present","session":"with \"quote\" and \\"})"},
      {"http://[::1]:3000/projects/p/present", "line\nbreak",
       R"({"origin":"http://[::1]:3000","path":"/projects/p/present","session":"line\nbreak"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(bridge_init_script(url::Url::parse(c.address).value(), c.session), prefix + c.config + ")");
  }
}

TEST(BridgeInitScript, TheEmbeddedBridgeIsTheRealOne) {
  const std::string_view script = embedded::kPresenterBridgeScript;
  EXPECT_NE(script.find("__VORLA_PRESENTER__"), std::string_view::npos);
  EXPECT_NE(script.find("presenter_request"), std::string_view::npos);
}

// ---- building ----

class BuildWindowTest : public WindowsFixture {};

TEST_F(BuildWindowTest, BuildsAHiddenBlackWindowWithTheBridge) {
  struct Case {
    const char* label;
    const char* title;
    bool decorations;
  };
  const Case cases[] = {{"presenter", "Vorla Presenter", true}, {"slides", "Vorla Slides", false},
                        {"Presenter", "Vorla Slides", false}};
  const auto presentation = open("https://vorla.example/projects/p1/present?session=S1&view=old#f");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(build_presentation_window(app, c.label, presentation).has_value());
    auto built = window(c.label);
    ASSERT_TRUE(built);
    const auto& options = built->options();
    const std::string address =
        std::string("https://vorla.example/projects/p1/present?session=S1&view=") + c.label + "#f";
    EXPECT_EQ(options.content, platform::WindowOptions::Content::Remote);
    EXPECT_EQ(options.address, address);
    EXPECT_EQ(options.title, c.title);
    EXPECT_EQ(options.decorations, c.decorations);
    EXPECT_EQ(options.width, 1100);
    EXPECT_EQ(options.height, 760);
    EXPECT_FALSE(options.visible);
    EXPECT_FALSE(built->visible());
    EXPECT_TRUE(options.resizable);
    EXPECT_FALSE(options.min_size.has_value());
    ASSERT_TRUE(options.background.has_value());
    EXPECT_EQ(options.background->r, 0);
    EXPECT_EQ(options.background->g, 0);
    EXPECT_EQ(options.background->b, 0);
    EXPECT_EQ(options.background->a, 255);
    ASSERT_EQ(options.init_scripts.size(), 1u);
    EXPECT_EQ(options.init_scripts[0], bridge_init_script(url::Url::parse(address).value(), "S1"));
    EXPECT_TRUE(options.on_page_load);
    EXPECT_EQ(built->listener_count(), 1u);
    EXPECT_FALSE(built->fullscreen_point().has_value());
  }
}

TEST_F(BuildWindowTest, HandlersAreWiredToTheApplication) {
  const auto presentation = open();
  ASSERT_TRUE(build_presentation_window(app, "slides", presentation).has_value());
  auto slides = window("slides");
  ::testing::internal::CaptureStderr();
  slides->load("https://vorla.example/login?next=x", platform::PageLoadKind::Finished);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vorla Presenter: slides loaded /login\n");
  EXPECT_TRUE(slides->visible());

  ::testing::internal::CaptureStderr();
  app.clear_log();
  slides->end_web_process();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vorla Presenter: slides page stopped (its web process ended); loading it again\n");
  EXPECT_EQ(app.log(), std::vector<std::string>{"slides:reload"});
  EXPECT_FALSE(app.exit_code().has_value());

  EXPECT_TRUE(slides->request_close());
  EXPECT_TRUE(slides->alive());
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(BuildWindowTest, BuildFailurePassesThePlatformTextOn) {
  const auto presentation = open();
  app.fail("build", "presenter", "window could not be created");
  EXPECT_EQ(build_presentation_window(app, "presenter", presentation).error(), "window could not be created");
  EXPECT_FALSE(window("presenter"));
  // A taken label is the platform's failure too.
  app.clear_failures();
  ASSERT_TRUE(build_presentation_window(app, "slides", presentation).has_value());
  EXPECT_FALSE(build_presentation_window(app, "slides", presentation).has_value());
}

TEST_F(BuildWindowTest, AFailedListenerRegistrationIsIgnored) {
  const auto presentation = open();
  app.fail("listen", "presenter", "no listener");
  EXPECT_TRUE(build_presentation_window(app, "presenter", presentation).has_value());
  EXPECT_EQ(window("presenter")->listener_count(), 0u);
}

TEST_F(BuildWindowTest, OnlyAnExactFormatPdfPairMakesAPdfPresentation) {
  struct Case {
    const char* query;
    bool pdf;
  };
  const Case cases[] = {{"session=S1&format=svg", false}, {"session=S1&format=PDF", false},
                        {"session=S1&Format=pdf", false}, {"session=S1&format=pdf%20", false},
                        {"session=S1", false},            {"session=S1&a=1&format=pdf", true},
                        {"format=pdf&session=S1&format=pdf", true}, {"session=S1&format=svg&format=pdf", true},
                        {"session=S1&for%6Dat=p%64f", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    close_presentation(app);
    const auto presentation = open(std::string("https://vorla.example/projects/p1/present?") + c.query);
    ASSERT_TRUE(build_presentation_window(app, "presenter", presentation).has_value());
    auto presenter = window("presenter");
    EXPECT_EQ(presenter->visible(), c.pdf);
    EXPECT_EQ(presenter->fullscreen_point().has_value(), c.pdf);
    EXPECT_EQ(state().shown, c.pdf);
  }
}

TEST_F(BuildWindowTest, PdfWindowsGoFullScreenOnTheirDisplaysAtOnce) {
  const auto presentation = open("https://vorla.example/projects/p1/present?session=S1&format=pdf");
  app.clear_log();
  ASSERT_TRUE(build_presentation_window(app, "presenter", presentation).has_value());
  ASSERT_TRUE(build_presentation_window(app, "slides", state()).has_value());
  // Notes on the primary display, slides on the other; the listener only after the show.
  EXPECT_EQ(app.log(), (std::vector<std::string>{"presenter:build", "presenter:fullscreen(1,1)", "presenter:show",
                                                 "presenter:listen", "slides:build", "slides:fullscreen(1921,1)",
                                                 "slides:show", "slides:listen"}));
  EXPECT_EQ(state().slide_display, kRight);
  EXPECT_EQ(state().notes_display, kLeft);
}

TEST_F(BuildWindowTest, PdfOnOneDisplayPutsBothWindowsOnTheSlideDisplay) {
  one_display();
  const auto presentation = open("https://vorla.example/projects/p1/present?session=S1&format=pdf");
  ASSERT_TRUE(build_presentation_window(app, "presenter", presentation).has_value());
  EXPECT_FALSE(state().notes_display.has_value());
  ASSERT_TRUE(build_presentation_window(app, "slides", state()).has_value());
  for (const char* label : {"presenter", "slides"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(window(label)->fullscreen_point(), std::make_pair(1.0, 1.0));
    EXPECT_TRUE(window(label)->visible());
    EXPECT_EQ(window(label)->listener_count(), 1u);
  }
}

TEST_F(BuildWindowTest, PdfFailuresLeaveTheWindowBuiltWithoutListener) {
  struct Case {
    const char* name;
    std::function<void(FakeApp&)> arrange;
    const char* error;
    bool fullscreen;
  };
  const Case cases[] = {
      {"no display", [](FakeApp& a) { a.set_monitors({}, std::nullopt); }, "No display is connected", false},
      {"monitors", [](FakeApp& a) { a.fail("monitors", "home", "monitor query failed"); },
       "monitor query failed", false},
      {"fullscreen", [](FakeApp& a) { a.fail("fullscreen", "presenter", "no full screen"); },
       "no full screen", false},
      {"show", [](FakeApp& a) { a.fail("show", "presenter", "cannot show"); }, "cannot show", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_presentation(app);
    app.clear_failures();
    two_displays();
    const auto presentation = open("https://vorla.example/projects/p1/present?session=S1&format=pdf");
    c.arrange(app);
    EXPECT_EQ(build_presentation_window(app, "presenter", presentation).error(), c.error);
    auto presenter = window("presenter");
    ASSERT_TRUE(presenter);
    EXPECT_FALSE(presenter->visible());
    EXPECT_EQ(presenter->fullscreen_point().has_value(), c.fullscreen);
    EXPECT_EQ(presenter->listener_count(), 0u);
  }
}

TEST_F(BuildWindowTest, PdfStepNeedsTheOpenPresentation) {
  // The record may be gone by the time the window exists (a new launch closed it).
  const auto presentation = open("https://vorla.example/projects/p1/present?session=S1&format=pdf");
  close_presentation(app);
  EXPECT_EQ(build_presentation_window(app, "presenter", presentation).error(), "No presentation is open");
  EXPECT_TRUE(window("presenter"));
}

}  // namespace
}  // namespace vorla_presenter::testing
