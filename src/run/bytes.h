#pragma once

// The one type of the command surface that command bodies name: a reply of
// raw bytes. It has a header of its own so that the bodies, a floor below
// the surface, need nothing else of it.

#include <cstdint>
#include <vector>

namespace run {

//! A reply body of raw bytes, handed to the page as a byte buffer.
struct Bytes {
  std::vector<std::uint8_t> data;
};

}  // namespace run
