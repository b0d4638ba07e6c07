/*
 * Decides whether a page call may run. Each capability is compiled into an Entry with its URL
 * patterns parsed. allows then walks every entry that covers the calling window and page,
 * recording allow and deny hits for the command. One deny outweighs any number of allows, and no
 * hit at all means refusal. Entries added later through add are judged alongside the constructor's
 * under the same mutex.
 */
#include "platform/acl.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/invoke_args.hpp"
#include "url/url.hpp"

namespace vorla_presenter::platform {

// Wraps the page address so it is parsed at most once per allows call, and only when some entry
// needs its URL patterns.
class Acl::Page {
 public:
  explicit Page(std::string_view address) : address_(address) {}
  std::string_view address() const { return address_; }
  // Null when the address is no URL.
  const url::Url* parsed() {
    if (!read_) {
      read_ = true;
      if (auto url = url::Url::parse(address_)) url_ = std::move(*url);
    }
    return url_ ? &*url_ : nullptr;
  }

 private:
  // A string_view, so the Page must not outlive the address handed to allows.
  std::string_view address_;
  bool read_ = false;
  std::optional<url::Url> url_;
};

// Non-strict compiling drops unparsable patterns silently; strict compiling returns the first
// error instead.
Result<Acl::Entry> Acl::compile(Capability capability, bool strict) {
  Entry entry;
  entry.patterns.reserve(capability.remote_urls.size());
  for (const auto& pattern : capability.remote_urls) {
    auto parsed = url::Url::parse(pattern);
    if (parsed) {
      entry.patterns.push_back(std::move(*parsed));
    } else if (strict) {
      return std::unexpected("invalid URL pattern `" + pattern + "`: " + parsed.error());
    }
  }
  entry.capability = std::move(capability);
  return entry;
}

Acl::Acl(std::vector<Permission> permissions, std::vector<Capability> capabilities, std::string local_prefix)
    : permissions_(std::move(permissions)), local_prefix_(std::move(local_prefix)) {
  entries_.reserve(capabilities.size());
  // A non-strict compile never returns an error, so the result is dereferenced directly.
  for (auto& capability : capabilities) entries_.push_back(std::move(*compile(std::move(capability), false)));
}

Status Acl::add(Capability capability) {
  // Read outside the lock: page calls are judged meanwhile.
  auto entry = compile(std::move(capability), true);
  if (!entry) return std::unexpected(std::move(entry.error()));
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(*entry));
  return {};
}

// The window label must be listed exactly. A local capability then accepts any address starting
// with local_prefix_ without parsing it; otherwise one of the patterns must match.
bool Acl::covers(const Entry& entry, std::string_view label, Page& page) const {
  const auto& windows = entry.capability.windows;
  if (std::find(windows.begin(), windows.end(), label) == windows.end()) return false;
  if (entry.capability.local && page.address().starts_with(local_prefix_)) return true;
  if (entry.patterns.empty()) return false;
  const url::Url* address = page.parsed();
  if (!address) return false;
  return std::any_of(entry.patterns.begin(), entry.patterns.end(),
                     [&](const url::Url& pattern) { return url_pattern_matches(pattern, *address); });
}

bool Acl::allows(std::string_view window_label, std::string_view page_url, std::string_view command) const {
  bool allowed = false;
  bool denied = false;
  Page page(page_url);
  // The lock is held across the whole walk, so a concurrent add lands either entirely before or
  // entirely after this judgment.
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (!covers(entry, window_label, page)) continue;
    for (const auto& id : entry.capability.permissions) {
      for (const auto& permission : permissions_) {
        if (permission.identifier != id || permission.command != command) continue;
        (permission.allow ? allowed : denied) = true;
      }
    }
  }
  // Example: entry A allows the command and entry B denies it, so allowed and denied are both true
  // and the call is refused.
  return allowed && !denied;
}

namespace {

// The command name is the page's: a long one is quoted only in part.
std::string command_text(std::string_view command, std::string_view rest) {
  std::string text = "Command ";
  text.append(quoted_piece(command)).append(rest);
  return text;
}

}  // namespace

std::string Acl::not_allowed_text(std::string_view command) { return command_text(command, " not allowed by ACL"); }

std::string Acl::not_found_text(std::string_view command) { return command_text(command, " not found"); }

// If either string fails to parse, the result is false.
bool url_pattern_matches(std::string_view pattern, std::string_view page_url) {
  auto want = url::Url::parse(pattern);
  auto page = url::Url::parse(page_url);
  return want && page && url_pattern_matches(*want, *page);
}

bool url_pattern_matches(const url::Url& pattern, const url::Url& page) {
  // A page without a host (about:blank, data:, the app's own scheme without one) never matches.
  if (!pattern.host() || !page.host()) return false;
  // Scheme, host and port must be equal; the query and fragment are never compared.
  if (pattern.scheme() != page.scheme() || *pattern.host() != *page.host() || pattern.port() != page.port()) {
    return false;
  }
  return glob_matches(pattern.pathname(), page.pathname());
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
      // Backtracking lets the last star absorb one more byte and retries the rest of the glob from
      // there.
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

}  // namespace vorla_presenter::platform
