/*
 * Tests inspect_bundle, installation_info_text and the installation_info and install_application
 * commands against a temporary folder tree. A bundle is a folder with a JSON descriptor and three
 * more files. The tests require the descriptor's identifier to match exactly and each file to
 * resolve to a regular file. Installed holds only when the bundle folder is data/vorla/presenter,
 * however it is spelled or linked. InstallationCommandTest takes the bundle folder from an
 * environment variable on every call and checks that only the home window is served.
 */
#include "installation/installation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "main/app_config.hpp"
#include "platform/fake/fake_app.hpp"

namespace vorla_presenter {
namespace {

namespace fs = std::filesystem;
using platform::fake::FakeApp;

constexpr const char* kGoodDescriptor = R"({"identifier":"app.vorla.presenter"})";

// Creates any missing parent folders, then writes the bytes unchanged in binary mode, replacing an
// existing file.
void write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A temporary tree holding a bundle folder and a per-user data folder.
class BundleTest : public ::testing::Test {
 protected:
  // Two random numbers in the folder name keep concurrent runs from sharing a tree.
  BundleTest() {
    std::random_device random;
    root = fs::temp_directory_path() / ("vp-bundle-" + std::to_string(random()) + std::to_string(random()));
    data = root / "data";
    fs::create_directories(data);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~BundleTest() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Writes the descriptor and the three files inspect_bundle looks for, under these exact relative
  // paths.
  static void make_bundle(const fs::path& dir, std::string_view descriptor = kGoodDescriptor) {
    write(dir / ".vorla-presenter-bundle.json", descriptor);
    write(dir / "Vorla-Presenter", "#!/bin/sh\n");
    write(dir / "runtime/AppRun", "#!/bin/sh\n");
    write(dir / "runtime/usr/bin/vorla-presenter", "\x7f" "ELF");
  }

  // Inspects using the fixture's data folder and version 0.1.5.
  InstallationInfo inspect(const fs::path& bundle) const {
    return inspect_bundle(bundle, kIdentifier, platform::Result<fs::path>(data), "0.1.5");
  }

  fs::path root;
  fs::path data;
};

struct Expect {
  bool needs_install;
  bool installed;
};

::testing::AssertionResult is(const InstallationInfo& info, Expect expected) {
  // The version must also equal 0.1.5. On a mismatch the info's JSON text goes into the failure
  // message.
  if (info.needs_install == expected.needs_install && info.installed == expected.installed && info.version == "0.1.5")
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << installation_info_text(info);
}

constexpr Expect kNotABundle{false, false};
constexpr Expect kNeedsInstall{true, false};
constexpr Expect kInstalled{false, true};

// Accepted: surrounding whitespace, extra keys and a one-element array. Rejected: a case or
// whitespace difference in the identifier, a duplicate key, non-string values, a wrong key,
// trailing content, a bare string, empty input and a leading UTF-8 byte order mark.
TEST_F(BundleTest, DescriptorIsReadStrictly) {
  struct Case {
    const char* descriptor;
    bool accepted;
  };
  for (auto [descriptor, accepted] : {
           Case{kGoodDescriptor, true},
           Case{" \n\t{\"identifier\":\"app.vorla.presenter\"} \r\n", true},
           Case{R"({"name":"x","identifier":"app.vorla.presenter","extra":[1,{}]})", true},
           Case{R"(["app.vorla.presenter"])", true},
           Case{R"(["app.vorla.presenter","x"])", false},
           Case{R"([])", false},
           Case{R"({"identifier":"APP.vorla.presenter"})", false},
           Case{R"({"identifier":"app.vorla.presenter "})", false},
           Case{R"({"identifier":"app.vorla.presenter","identifier":"app.vorla.presenter"})", false},
           Case{R"({"identifier":5})", false},
           Case{R"({"identifier":null})", false},
           Case{R"({"id":"app.vorla.presenter"})", false},
           Case{R"({"identifier":"app.vorla.presenter"} x)", false},
           Case{R"({"identifier":"app.vorla.presenter"}{})", false},
           Case{R"("app.vorla.presenter")", false},
           Case{"", false},
           Case{"\xef\xbb\xbf{\"identifier\":\"app.vorla.presenter\"}", false},
       }) {
    SCOPED_TRACE(descriptor);
    auto dir = root / "bundle";
    // Clearing the folder first stops one case's files from leaking into the next.
    fs::remove_all(dir);
    make_bundle(dir, descriptor);
    EXPECT_TRUE(is(inspect(dir), accepted ? kNeedsInstall : kNotABundle));
  }
}

// Each required file, when missing or replaced by a folder, turns the bundle into no bundle.
TEST_F(BundleTest, EachBundleFileMustBeAFile) {
  for (const char* file : {".vorla-presenter-bundle.json", "Vorla-Presenter", "runtime/AppRun",
                           "runtime/usr/bin/vorla-presenter"}) {
    SCOPED_TRACE(file);
    auto dir = root / "bundle";
    fs::remove_all(dir);
    make_bundle(dir);
    fs::remove(dir / file);
    EXPECT_TRUE(is(inspect(dir), kNotABundle)) << "missing";
    fs::create_directories(dir / file);
    EXPECT_TRUE(is(inspect(dir), kNotABundle)) << "a folder";
  }
}

// A symlink to a file counts as that file; once its target is removed, the dangling link makes the
// bundle invalid.
TEST_F(BundleTest, BundleFilesAreLookedAtThroughLinks) {
  auto dir = root / "bundle";
  make_bundle(dir);
  write(root / "elsewhere/AppRun", "#!/bin/sh\n");
  fs::remove(dir / "runtime/AppRun");
  fs::create_symlink(root / "elsewhere/AppRun", dir / "runtime/AppRun");
  EXPECT_TRUE(is(inspect(dir), kNeedsInstall));

  fs::remove(root / "elsewhere/AppRun");  // now a dangling link
  EXPECT_TRUE(is(inspect(dir), kNotABundle));
}

// Both an absent folder (nullopt) and a path that doesn't exist give no bundle, not an error.
TEST_F(BundleTest, NoFolderIsNoBundle) {
  EXPECT_TRUE(is(inspect_bundle(std::nullopt, kIdentifier, platform::Result<fs::path>(data), "0.1.5"), kNotABundle));
  EXPECT_TRUE(is(inspect(root / "missing"), kNotABundle));
}

// The installation folder is data/vorla/presenter. A match must survive dot segments, a trailing
// separator, parent segments, a directory symlink, a path relative to the current folder, and a
// data folder reached through a link.
TEST_F(BundleTest, InstalledExactlyWhenTheBundleIsTheInstallationFolder) {
  auto install_dir = data / "vorla" / "presenter";
  auto other = root / "Downloads" / "Vorla Presenter";
  make_bundle(other);
  // Installation folder missing altogether.
  EXPECT_TRUE(is(inspect(other), kNeedsInstall));

  make_bundle(install_dir);
  EXPECT_TRUE(is(inspect(other), kNeedsInstall));
  EXPECT_TRUE(is(inspect(install_dir), kInstalled));
  // Other spellings of the same folder.
  EXPECT_TRUE(is(inspect(data / "vorla" / "." / "presenter" / ""), kInstalled));
  EXPECT_TRUE(is(inspect(data / "vorla" / ".." / "vorla" / "presenter"), kInstalled));
  fs::create_directory_symlink(install_dir, root / "link-to-install");
  EXPECT_TRUE(is(inspect(root / "link-to-install"), kInstalled));
  auto relative = fs::relative(install_dir, fs::current_path());
  EXPECT_TRUE(is(inspect(relative), kInstalled)) << relative;

  // The installation folder reached through a link in the data folder's own path.
  fs::create_directory_symlink(data, root / "data-link");
  EXPECT_TRUE(is(inspect_bundle(install_dir, kIdentifier, platform::Result<fs::path>(root / "data-link"), "0.1.5"),
                 kInstalled));
}

// When the data folder can't be found, a valid bundle still reports needsInstall true and
// installed false.
TEST_F(BundleTest, AnUnknownDataFolderLeavesOnlyTheBundleSide) {
  auto other = root / "bundle";
  make_bundle(other);
  EXPECT_TRUE(
      is(inspect_bundle(other, kIdentifier, platform::Result<fs::path>(std::unexpected("unknown path")), "0.1.5"),
         kNeedsInstall));
}

// The keys come in the order needsInstall, installed, version, with no spaces.
TEST(InstallationInfoText, IsCompactInFieldOrder) {
  EXPECT_EQ(installation_info_text({true, false, "0.1.5"}), R"({"needsInstall":true,"installed":false,"version":"0.1.5"})");
  EXPECT_EQ(installation_info_text({false, true, "1.2.3"}), R"({"needsInstall":false,"installed":true,"version":"1.2.3"})");
}

// The command as the home page calls it: the bundle folder comes from the environment.
class InstallationCommandTest : public BundleTest {
 protected:
  InstallationCommandTest() : app(app_config()) {
    // The data folder is set before the windows are built, so the commands resolve the
    // installation folder under the fixture's tree.
    app.set_data_dir(data);
    EXPECT_TRUE(app.build_window(app.config().windows.at(0)));
    platform::WindowOptions slides;
    slides.label = "slides";
    EXPECT_TRUE(app.build_window(slides));
  }
  // Unsetting the variable keeps one test's bundle path from reaching the next.
  ~InstallationCommandTest() override { unsetenv(kVariable.c_str()); }

