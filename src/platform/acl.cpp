#include "platform/acl.hpp"

#include <algorithm>

#include "url/url.hpp"

namespace vorla_presenter::platform {

Acl::Acl(std::vector<Permission> permissions, std::vector<Capability> capabilities, std::string local_prefix)
    : permissions_(std::move(permissions)),
      local_prefix_(std::move(local_prefix)),
      capabilities_(std::move(capabilities)) {}

Status Acl::add(Capability capability) {
  for (const auto& pattern : capability.remote_urls) {
    if (auto parsed = url::Url::parse(pattern); !parsed) {
      return std::unexpected("invalid URL pattern `" + pattern + "`: " + parsed.error());
    }
  }
  std::lock_guard lock(mutex_);
  capabilities_.push_back(std::move(capability));
  return {};
}

bool Acl::covers(const Capability& capability, std::string_view label, std::string_view page_url) const {
  if (std::find(capability.windows.begin(), capability.windows.end(), label) == capability.windows.end()) {
    return false;
  }
  if (capability.local && page_url.starts_with(local_prefix_)) return true;
  return std::any_of(capability.remote_urls.begin(), capability.remote_urls.end(),
                     [&](const std::string& pattern) { return url_pattern_matches(pattern, page_url); });
}

bool Acl::allows(std::string_view window_label, std::string_view page_url, std::string_view command) const {
  bool allowed = false;
  bool denied = false;
  std::lock_guard lock(mutex_);
  for (const auto& capability : capabilities_) {
    if (!covers(capability, window_label, page_url)) continue;
    for (const auto& id : capability.permissions) {
      for (const auto& permission : permissions_) {
        if (permission.identifier != id || permission.command != command) continue;
        (permission.allow ? allowed : denied) = true;
      }
    }
  }
  return allowed && !denied;
}

std::string Acl::not_allowed_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not allowed by ACL");
  return text;
}

std::string Acl::not_found_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not found");
  return text;
}

bool url_pattern_matches(std::string_view pattern, std::string_view page_url) {
  auto want = url::Url::parse(pattern);
  auto page = url::Url::parse(page_url);
  if (!want || !page) return false;
  // A page without a host (about:blank, data:, the app's own scheme without one) never matches.
  if (!want->host() || !page->host()) return false;
  if (want->scheme() != page->scheme() || *want->host() != *page->host() || want->port() != page->port()) {
    return false;
  }
  return glob_matches(want->pathname(), page->pathname());
}

bool glob_matches(std::string_view glob, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion depth issues.
  std::size_t g = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

}  // namespace vorla_presenter::platform
