/*
 * Checks how the chosen slide and notes displays are stored. write_display_preferences writes
 * compact JSON with display before notesDisplay. read_display_preferences accepts that object,
 * with optional keys and ignored extras, or a two-element array, and rejects anything else whole.
 * save_display_preferences writes the open presentation's choices to displays.json in the app's
 * configuration folder, and load_display_preferences reads them back, giving two empty choices for
 * any unusable file. Saves replace the file without leaving other entries behind, keep the old
 * content when a write stops part-way, and never show a concurrent reader a partial object.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/fake/fake_app.hpp"
#include "presentation/preferences.hpp"

namespace vorla_presenter {
namespace {

namespace fs = std::filesystem;
using platform::fake::FakeApp;
using Ids = std::pair<std::optional<std::string>, std::optional<std::string>>;

// Pairs both choices so one comparison checks them together.
Ids ids(const DisplayPreferences& p) { return {p.display, p.notes_display}; }

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders and truncates, so each call leaves exactly the given bytes.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(DisplayPreferencesText, WrittenCompactInFieldOrderAndReadBack) {
  struct Case {
    DisplayPreferences preferences;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"0:0:Display 1", std::nullopt}, R"({"display":"0:0:Display 1","notesDisplay":null})"},
      {{std::nullopt, std::nullopt}, R"({"display":null,"notesDisplay":null})"},
      {{"-1920:0:Display 2", "0:0:DP-1"}, R"({"display":"-1920:0:Display 2","notesDisplay":"0:0:DP-1"})"},
      {{"0:0:say \"hi\"", "0:0:C:\\screen"}, R"({"display":"0:0:say \"hi\"","notesDisplay":"0:0:C:\\screen"})"},
      {{std::string("0:0:\x01\n\t", 7), "0:0:\xC3\x89" "cran"},
       "{\"display\":\"0:0:\\u0001\\n\\t\",\"notesDisplay\":\"0:0:\xC3\x89" "cran\"}"},
      {{"", "0:0:"}, R"({"display":"","notesDisplay":"0:0:"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = write_display_preferences(c.preferences);
    EXPECT_EQ(text, c.text);
    auto back = read_display_preferences(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(ids(*back), ids(c.preferences));
  }
  // 47 characters is exactly the object with no spaces: 1 + 9 + 1 + 15 + 1 + 14 + 1 + 4 + 1.
  EXPECT_EQ(write_display_preferences({"0:0:Display 1", std::nullopt}).size(), 47u);
}

// A missing key or an explicit null reads as no choice. Any bad part rejects the whole text: a
// non-string value, a repeated key, trailing text, leading bytes, blank text, an array that is not
// exactly two long, or a bare scalar.
TEST(DisplayPreferencesText, ReadsObjectsAndPairsStrictly) {
  struct Case {
    std::string text;
    std::optional<Ids> expected;
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {R"({"notesDisplay":"N","display":"S"})", Ids{"S", "N"}},
      {R"({"display":"S"})", Ids{"S", none}},
      {R"({"notesDisplay":"N"})", Ids{none, "N"}},
      {R"({"display":null,"notesDisplay":null})", Ids{none, none}},
      {R"({})", Ids{none, none}},
      {R"({"display":"S","other":[1,{"x":null}],"version":2})", Ids{"S", none}},
      {R"(["S","N"])", Ids{"S", "N"}},
      {R"([null,"N"])", Ids{none, "N"}},
      {" \r\n\t{\"display\":\"S\"}\t\n \r", Ids{"S", none}},
      // Unreadable: no preferences at all, even when one side was fine.
      {R"({"display":1,"notesDisplay":"N"})", std::nullopt},
      {R"({"display":"S","notesDisplay":true})", std::nullopt},
      {R"({"display":"S","notesDisplay":["N"]})", std::nullopt},
      {R"({"display":"S","notesDisplay":"N","notesDisplay":"M"})", std::nullopt},
      {R"({"display":"S","display":"S"})", std::nullopt},
      {R"({"display":"S"}})", std::nullopt},
      {R"({"display":"S"} x)", std::nullopt},
      {"\xEF\xBB\xBF{\"display\":\"S\"}", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"(["S"])", std::nullopt},
      {R"(["S","N",null])", std::nullopt},
      {R"("S")", std::nullopt},
      {"null", std::nullopt},
      {R"({"display":"S")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_display_preferences(c.text);
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(ids(*read), *c.expected);
    }
  }
}

// Registers a Runtime state in a fresh FakeApp and records its configuration folder, which does
// not exist until a save creates it.
class PreferencesFileTest : public ::testing::Test {
 protected:
  PreferencesFileTest() {
    app.states().manage(std::make_shared<Runtime>());
    folder = app.config_dir().value();
  }

  // Stores a presentation holding only the two choices under the state lock. The ASSERT returns
  // only from this helper, so a failed lock leaves the test running without a presentation.
  void open(std::optional<std::string> slide, std::optional<std::string> notes) {
    ActivePresentation presentation;
    presentation.slide_display = std::move(slide);
    presentation.notes_display = std::move(notes);
    auto guard = app.state<Runtime>().lock();
    ASSERT_TRUE(guard);
    guard->presentation() = std::move(presentation);
  }

  fs::path file() const { return folder / "displays.json"; }

  // Sorted names let the tests check that no file other than displays.json is left in the folder.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeApp app;
  fs::path folder;
};

// Loading before any file exists gives two empty choices. A second save replaces the file in place
// and leaves no other entry in the folder.
TEST_F(PreferencesFileTest, SaveCreatesTheFolderAndLoadReadsItBack) {
  ASSERT_FALSE(fs::exists(folder));
  EXPECT_EQ(ids(load_display_preferences(app)), (Ids{std::nullopt, std::nullopt}));

  open("0:0:Display 1", std::nullopt);
  auto saved = save_display_preferences(app);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(file()), R"({"display":"0:0:Display 1","notesDisplay":null})");
  EXPECT_EQ(ids(load_display_preferences(app)), (Ids{"0:0:Display 1", std::nullopt}));

  // Replacing the file leaves nothing else behind.
  open("1920:0:say \"hi\" \\o/", "0:0:Display 1");
  ASSERT_TRUE(save_display_preferences(app));
  EXPECT_EQ(ids(load_display_preferences(app)), (Ids{"1920:0:say \"hi\" \\o/", "0:0:Display 1"}));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"displays.json"});
}

// Ids are returned as stored, even for a display no longer connected. Every malformed file gives
// two empty choices, and the file is never rewritten. Invalid UTF-8 is rejected even inside a
// value that would otherwise be skipped, and so are overlong forms and surrogates.
TEST_F(PreferencesFileTest, LoadIgnoresEveryUnusableFile) {
  struct Case {
    const char* name;
    std::string bytes;
    Ids expected;
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {"an id no longer connected", R"({"display":"9:9:Gone","notesDisplay":"0:0:A"})", {"9:9:Gone", "0:0:A"}},
      {"non-ASCII id", "[\"0:0:\xC3\x89\x63ran\",null]", {"0:0:\xC3\x89\x63ran", none}},
      {"byte-order mark", "\xEF\xBB\xBF{\"display\":\"0:0:A\"}", {none, none}},
      {"duplicate key", R"({"display":"0:0:A","notesDisplay":"B","notesDisplay":"C"})", {none, none}},
      {"wrong type", R"({"display":0,"notesDisplay":"0:0:A"})", {none, none}},
      {"trailing text", R"({"display":"0:0:A"}])", {none, none}},
      {"empty file", "", {none, none}},
      {"cut short", R"({"display":"0:0:A","notesDis)", {none, none}},
      {"invalid UTF-8 in a skipped value", "{\"display\":\"0:0:A\",\"x\":\"\xFF\"}", {none, none}},
      {"overlong UTF-8", "{\"display\":\"0:0:\xC0\xAF\"}", {none, none}},
      {"UTF-8 surrogate", "{\"display\":\"0:0:\xED\xA0\x80\"}", {none, none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.bytes);
    EXPECT_EQ(ids(load_display_preferences(app)), c.expected);
    EXPECT_EQ(read_file(file()), c.bytes);  // never repaired or removed
  }

  // A folder standing where the file should be, and an empty configuration path, are also read as
  // no choices.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(ids(load_display_preferences(app)), (Ids{none, none}));

  app.set_config_dir({});
  EXPECT_EQ(ids(load_display_preferences(app)), (Ids{none, none}));
}

// Each failure is reported and writes nothing. Without a presentation the error is kNoPresentation
// and no folder is created. A failed config_dir lookup passes on its own text. A regular file in
// the parent path gives an error naming the path and the system's text, and the stored choice
// stays as it was. Once a lock guard has been destroyed by an exception, the state reports
// kStateUnavailable.
TEST_F(PreferencesFileTest, SaveFailuresAreReportedAndWriteNothing) {
  EXPECT_EQ(save_display_preferences(app).error(), kNoPresentation);
  EXPECT_FALSE(fs::exists(folder));

  open("0:0:A", "1920:0:B");
  app.fail("config_dir", "", "no configuration folder");
  EXPECT_EQ(save_display_preferences(app).error(), "no configuration folder");
  app.clear_failures();

  // A regular file where a parent folder should be.
  write_file(folder.parent_path() / "blocker", "x");
  const auto blocked = folder.parent_path() / "blocker" / "app";
  app.set_config_dir(blocked);
  auto status = save_display_preferences(app);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find(blocked.string()), std::string::npos) << status.error();
  EXPECT_NE(status.error().find("Not a directory"), std::string::npos) << status.error();
  EXPECT_EQ(presentation_snapshot(app)->slide_display, "0:0:A");

  app.set_config_dir(folder);
  try {
    auto guard = app.state<Runtime>().lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(save_display_preferences(app).error(), kStateUnavailable);
  EXPECT_FALSE(fs::exists(file()));
}

// Lowers the file-size limit of the process so that the next write stops part-way, as a full disk
// would.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, so a write past the limit fails with an error instead of ending the
  // process. The current limits are saved before the soft limit is lowered, and the destructor
  // restores them.
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  // Limits in force before construction, restored by the destructor.
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

// A 64 KiB id cannot fit under the 1024-byte limit, so the save fails with the system's
// file-too-large text. The old content and the single folder entry must survive. The limit is
// scoped to the block, so reading back afterwards is not limited.
TEST_F(PreferencesFileTest, AWriteThatStopsPartWayKeepsTheOldFile) {
  open("0:0:Old", std::nullopt);
  ASSERT_TRUE(save_display_preferences(app));
  const auto old_content = read_file(file());

  open("0:0:" + std::string(64 * 1024, 'x'), "0:0:New");
  Status status;
  {
    FileSizeLimit limit(1024);
    status = save_display_preferences(app);
  }
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("File too large"), std::string::npos) << status.error();
  EXPECT_EQ(read_file(file()), old_content);
  EXPECT_EQ(ids(load_display_preferences(app)), (Ids{"0:0:Old", std::nullopt}));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"displays.json"});
}

// Concurrent requests may save at the same time as a launch reads: every read must see one
// complete written object.
TEST_F(PreferencesFileTest, ReadersNeverSeeAPartialFile) {
  // A 16 KiB id makes each file large enough that a reader could catch a write half done.
  const std::string long_id = "0:0:" + std::string(16 * 1024, 'L');
  open(long_id, "0:0:short");
  ASSERT_TRUE(save_display_preferences(app));

  // stop ends the reader loop; the counters are atomic because the reader thread updates them
  // while the main thread reads them afterwards.
  std::atomic<bool> stop = false;
  std::atomic<int> unreadable = 0, reads = 0;
  std::thread reader([&] {
    while (!stop) {
      const auto bytes = read_file(file());
      if (!read_display_preferences(bytes)) ++unreadable;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    // Writer 0 alternates the slide choice and the other two alternate the notes choice, so the
    // saved size keeps changing between short and long.
    writers.emplace_back([this, t, &long_id] {
      for (int i = 0; i < 100; ++i) {
        (void)(t == 0 ? set_slide_display(app, i % 2 == 0 ? "0:0:short" : long_id)
                      : set_notes_display(app, i % 2 == 0 ? long_id : "0:0:short"));
        auto status = save_display_preferences(app);
        // Every save must succeed, even with the other writers saving at the same time.
        EXPECT_TRUE(status) << status.error();
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // stop is set only after all writers have joined, so the reader runs through every save.
  stop = true;
  reader.join();
  // At least one read proves the reader ran alongside the writers before the unreadable count is
  // trusted.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(unreadable.load(), 0);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"displays.json"});
}

}  // namespace
}  // namespace vorla_presenter
