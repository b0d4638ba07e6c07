#pragma once
// What the tests of presenter_request share: calls made by hand, the relay target of the fixture's
// presentation, and a presentation whose windows make requests.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "presentation/requests.hpp"
#include "windows_fixture.hpp"
#include "../support/relayed.hpp"

namespace vorla_presenter::testing {

using Log = std::vector<std::string>;
using nlohmann::json;

inline platform::InvokeCall call_with(platform::InvokeBody body) {
  platform::InvokeCall call;
  call.command = "presenter_request";
  call.body = std::move(body);
  return call;
}

inline const testing_support::RelayTarget kTarget{"https://vorla.example", "/projects/p1/present", "S1"};
using testing_support::relayed;

inline const std::string kArgsPrefix = "invalid args `request` for command `presenter_request`: ";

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

}  // namespace vorla_presenter::testing
