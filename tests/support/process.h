#pragma once

// Child processes for tests: the peer emulator, or a forked copy of the test
// that runs one function until it is killed.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  //! Runs the program `argv[0]`; its standard output is read with read_line().
  static ChildProcess spawn(const std::vector<std::string>& argv);
  //! Runs `body` in a forked child, which then exits with status 0. Only for
  //! a single-threaded test process.
  static ChildProcess fork(const std::function<void()>& body);
  //! A child started elsewhere, whose standard output comes on `output_fd`
  //! (-1: not captured), which it takes over.
  static ChildProcess adopt(pid_t pid, int output_fd) { return ChildProcess(pid, output_fd); }

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child still running

  //! Next line of the child's standard output without its line break; empty at its end.
  std::string read_line();
  void kill(int signal);
  //! Waits for the end: the exit status, or minus the signal that ended it.
  int wait();

 private:
  ChildProcess(pid_t pid, int output_fd) : m_pid(pid), m_output(output_fd) {}

  pid_t m_pid;
  int m_output;  // -1 when the output is not captured
};

//! The path of the peer emulator program.
std::string peer_program();

//! Runs the peer emulator with `args` to its end; its exit status.
int run_peer(const std::vector<std::string>& args);

}  // namespace testing_support
