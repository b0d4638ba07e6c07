#pragma once
// A running program in miniature for the window, placement and request tests: the in-memory
// platform with the presenter state registered, a hidden home window and two monitors side by
// side ("Left" primary at 0,0 and "Right" at 1920,0).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_app.hpp"
#include "presentation/displays.hpp"
#include "presentation/state.hpp"
#include "presentation/handlers.hpp"
#include "presentation/placement.hpp"
#include "presentation/windows.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter::testing {

using platform::fake::FakeApp;
using platform::fake::FakeWindow;

inline constexpr const char* kAddress = "https://vorla.example/projects/p1/present?session=S1&format=svg";
inline constexpr const char* kLeft = "0:0:Left";
inline constexpr const char* kRight = "1920:0:Right";

inline platform::Monitor monitor(std::string name, std::int32_t x, std::int32_t y) {
  platform::Monitor m;
  m.name = std::move(name);
  m.x = x;
  m.y = y;
  m.width = 1920;
  m.height = 1080;
  return m;
}

class WindowsFixture : public ::testing::Test {
 protected:
  WindowsFixture() {
    app.states().manage(std::make_shared<Runtime>());
    platform::WindowOptions home;
    home.label = "home";
    home.visible = false;
    EXPECT_TRUE(app.build_window(home).has_value());
    two_displays();
  }

  void two_displays() { app.set_monitors({monitor("Left", 0, 0), monitor("Right", 1920, 0)}, 0); }
  void one_display() { app.set_monitors({monitor("Left", 0, 0)}, 0); }

  // Stores the open presentation as a launch does; its session is the address's first one.
  ActivePresentation open(const std::string& address = kAddress) {
    ActivePresentation presentation;
    presentation.url = url::Url::parse(address).value();
    if (auto query = presentation.url.query()) {
      for (auto& [key, value] : url::form_urlencoded_parse(*query)) {
        if (key == "session") {
          presentation.session = value;
          break;
        }
      }
    }
    auto guard = app.state<Runtime>().lock();
    EXPECT_TRUE(guard.has_value());
    guard->presentation() = presentation;
    return presentation;
  }

  // The two presentation windows, built hidden as the program builds them.
  void build_presentation_windows() {
    for (const char* label : {"presenter", "slides"}) {
      platform::WindowOptions options;
      options.label = label;
      options.visible = false;
      EXPECT_TRUE(app.build_window(options).has_value());
    }
  }

  template <class Change>
  void change(Change&& change) {
    auto guard = app.state<Runtime>().lock();
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(guard->presentation().has_value());
    change(*guard->presentation());
  }

  ActivePresentation state() { return presentation_snapshot(app).value(); }

  std::shared_ptr<FakeWindow> window(std::string_view label) { return app.window(label); }

  FakeApp app;
};

}  // namespace vorla_presenter::testing
