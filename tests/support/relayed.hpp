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

// For each script: the message's compact JSON text, as it stands in the script, when it is a relay
// run in the program's own world to `target` (with its keys __proto__ named back when the script
// marks them); otherwise the script itself, so that a comparison shows what went wrong.
inline std::vector<std::string> relayed(const std::vector<std::string>& scripts, const RelayTarget& target) {
  const std::string head = "[program] __VORLA_RELAY__([" + nlohmann::json(target.origin).dump() + "," +
                           nlohmann::json(target.path).dump() + "," + nlohmann::json(target.session).dump() + ",";
  constexpr std::string_view kMark = R"("\udfff":)";
  std::vector<std::string> messages;
  for (const auto& script : scripts) {
    std::string read = script;
    if (script.starts_with(head) && script.ends_with("])")) {
      // The message, or the message and a fifth element 1 when it holds marked keys.
      std::string rest = script.substr(head.size(), script.size() - head.size() - 2);
      const bool marked = !nlohmann::json::accept(rest) && rest.ends_with(",1");
      if (marked) rest.resize(rest.size() - 2);
      std::size_t marks = 0;
      for (auto at = rest.find(kMark); at != std::string::npos; at = rest.find(kMark, at), ++marks)
        rest.replace(at, kMark.size(), R"("__proto__":)");
      if (marked == (marks > 0) && nlohmann::json::accept(rest)) read = std::move(rest);
    }
    messages.push_back(std::move(read));
  }
  return messages;
}

}  // namespace vorla_presenter::testing_support
