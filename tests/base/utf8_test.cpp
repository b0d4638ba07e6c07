#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vorla_presenter::base {
namespace {

struct SequenceCase {
  std::string_view name;
  std::string text;
  std::size_t length;
  bool well_formed;
};

// Lengths of ill-formed sequences are their maximal subparts: what a decoder replaces by one U+FFFD
// (the URL parser's percent-encoding and lossy reading depend on it).
const SequenceCase kSequences[] = {
    {"ascii", "a", 1, true},
    {"two bytes", "\xC3\xA9", 2, true},
    {"three bytes", "\xE2\x82\xAC", 3, true},
    {"four bytes", "\xF0\x9F\x98\x80", 4, true},
    {"highest code point", "\xF4\x8F\xBF\xBF", 4, true},
    {"overlong two-byte lead", "\xC0\x80", 1, false},
    {"overlong three bytes", "\xE0\x80\x80", 1, false},
    {"overlong four bytes", "\xF0\x80\x80\x80", 1, false},
    {"surrogate", "\xED\xA0\x80", 1, false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 1, false},
    {"lead beyond F4", "\xF5\x80", 1, false},
    {"lone continuation", "\x80", 1, false},
    {"cut three bytes", "\xE2\x82", 2, false},
    {"cut four bytes then ascii", "\xF0\x9F\x98" "a", 3, false},
};

TEST(Utf8, SequenceLengthAndForm) {
  for (const auto& c : kSequences) {
    SCOPED_TRACE(std::string(c.name));
    const auto sequence = utf8_sequence(c.text, 0);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.well_formed, c.well_formed);
    EXPECT_EQ(is_valid_utf8(c.text), c.well_formed && c.length == c.text.size());
  }
}

TEST(Utf8, ValidTextIsWellFormedThroughout) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("Folie \xE2\x80\x93 \xF0\x9F\x8E\xA4 fertig"));
  EXPECT_FALSE(is_valid_utf8("Folie \xE2\x80 fertig"));  // a cut sequence in the middle
  EXPECT_FALSE(is_valid_utf8("ende\xC3"));              // cut at the very end
}

}  // namespace
}  // namespace vorla_presenter::base
