#include "launcher/open_presentation.hpp"

#include "launcher/entry.hpp"
#include "launcher/launch.hpp"

namespace vorla_presenter {

platform::Status open_presentation(platform::App& app, const platform::Window& window, std::string input) {
  // The permission sets already keep other windows out; this is the second line behind them.
  if (window.label() != "home") return std::unexpected(std::string(kOpenFromLauncher));
  auto launched = launch_presentation(app, std::move(input));
  if (!launched) show_launch_error(app, launched.error());
  return launched;
}

}  // namespace vorla_presenter
