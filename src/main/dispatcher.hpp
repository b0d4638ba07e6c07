#pragma once
// The page commands' one entry: installation_info answered inside the call, the other three as
// tasks that reply when done.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.hpp"
#include "platform/tasks.hpp"

namespace vorla_presenter {

// Messages one window relays to the other arrive in the order they were sent: a sender's
// `message` requests run one after another on its lane, while every other request runs on its
// own. Without this a burst of slide changes could land out of order and leave the audience on a
// stale slide. Registered in the app's managed state.
class RelayLanes {
 public:
  platform::Strand& lane(platform::App& app, const std::string& sender);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<platform::Strand>> lanes_;
};

// Called by the framework for every page call that passed its permission check. False: not one of
// the program's commands (the call is left for the framework to answer).
bool handle_invoke(platform::App& app, platform::InvokeCall call);

}  // namespace vorla_presenter
