/*
 * Splits a policy on semicolons, trims each directive, and appends the given source to the first
 * directive named script-src. It then rejoins the non-empty directives with "; ".
 */
#include "platform/gtk/csp.hpp"

#include <cctype>
#include <vector>

namespace vorla_presenter::platform::gtk {

namespace {

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_script_src(std::string_view directive) {
  constexpr std::string_view name = "script-src";
  if (directive.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(directive[i])) != name[i]) return false;
  }
  // The name must end here or be followed by a blank, so "script-src-elem" does not match. Case is
  // ignored.
  return directive.size() == name.size() || directive[name.size()] == ' ' || directive[name.size()] == '\t';
}

}  // namespace

std::string csp_with_script_source(std::string_view policy, std::string_view source) {
  std::vector<std::string> directives;
  bool found = false;
  std::size_t start = 0;
  // Using <= lets the text after the last semicolon, or the whole policy when it has none, be
  // read; start passes the end only once a segment reaches it. For example, "script-src
  // 'self';img-src *" with source "'x'" becomes "script-src 'self' 'x'; img-src *".
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = trim(policy.substr(start, end - start));
    if (!directive.empty()) {
      std::string text(directive);
      // Only the first script-src counts in a policy; later duplicates are ignored by browsers.
      if (!found && is_script_src(directive)) {
        text.append(" ").append(source);
        found = true;
      }
      directives.push_back(std::move(text));
    }
    start = end + 1;
  }
  if (!found) return std::string(policy);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out.append("; ");
    out.append(d);
  }
  return out;
}

}  // namespace vorla_presenter::platform::gtk
