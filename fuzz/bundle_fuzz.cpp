// The bundle descriptor on arbitrary text, read the way the installation check reads it: from a
// bundle folder that holds every other file, so the descriptor alone decides. A bundle can only
// count as needing installation when its descriptor names the program's identifier.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.hpp"
#include "installation/installation.hpp"

namespace fs = std::filesystem;
namespace vp = vorla_presenter;

namespace {

constexpr std::string_view kIdentifier = "app.vorla.presenter";

struct BundleFolder {
  BundleFolder() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "vp-fuzz-bundle-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    bundle = root / "bundle";
    fs::create_directories(bundle / "runtime" / "usr" / "bin");
    for (const char* file : {"Vorla-Presenter", "runtime/AppRun", "runtime/usr/bin/vorla-presenter"})
      std::ofstream(bundle / file) << "x";
    data_dir = root / "data";  // no installed copy under it
  }
  ~BundleFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root, bundle, data_dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static BundleFolder folder;
  const std::string_view text = vorla_presenter::fuzz::as_text(data, size);
  {
    std::ofstream descriptor(folder.bundle / vp::kBundleDescriptor, std::ios::binary | std::ios::trunc);
    descriptor.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(descriptor.good());
  }
  const auto info = vp::inspect_bundle(folder.bundle, kIdentifier, vp::platform::Result<fs::path>(folder.data_dir),
                                       "0.1.5");
  FUZZ_CHECK(!info.installed);
  FUZZ_CHECK(info.version == "0.1.5");
  if (info.needs_install) FUZZ_CHECK(text.find("app.vorla.presenter") != std::string_view::npos ||
                                     text.find('\\') != std::string_view::npos);
  return 0;
}
