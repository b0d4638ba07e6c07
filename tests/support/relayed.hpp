#pragma once
// The messages that relay scripts carried into a window, read back from the scripts the fake
// window recorded.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla_presenter::testing_support {

// The page a relay is meant for: the presentation's origin, path and session.
struct RelayTarget {
  std::string origin;
  std::string path;
  std::string session;
};

// For each script: the message's JSON text when it is a relay, run in the program's own world, to
// `target`; otherwise the script itself, so that a comparison shows what went wrong.
inline std::vector<std::string> relayed(const std::vector<std::string>& scripts, const RelayTarget& target) {
  constexpr std::string_view kHead = "[program] __VORLA_RELAY__(";
  std::vector<std::string> messages;
  for (const auto& script : scripts) {
    std::string read = script;
    if (script.starts_with(kHead) && script.ends_with(")")) {
      const auto arguments = nlohmann::json::parse(script.substr(kHead.size(), script.size() - kHead.size() - 1),
                                                   nullptr, false);
      if (arguments.is_array() && arguments.size() == 4 && arguments[3].is_string() &&
          arguments[0] == target.origin && arguments[1] == target.path && arguments[2] == target.session)
        read = arguments[3].get<std::string>();
    }
    messages.push_back(std::move(read));
  }
  return messages;
}

}  // namespace vorla_presenter::testing_support