  const std::string kVariable{kBundleDirVariable};
  FakeApp app;
};

// Each call reads the variable and inspects the folder again, so setting the variable or deleting
// a file changes the very next answer.
TEST_F(InstallationCommandTest, ReadsTheBundleFolderAfreshOnEveryCall) {
  unsetenv(kVariable.c_str());
  auto home = app.get_window("home");
  auto info = installation_info(app, *home);
  ASSERT_TRUE(info);
  EXPECT_TRUE(is(*info, kNotABundle));

  auto bundle = root / "bundle";
  make_bundle(bundle);
  setenv(kVariable.c_str(), bundle.c_str(), 1);
  info = installation_info(app, *home);
  ASSERT_TRUE(info);
  EXPECT_TRUE(is(*info, kNeedsInstall));

  fs::remove(bundle / "Vorla-Presenter");
  info = installation_info(app, *home);
  ASSERT_TRUE(info);
  EXPECT_TRUE(is(*info, kNotABundle));
}

// From slides both commands are refused with kUseDesktopApp. Home gets kUsePlatformInstaller even
// with a valid bundle, and no data/vorla folder is created.
TEST_F(InstallationCommandTest, ServesTheHomeWindowOnly) {
  auto bundle = root / "bundle";
  make_bundle(bundle);
  setenv(kVariable.c_str(), bundle.c_str(), 1);
  auto slides = app.get_window("slides");

  auto info = installation_info(app, *slides);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), kUseDesktopApp);

  auto install = install_application(app, *slides);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), kUseDesktopApp);

  install = install_application(app, *app.get_window("home"));
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), kUsePlatformInstaller);
  // Installing touched nothing.
  EXPECT_FALSE(fs::exists(data / "vorla"));
}

}  // namespace
}  // namespace vorla_presenter
