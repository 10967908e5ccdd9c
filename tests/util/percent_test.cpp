/*
 * Runs one table of encoded strings through the strict and the lossy decoder and compares each
 * result with its own expected value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/percent.h"

namespace {

using util::PercentDecoding;

// The two modes differ only in what becomes of bytes that are not UTF-8.
TEST(PercentDecoding, StrictRefusesBrokenUtf8WhereLossyReplacesIt) {
  struct Case {
    std::string encoded;
    std::optional<std::string> strict;
    std::string lossy;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  // A % without two hex digits after it stays as written, and + does not become a space. The
  // cut-off sequence %E2%82 yields one replacement, while the surrogate %ED%A0%80 yields three,
  // one per byte.
  const std::vector<Case> cases = {
      {"/a%20b", "/a b", "/a b"},
      {"%e2%82%ac", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%zz%4", "%zz%4", "%zz%4"},
      {"%", "%", "%"},
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"%41", "A", "A"},
      {"+", "+", "+"},
      {"%2e%2E/%2F", "..//", "..//"},
      {"%FF", std::nullopt, replacement},
      {"%E2%82x", std::nullopt, replacement + "x"},
      {"%ED%A0%80", std::nullopt, replacement + replacement + replacement},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::percent_decode(c.encoded, PercentDecoding::Strict), c.strict) << c.encoded;
    EXPECT_EQ(util::percent_decode_lossy(c.encoded), c.lossy) << c.encoded;
  }
}

}  // namespace
