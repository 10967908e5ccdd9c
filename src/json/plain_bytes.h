#pragma once

// The test that lets the reader and the writer pass over long runs of plain
// text eight bytes at a time: texts held in JSON strings (whole documents in
// checkpoints and proposals) are mostly such runs.

#include <cstdint>
#include <cstring>

namespace json::detail {

//! Whether none of the eight bytes at `bytes` is a control character, a
//! quote, a backslash or a byte above ASCII: nothing a JSON string must
//! escape, and nothing whose UTF-8 needs checking. Each test sets the high
//! bit of the bytes it catches.
inline bool is_plain_word(const unsigned char* bytes) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  auto zero_byte = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  std::uint64_t special = word & HIGHS;             // above ASCII
  special |= (word - ONES * 0x20) & ~word & HIGHS;  // below 0x20
  special |= zero_byte(word ^ (ONES * '"'));
  special |= zero_byte(word ^ (ONES * '\\'));
  return special == 0;
}

}  // namespace json::detail
