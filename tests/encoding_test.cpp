/*
 * Checks how a file is judged binary and how its bytes become UTF-8 text. Each table row is
 * written to a temporary file, passed through the encoding functions and compared with the
 * expected verdict, text or error. Together the tables fix the zero-byte thresholds, which byte
 * order mark wins, and when bad bytes are replaced or refused.
 */
#include "encoding.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::TempDir;

// Overwrites bytes in place, so first_zero + zeros must not exceed size. zeros_in(20000, 5000,
// 8192) clears bytes 8192 to 13191 and leaves the first 8192 without a zero.
std::string zeros_in(std::size_t size, std::size_t zeros, std::size_t first_zero = 0) {
  std::string bytes(size, 'a');
  for (std::size_t i = 0; i < zeros; ++i) bytes[first_zero + i] = '\0';
  return bytes;
}

// Adds no byte order mark, so callers put one in front when they want it. "hi" becomes 68 00 69
// 00.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

struct BinaryCase {
  const char* name;
  std::string content;
  bool binary;
};

TEST(EncodingBinaryTest, CountsZeroBytesInTheFirstBlockOnly) {
  // The rows pin two conditions that must both hold: at least 5 zeros, and more than 0.5% of the
  // bytes looked at. 4 of 100 fails the first, 5 of 1000 is exactly 0.5% and fails the second, and
  // 41 of 8192 is just over the limit of 40.96. A UTF-16 mark overrides the count.
  const BinaryCase cases[] = {
      {"empty", "", false},
      {"100 bytes, 4 zeros", zeros_in(100, 4), false},
      {"100 bytes, 5 zeros", zeros_in(100, 5), true},
      {"1000 bytes, 5 zeros", zeros_in(1000, 5), false},
      {"1000 bytes, 6 zeros", zeros_in(1000, 6), true},
      {"8192 bytes, 40 zeros", zeros_in(8192, 40), false},
      {"8192 bytes, 41 zeros", zeros_in(8192, 41), true},
      {"zeros after the first 8192 bytes", zeros_in(20000, 5000, 8192), false},
      {"UTF-16LE with its mark", "\xFF\xFE" + utf16le("hello world"), false},
      {"UTF-16BE with its mark", std::string("\xFE\xFF\0h\0e\0l\0l\0o", 12), false},
      {"UTF-16LE without a mark", utf16le("hello"), true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto file = dir.write("sample", c.content);
    auto result = encoding::is_binary_file(file);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.binary) << c.name;
  }
}

TEST(EncodingBinaryTest, ReportsOpenAndReadFailures) {
  TempDir dir;
  EXPECT_EQ(encoding::is_binary_file(dir / "missing").error(),
            "Failed to open file: No such file or directory (os error 2)");
  // A directory can be opened for reading on Linux and fails at the read, so it reaches the second
  // message.
  EXPECT_EQ(encoding::is_binary_file(dir.path()).error(),
            "Failed to read file: Is a directory (os error 21)");
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

TEST(EncodingReadTextTest, DetectsTheEncoding) {
  using namespace std::string_literals;
  // The s suffix keeps NUL bytes that a plain literal would end at, and some literals are split so
  // that the next letter is not taken as another hex digit. The surrogate pair row holds the units
  // D83D DE00, which give U+1F600.
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"valid UTF-8 unchanged", "caf\xC3\xA9 \xF0\x9F\x98\x80\r\n", "caf\xC3\xA9 \xF0\x9F\x98\x80\r\n"},
      {"UTF-8 mark removed", "\xEF\xBB\xBFhi", "hi"},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", ""},
      {"EF BB alone is windows-1252", "\xEF\xBB", "\xC3\xAF\xC2\xBB"},
      {"Latin-1 e acute", "\xE9", "\xC3\xA9"},
      {"0x80 is the euro sign, 0x81 stays U+0081", "\x80\x81\x9F", "\xE2\x82\xAC\xC2\x81\xC5\xB8"},
      {"smart quotes", "\x93x\x94", "\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"UTF-16LE", "\xFF\xFE" + utf16le("hi"), "hi"},
      {"UTF-16BE", "\xFE\xFF\0h\0i"s, "hi"},
      {"UTF-16LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"UTF-16LE odd trailing byte", "\xFF\xFE" + utf16le("hi") + "x", "hi\xEF\xBF\xBD"},
      {"UTF-16LE lone lead surrogate", "\xFF\xFE\x00\xD8"s + utf16le("A"), "\xEF\xBF\xBD" "A"},
      {"UTF-16LE lone trail surrogate", "\xFF\xFE\x00\xDC"s + utf16le("A"), "\xEF\xBF\xBD" "A"},
      {"UTF-16LE lead surrogate then odd byte: one replacement", "\xFF\xFE\x00\xD8x"s,
       "\xEF\xBF\xBD"},
      {"UTF-16 NUL unit kept", "\xFF\xFE\0\0"s, "\0"s},
      {"second mark decides: BE then LE", "\xFE\xFF\xFF\xFE" + utf16le("h"), "h"},
      {"second mark decides: LE then UTF-8", "\xFF\xFE\xEF\xBB\xBF" "a\xFF", "a\xEF\xBF\xBD"},
      {"mark only", "\xFE\xFF", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto file = dir.write("sample", c.bytes);
    auto result = encoding::read_text_file(file);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.text) << c.name;
  }
}

TEST(EncodingReadTextTest, RejectsInvalidUtf8AfterTheMark) {
  // A UTF-8 mark at the start rules out the windows-1252 fallback, so bad bytes are an error. The
  // index counts from after the mark, the length covers the bytes that still formed a valid start:
  // in ab E0 A0 x the x breaks a sequence begun at 2, hence 2 bytes from index 2.
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xE0\xA0x", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xF0\x90\x80x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
  };
  TempDir dir;
  for (const auto& [after_mark, detail] : cases) {
    auto file = dir.write("sample", "\xEF\xBB\xBF" + after_mark);
    auto result = encoding::read_text_file(file);
    ASSERT_FALSE(result) << detail;
    EXPECT_EQ(result.error(), "Invalid UTF-8 after BOM: " + detail);
  }
}

TEST(EncodingReadTextTest, ReportsReadFailures) {
  TempDir dir;
  EXPECT_EQ(encoding::read_text_file(dir / "missing").error(),
            "Failed to read file: No such file or directory (os error 2)");
  EXPECT_EQ(encoding::read_text_file(dir.path()).error(),
            "Failed to read file: Is a directory (os error 21)");
}

}  // namespace
