#pragma once

// The peak resident memory of this process over a stretch of a test, for
// the tests that hold work on hostile input to a memory bound.
//
// Writing "5" to /proc/self/clear_refs resets the peak (VmHWM) to the
// resident size of the moment, so what is measured is what the stretch
// added to the process as it stood, whatever ran before in the same
// process. Under AddressSanitizer that includes its shadow memory and the
// freed blocks it holds back, so a bound that holds there holds without it.

#include <cstdint>

namespace testing_support {

class PeakMemory {
 public:
  //! Starts the stretch: resets the peak to the present resident size.
  PeakMemory();
  //! The peak resident size since the start, in bytes.
  std::uint64_t peak() const;
  //! The peak less the resident size at the start, in bytes.
  std::uint64_t growth() const;

 private:
  std::uint64_t m_start = 0;
};

}  // namespace testing_support
