// displays.json: the chosen displays, kept between presentations and runs.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/utf8.hpp"
#include "json/records.hpp"
#include "json/writer.hpp"
#include "presentation/preferences.hpp"

namespace vorla_presenter {

namespace {

constexpr std::string_view kFileName = "displays.json";

constexpr std::array<json::FieldSpec, 2> kPreferenceFields{{
    {"display", true},
    {"notesDisplay", true},
}};

// The detailed text names the local path; the page's text names only the file, since the path
// holds the user's home folder and with it the login name.
SaveFailure file_error(const std::filesystem::path& path, const std::string& message) {
  return SaveFailure{path.string() + ": " + message, std::string(kFileName) + ": " + message};
}
SaveFailure file_error(const std::filesystem::path& path, int error) {
  return file_error(path, std::error_code(error, std::system_category()).message());
}

using Saved = std::expected<void, SaveFailure>;

Saved write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(file_error(path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Plain reads, so that a folder or device in the file's place is just an error (the stream library
// throws for some of them).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      if (got < 0) return std::nullopt;
      return text;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Writes a complete new file beside the old one and renames it over it, so a reader (or a crash)
// sees either the old file or the new one, never a part of either, and concurrent writers cannot
// interleave their bytes.
Saved replace_file(const std::filesystem::path& folder, std::string_view bytes) {
  const auto target = folder / kFileName;
  std::string temp = (folder / ".displays.json.XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_error(temp, errno));

  auto status = write_all(fd, bytes, temp);
  if (status && ::fsync(fd) != 0) status = std::unexpected(file_error(temp, errno));
  if (::close(fd) != 0 && status) status = std::unexpected(file_error(temp, errno));
  if (status && ::rename(temp.c_str(), target.c_str()) != 0) status = std::unexpected(file_error(target, errno));
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }
  // Make the rename itself durable; the file is already complete either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string write_display_preferences(const DisplayPreferences& preferences) {
  auto value = [](const std::optional<std::string>& id) { return id ? json::quote(*id) : std::string("null"); };
  return "{\"display\":" + value(preferences.display) + ",\"notesDisplay\":" + value(preferences.notes_display) + "}";
}

std::optional<DisplayPreferences> read_display_preferences(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::nullopt;
  auto fields = json::read_record(*document, "struct DisplayPreferences", kPreferenceFields);
  if (!fields) return std::nullopt;
  auto display = json::read_string_or_null((*fields)[0]);
  auto notes = json::read_string_or_null((*fields)[1]);
  if (!display || !notes) return std::nullopt;
  return DisplayPreferences{std::move(*display), std::move(*notes)};
}

std::expected<void, SaveFailure> save_display_preferences_detailed(platform::App& app) {
  auto same_text = [](std::string text) { return std::unexpected(SaveFailure{text, text}); };
  auto snapshot = presentation_snapshot(app);
  if (!snapshot) return same_text(std::move(snapshot.error()));
  auto folder = app.config_dir();
  if (!folder) return same_text(std::move(folder.error()));
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return std::unexpected(file_error(*folder, error.message()));
  // The presenter's choice, not what a single display forces for the moment.
  const DisplayChoice choice = presenter_choice(*snapshot);
  const auto bytes = write_display_preferences({choice.slide, choice.notes});
  return replace_file(*folder, bytes);
}

Status save_display_preferences(platform::App& app) {
  auto saved = save_display_preferences_detailed(app);
  if (!saved) return std::unexpected(std::move(saved.error().detail));
  return {};
}

DisplayPreferences load_display_preferences(platform::App& app) {
  // The file is only a convenience: whatever is wrong with it, the launch starts without it.
  auto folder = app.config_dir();
  if (!folder) return {};
  auto text = read_whole_file(*folder / kFileName);
  if (!text || !base::is_valid_utf8(*text)) return {};
  return read_display_preferences(*text).value_or(DisplayPreferences{});
}

}  // namespace vorla_presenter
