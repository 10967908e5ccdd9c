/*
 * Measures resident memory through Linux's /proc: the constructor resets the kernel's peak and
 * then records the present size, which growth() later subtracts from a freshly read peak.
 */
#include "support/peak_memory.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace testing_support {
namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
std::uint64_t status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmRSS:   123 kB" stoull skips the blanks, stops before " kB" and the result is 125952.
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1)) * 1024;
  }
  throw std::runtime_error("no " + name + " in /proc/self/status");
}

}  // namespace

PeakMemory::PeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Closing flushes the buffered "5", so a refused write shows in the stream state tested next.
  clear.close();
  if (!clear) throw std::runtime_error("cannot reset the peak resident size");
  m_start = status_bytes("VmRSS");
}

std::uint64_t PeakMemory::peak() const { return status_bytes("VmHWM"); }

std::uint64_t PeakMemory::growth() const {
  std::uint64_t high = peak();
  // Both sizes are unsigned, so a peak below the start would wrap to a huge number; it counts as
  // 0.
  return high > m_start ? high - m_start : 0;
}

}  // namespace testing_support
