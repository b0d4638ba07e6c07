// Process entry: assembles the application on the GTK platform layer and hands the main thread
// to its event loop.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launcher/entry.hpp"
#include "main/app_config.hpp"
#include "main/dispatcher.hpp"
#include "main/states.hpp"
#include "platform/gtk/gtk_app.hpp"

int main(int argc, char** argv) {
  namespace vp = vorla_presenter;
  namespace platform = vorla_presenter::platform;

  // The setup hook scans the command line as the process received it.
  std::vector<std::string> args(argv, argv + argc);

  platform::gtk::RunSpec spec;
  spec.config = vp::app_config();
  // Launch errors that come before the home page can show them wait for its load.
  auto pending_error = std::make_shared<vp::PendingLaunchError>();
  spec.config.windows.front().on_page_load = vp::home_page_load_handler(pending_error);
  spec.on_second_instance = vp::on_second_instance;
  spec.register_states = [pending_error](platform::StateRegistry& states) {
    vp::register_app_states(states);
    states.manage(pending_error);
    states.manage(std::make_shared<vp::HandedOverLinks>());
  };
  spec.on_invoke = vp::handle_invoke;
  spec.setup = [args = std::move(args)](platform::App& app) { return vp::setup_app(app, args); };

  auto status = platform::gtk::run(std::move(spec), argc, argv);
  if (!status) {
    std::string report = "Could not start Vorla Presenter: " + status.error() + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 101;
  }
  return *status;
}
