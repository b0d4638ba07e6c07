/*
 * Produces and installs a hidden desktop entry that names the running program as the handler of
 * the given URL schemes. desktop_entry_text builds the text, with the program path quoted and
 * escaped for an Exec line. install_scheme_handler writes it through a temporary file into the
 * applications directory under data_home, then loads it by its desktop id and makes it the default
 * for each x-scheme-handler type.
 */
#include "platform/gtk/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fstream>
#include <system_error>

#include "platform/gtk/glib_ptr.hpp"

namespace vorla_presenter::platform::gtk {

namespace {

// Values of type string: backslash, newline, tab and carriage return are written as escapes.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> desktop_entry_text(std::string_view name, const std::filesystem::path& program,
                                       const std::vector<std::string>& schemes) {
  const std::string path = program.string();
  // For example, "/opt/run%1" becomes "\"/opt/run%%1\"". A path a"b is quoted as "a\"b", and
  // escape_string_value then doubles that backslash in the Exec line.
  std::string quoted = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::unexpected(std::string("the program path cannot be written in a desktop entry"));
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent sign, not a field code
    quoted += c;
  }
  quoted += '"';

  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + escape_string_value(name) + "\n";
  // The quoting rule applies after the string escapes are undone, so escape its backslashes again.
  text += "Exec=" + escape_string_value(quoted) + " %u\n";
  text += "MimeType=";
  // Each type ends with ";", as list values do in this format. With no schemes, MimeType is left
  // empty.
  for (const auto& scheme : schemes) text += "x-scheme-handler/" + scheme + ";";
  text += "\nNoDisplay=true\n";
  return text;
}

Status install_scheme_handler(const std::filesystem::path& data_home, std::string_view identifier,
                              std::string_view name, const std::vector<std::string>& schemes) {
  std::error_code ec;
  // /proc/self/exe names the binary actually running, so the entry points at it wherever it was
  // started from.
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program path: " + ec.message());
  auto text = desktop_entry_text(name, program, schemes);
  if (!text) return std::unexpected(text.error());

  const auto dir = data_home / "applications";
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  const std::string desktop_id = std::string(identifier) + ".desktop";
  const auto file = dir / desktop_id;
  const auto temp = dir / (desktop_id + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) return std::unexpected("cannot write " + temp.string());
  }
  // Renaming over the old file replaces it in one step, so a reader never sees a half-written
  // entry. On failure the temporary file is removed.
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return std::unexpected("cannot write " + file.string());
  }

  // Loaded from the file we just wrote, under the desktop id the system will look it up by.
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktop_id.c_str()));
  if (!info) return std::unexpected("the desktop entry " + file.string() + " was not accepted");
  // Stops at the first scheme that fails; the schemes before it stay registered.
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    GError* raw = nullptr;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), &raw)) {
      GErrorPtr error(raw);
      return std::unexpected("cannot register the URL scheme " + scheme + ": " +
                             error_text(error.get(), "unknown error"));
    }
  }
  return {};
}

}  // namespace vorla_presenter::platform::gtk
