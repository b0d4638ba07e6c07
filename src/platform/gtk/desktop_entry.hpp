#pragma once
// The per-user registration that makes the system start this program for its URL schemes:
// a hidden .desktop file whose MimeType lists x-scheme-handler/<scheme>, made the default handler.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace vorla_presenter::platform::gtk {

// The file's text. The program path is quoted and escaped as the desktop entry format wants, so
// a path with blanks, quotes or "%" still starts this program with the link as its one argument.
// Fails for a path that cannot be written in an Exec line (control characters).
Result<std::string> desktop_entry_text(std::string_view name, const std::filesystem::path& program,
                                       const std::vector<std::string>& schemes);

// Writes <data_home>/applications/<identifier>.desktop (atomically) and makes it the default
// handler of each scheme. Any thread; does file work, so not under a lock.
Status install_scheme_handler(const std::filesystem::path& data_home, std::string_view identifier,
                              std::string_view name, const std::vector<std::string>& schemes);

}  // namespace vorla_presenter::platform::gtk
