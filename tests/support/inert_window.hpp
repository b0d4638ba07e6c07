#pragma once
// A window that exists only as an object: every operation succeeds and does nothing. Tests derive
// from it to make one operation misbehave.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace vorla_presenter::testing_support {

class InertWindow : public platform::Window {
 public:
  explicit InertWindow(std::string label = "slides") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  platform::Status show() override { return {}; }
  platform::Status hide() override { return {}; }
  platform::Status focus() override { return {}; }
  platform::Status destroy() override { return {}; }
  platform::Status set_decorations(bool) override { return {}; }
  platform::Status fullscreen_at(double, double) override { return {}; }
  platform::Status leave_fullscreen() override { return {}; }
  platform::Status eval(std::string) override { return {}; }
  platform::Status eval_in_program_world(std::string) override { return {}; }
  platform::Status reload() override { return {}; }
  platform::Status show_stopped_page() override { return {}; }
  platform::Result<std::string> current_url() override { return std::string(); }
  platform::Status add_event_listener(platform::WindowEventListener) override { return {}; }
  platform::Result<std::optional<platform::Monitor>> primary_monitor() override { return std::nullopt; }
  platform::Result<std::vector<platform::Monitor>> available_monitors() override {
    return std::vector<platform::Monitor>{};
  }
  platform::Status set_cookie(platform::Cookie) override { return {}; }

 private:
  std::string label_;
};

}  // namespace vorla_presenter::testing_support
