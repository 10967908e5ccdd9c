/*
 * Blocks only the calling thread; strtol turns text without a leading number into 0, so no pause.
 */
#include "util/test_pause.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace util {

void test_pause(const char* variable) {
  const char* text = std::getenv(variable);
  const long pause_ms = text ? std::strtol(text, nullptr, 10) : 0L;
  if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
}

}  // namespace util
