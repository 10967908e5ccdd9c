#pragma once

// Program entry: builds the desktop application (one window showing the
// embedded front end, the command surface behind it) and runs it.

namespace shell {

//! Runs the application and returns the process's exit status: 0 when the
//! window was closed, the code the page asked for on exit, 101 when start-up
//! failed. A second launch hands over to the running instance and returns 0.
//! Restarting replaces the process and does not return.
int run(int argc, char** argv);

}  // namespace shell
