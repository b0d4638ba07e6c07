#pragma once
// The program's commands, the one entry of every page call: installation_info answered inside the
// call, the other three as tasks that reply when done.

#include "platform/platform.hpp"

namespace vorla_presenter {

// Called by the platform for every page call that passed its permission check. False: not one of
// the program's commands (the call is left for the platform to answer).
bool handle_invoke(platform::App& app, platform::InvokeCall call);

}  // namespace vorla_presenter
