#pragma once
// The GTK 3 + WebKitGTK 4.1 implementation of the platform layer. This header is GTK-free so
// src/main can include it without pulling in GTK types.

#include <expected>
#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace vorla_presenter::platform::gtk {

// Set to 1 in the environment at start, every web view of the process offers WebKit's inspector
// (the context menu's "Inspect Element") and writes its pages' console messages to standard
// error ("CONSOLE LOG ..."). For developers; off otherwise.
inline constexpr const char* kPageToolsVariable = "VORLA_PRESENTER_DEVTOOLS";

struct RunSpec {
  AppConfig config;
  SecondInstanceHandler on_second_instance;
  InvokeHandler on_invoke;
  SetupHook setup;
  // Registers managed state before the application is built.
  std::function<void(StateRegistry&)> register_states;
};

// Builds the application and runs its main loop on the calling (main) thread.
// - A second instance hands its arguments to the running one and returns 0.
// - When the application cannot be built the result is the diagnostic text (the caller reports it).
// - When the setup hook fails the process reports
//   "Failed to setup app: error encountered during setup hook: " + text on standard error and the
//   result is a non-zero exit status.
// - Otherwise the exit status requested through App::request_exit (0 when the last window closed).
std::expected<int, std::string> run(RunSpec spec, int argc, char** argv);

}  // namespace vorla_presenter::platform::gtk
