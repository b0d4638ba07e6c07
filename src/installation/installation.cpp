/*
 * Decides whether the program runs from an unpacked bundle that still needs installing.
 * installation_info reads the bundle folder from an environment variable and passes it, with the
 * identifier, data folder and version, to inspect_bundle. inspect_bundle checks that the bundle is
 * complete and compares its canonical path with the install folder under the data folder.
 * install_application installs nothing; it only refuses.
 */
#include "installation/installation.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "json/records.hpp"
#include "json/writer.hpp"

namespace vorla_presenter {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHomeLabel = "home";

// Files a complete bundle holds, checked in this order.
constexpr std::array<std::string_view, 3> kBundleFiles{"Vorla-Presenter", "runtime/AppRun",
                                                       "runtime/usr/bin/vorla-presenter"};

// Returns the whole file as bytes, or nullopt when it cannot be opened or the read fails; an empty
// file gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

// False for text that is no JSON document, for a record read_record refuses with the single field
// identifier, and for a value that is not a string equal to identifier.
bool names_identifier(std::string_view descriptor, std::string_view identifier) {
  auto document = json::parse_document(descriptor);
  if (!document) return false;
  static constexpr std::array<json::FieldSpec, 1> kFields{{{"identifier"}}};
  auto fields = json::read_record(*document, "struct Bundle", kFields);
  if (!fields) return false;
  auto value = json::read_string(*(*fields)[0]);
  return value && *value == identifier;
}

// Exists (following links) and is not a folder.
bool is_bundle_file(const fs::path& path) {
  std::error_code ec;
  // The error-code form keeps a missing file or a broken link from throwing; either way the result
  // is false.
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code ec;
  // canonical needs the path to exist, so a missing folder gives nullopt rather than a path.
  auto canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

bool complete_bundle(const fs::path& dir, std::string_view identifier) {
  auto descriptor = read_file(dir / kBundleDescriptor);
  if (!descriptor || !names_identifier(*descriptor, identifier)) return false;
  for (auto file : kBundleFiles)
    if (!is_bundle_file(dir / file)) return false;
  return true;
}

}  // namespace

std::string installation_info_text(const InstallationInfo& info) {
  std::string text = "{\"needsInstall\":";
  text += info.needs_install ? "true" : "false";
  text += ",\"installed\":";
  text += info.installed ? "true" : "false";
  text += ",\"version\":";
  text += json::quote(info.version);
  text += '}';
  return text;
}

InstallationInfo inspect_bundle(const std::optional<fs::path>& bundle_dir, std::string_view identifier,
                                const platform::Result<fs::path>& data_dir, std::string version) {
  InstallationInfo info;
  info.version = std::move(version);
  if (!bundle_dir || !complete_bundle(*bundle_dir, identifier)) return info;

  // A bundle whose canonical form fails while the install folder resolves compares unequal, so it
  // is reported as needing installation.
  auto bundle = canonical_form(*bundle_dir);
  std::optional<fs::path> install_dir;
  if (data_dir) install_dir = canonical_form(*data_dir / "vorla" / "presenter");
  // Two absent forms count as equal: the bundle is then taken for the installed copy.
  info.installed = bundle == install_dir;
  info.needs_install = !info.installed;
  return info;
}

platform::Result<InstallationInfo> installation_info(platform::App& app, const platform::Window& window) {
  if (window.label() != kHomeLabel) return std::unexpected(std::string(kUseDesktopApp));
  std::optional<fs::path> bundle_dir;
  if (const char* value = std::getenv(std::string(kBundleDirVariable).c_str())) bundle_dir = fs::path(value);
  return inspect_bundle(bundle_dir, app.config().identifier, app.data_dir(), app.config().version);
}

platform::Status install_application(platform::App&, const platform::Window& window) {
  if (window.label() != kHomeLabel) return std::unexpected(std::string(kUseDesktopApp));
  // Even the home window is refused, with the message that points to the platform's installer.
  return std::unexpected(std::string(kUsePlatformInstaller));
}

}  // namespace vorla_presenter
