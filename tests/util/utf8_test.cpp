// The one definition of valid UTF-8 that the core shares.

#include "util/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8LossyTest, ReplacesEachMaximalInvalidSubsequence) {
  // "\xE2\x82" is one truncated sequence (one U+FFFD); "\x80" and "\xFF"
  // are one each.
  EXPECT_EQ(util::decode_utf8_lossy("a\xE2\x82" "b\x80\xFF" "c\xE2"),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  EXPECT_EQ(util::decode_utf8_lossy("plain \xC3\xA9"), "plain \xC3\xA9");
}

}  // namespace
