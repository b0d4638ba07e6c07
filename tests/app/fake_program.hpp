#pragma once
// The program as start-up assembles it, on the in-memory platform: its shared states (with a
// stand-in for the exchange's HTTPS client), its home window, and two monitors side by side
// ("DP-1", primary, and "HDMI-1" to its right).

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "launcher/http_client.hpp"
#include "main/states.hpp"
#include "platform/fake/fake_app.hpp"

namespace vorla_presenter::testing_support {

inline void set_up_program(platform::fake::FakeApp& app, HttpClientFactory exchange) {
  // A state type is registered once, so the stand-in registered first is the one that stays.
  app.states().manage(std::make_shared<HttpClientFactory>(std::move(exchange)));
  register_app_states(app.states());
  EXPECT_TRUE(app.build_window(app.config().windows.at(0)));
  app.set_monitors({{"DP-1", 0, 0, 1920, 1080, 1.0}, {"HDMI-1", 1920, 0, 1920, 1080, 1.0}}, 0);
}

}  // namespace vorla_presenter::testing_support
