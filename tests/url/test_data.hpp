#pragma once
// Loading the web-platform-tests URL data for the URL tests.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace vorla_presenter::url::test_data {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline unsigned hex4(const std::string& s, std::size_t i) {
  unsigned v = 0;
  for (std::size_t k = i; k < i + 4 && k < s.size(); ++k) {
    const char c = s[k];
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The data holds lone UTF-16 surrogates, which a browser turns into U+FFFD before the parser
// sees them (the URL constructor takes a USVString). JSON readers refuse them, so the escapes are
// rewritten to \uFFFD first, which is the same conversion.
inline std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] == 'u' && i + 6 <= text.size()) {
      const unsigned v = hex4(text, i + 2);
      if (v >= 0xD800 && v <= 0xDBFF) {
        if (i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
          const unsigned w = hex4(text, i + 8);
          if (w >= 0xDC00 && w <= 0xDFFF) {
            out.append(text, i, 12);
            i += 12;
            continue;
          }
        }
        out.append("\\uFFFD");
        i += 6;
        continue;
      }
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out.append("\\uFFFD");
        i += 6;
        continue;
      }
    }
    out.append(text, i, 2);  // any other escape, kept whole so "\\u" is not misread
    i += 2;
  }
  return out;
}

// Reads tests/url/data/<name>; fails the test when it is missing.
inline nlohmann::json load_test_data(const char* name) {
  const std::string path = std::string(VP_SOURCE_DIR) + "/tests/url/data/" + name;
  const std::string text = read_text(path);
  if (text.empty()) {
    ADD_FAILURE() << "cannot read " << path;
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(replace_lone_surrogates(text));
}

}  // namespace vorla_presenter::url::test_data
