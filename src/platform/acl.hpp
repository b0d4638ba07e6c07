#pragma once
// The permission check that runs before any page call reaches the program: the calling
// window's label and the address its web view shows now (read natively, never taken from the
// page) select the permission sets; their permissions allow or deny commands, and a denial wins.
// Both platforms judge calls with it (through the call check); safe from any thread.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace vorla_presenter::platform {

class Acl {
 public:
  // `local_prefix` is the address prefix of the app's own pages ("vorla-app://app/").
  Acl(std::vector<Permission> permissions, std::vector<Capability> capabilities, std::string local_prefix);

  // Adds a set at run time; fails when one of its URL patterns is not an absolute URL.
  Status add(Capability capability);

  bool allows(std::string_view window_label, std::string_view page_url, std::string_view command) const;

  // The refusal texts the page receives; they quote the command name as quoted_piece does.
  static std::string not_allowed_text(std::string_view command);
  static std::string not_found_text(std::string_view command);

 private:
  // A set with its URL patterns read once, when it is added: every page call is judged against
  // every set, and reading a pattern costs more than the comparison itself.
  struct Entry {
    Capability capability;
    std::vector<url::Url> patterns;  // those that parse; one that does not matches no page
  };
  // The page address, read at most once per check and only when a set asks for it.
  class Page;

  // `strict`: a pattern that is no URL fails the set; otherwise it is left out and matches nothing.
  static Result<Entry> compile(Capability capability, bool strict);
  bool covers(const Entry& entry, std::string_view label, Page& page) const;

  const std::vector<Permission> permissions_;
  const std::string local_prefix_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Does `page_url` match `pattern` ("https://host[:port]/path-glob")? Scheme, host and port must be
// equal (default ports count as absent); the path is matched as a glob where "*" stands for any
// run of characters. Query and fragment of the page are not looked at.
bool url_pattern_matches(std::string_view pattern, std::string_view page_url);
// The same test against a pattern and a page address already read.
bool url_pattern_matches(const url::Url& pattern, const url::Url& page);

// Glob with "*" only (no escapes, no "?"), over bytes.
bool glob_matches(std::string_view glob, std::string_view text);

}  // namespace vorla_presenter::platform
