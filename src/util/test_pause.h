#pragma once

// A test hook: a pause at a point where a test wants to stop the process or
// meet its work half done, set by an environment variable that holds the
// milliseconds. Without the variable it costs one lookup and does nothing.

namespace util {

//! Sleeps for the milliseconds the environment variable `variable` gives;
//! nothing when it is unset, empty or not above zero.
void test_pause(const char* variable);

}  // namespace util
