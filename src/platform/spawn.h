#pragma once

// Running another program and waiting for it, without a shell: the
// arguments reach it as they are.

#include <spawn.h>

#include <string>
#include <vector>

#include "util/result.h"

namespace platform {

//! Makes a child spawned with `attributes` start with every signal at its
//! default and none blocked, whatever this process has set up for itself.
void start_with_default_signals(posix_spawnattr_t& attributes);

struct Finished {
  //! The exit status, or minus the signal that ended it.
  int status = 0;
  //! Everything it wrote on standard error.
  std::string standard_error;
};

//! Runs `program` (looked up on PATH when it names no folder) with
//! `arguments`, its standard input and output on /dev/null, and waits for
//! its end. The error is the system's text when it cannot be started.
[[nodiscard]] util::Result<Finished> run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform
