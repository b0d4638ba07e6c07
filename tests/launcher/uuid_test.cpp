/*
 * Checks the launcher's Uuid type through its public calls. parse accepts 32 hex digits in either
 * case, bare, hyphenated, braced or after "urn:uuid:", refuses each listed near miss, and
 * hyphenated returns the lowercase 36-character text. new_v4 is checked for its version and
 * variant bits, for no repeats across calls and concurrent threads, and for a forked child not
 * repeating the parent's next identifier.
 */
#include "launcher/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorla_presenter {
namespace {

// Every accepted form below must come back as this lowercase hyphenated text, so case, braces and
// the urn prefix are dropped on parse.
constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidParse, AcceptsTheFourStandardFormsInEitherCase) {
  const std::string forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410b1426F9247BB680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const auto& form : forms) {
    const auto uuid = Uuid::parse(form);
    ASSERT_TRUE(uuid.has_value()) << form;
    EXPECT_EQ(uuid->hyphenated(), kCanonical) << form;
  }
  // Version and variant bits are not examined.
  EXPECT_EQ(Uuid::parse("00000000-0000-0000-0000-000000000000"), Uuid());
  // All 32 digits at f parse too, and the output restores the 8-4-4-4-12 grouping.
  EXPECT_EQ(Uuid::parse("ffffffffffffffffffffffffffffffff")->hyphenated(), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

// Padding spaces, a sign, 0x, an uppercase urn prefix, braces around undashed digits and braces
// after the prefix are all refused, so parse does no trimming or lenient reading.
TEST(UuidParse, RefusesEverythingElse) {
  const std::string texts[] = {
      "",
      "abc",
      "67e5504410b1426f9247bb680e5fe0c",        // 31 digits
      "67e5504410b1426f9247bb680e5fe0c8a",      // 33 digits
      "67e5504410b1426f9247bb680e5fe0cg",       // not a hex digit
      "67e55044-10b1-426f-9247-bb680e5fe0c",    // one digit short
      "67e5504-410b1-426f-9247-bb680e5fe0c8",   // hyphen moved
      "67e55044-10b1-426f-9247_bb680e5fe0c8",   // another separator
      "67e55044-10b1-426f-9247-bb680e5fe0c8-",  // 37 characters
      "67e55044-10b1-426f-92-47bb680e5fe0c8",
      "67e5504410b1-426f-9247-bb680e5fe0c8-",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "+7e55044-10b1-426f-9247-bb680e5fe0c8",
      "0x67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const auto& text : texts) {
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
  }
}

TEST(UuidNewV4, MarksVersionAndVariantAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid uuid = Uuid::new_v4();
    // Byte 6's high nibble holds the version, 4; byte 8's top two bits hold the variant, binary
    // 10, which is 2.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
    const std::string text = uuid.hyphenated();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 is the first digit of the third group (digits 0 to 7, hyphen at 8, digits 9 to 12,
    // hyphen at 13), which is the same version nibble.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(Uuid::parse(text), uuid);
    seen.insert(text);
  }
  // The set keeps each text once, so 200 entries means none of the 200 calls repeated.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidNewV4, IsSafeFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  // The outer vector is sized before any thread starts, and each thread writes only its own
  // made[t], so no shared container grows while the threads run.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) {
        made[static_cast<std::size_t>(t)].push_back(Uuid::new_v4().hyphenated());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<std::string> all;
  for (const auto& list : made) {
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(UuidNewV4, ForkedChildDoesNotRepeatTheParentsIdentifiers) {
  (void)Uuid::new_v4();  // the parent now holds unused randomness
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // After fork the child holds a copy of the parent's memory, so any randomness the parent kept
  // for later is copied with it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string text = Uuid::new_v4().hyphenated();
    // The child reports through its exit status whether all 36 characters went into the pipe;
    // _exit skips the test framework's exit handling in the copy.
    const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  char buffer[36];
  std::size_t got = 0;
  // A pipe read may return fewer bytes than asked, so reading repeats until 36 arrive; with the
  // parent's write end closed, a 0 from read means the child's end is gone and the loop stops
  // short.
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fds[0], buffer + got, sizeof buffer - got);
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A short count means the child failed or wrote nothing, so only a full text is compared.
  ASSERT_EQ(got, sizeof buffer);
  EXPECT_NE(std::string(buffer, sizeof buffer), Uuid::new_v4().hyphenated());
}

}  // namespace
}  // namespace vorla_presenter
