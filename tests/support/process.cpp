/*
 * Starts children by posix_spawn or fork and holds each as a pid and, for a spawned one, the read
 * end of a pipe on its standard output. The object owns both: wait() gives up the pid once the
 * child is reaped, and the destructor kills and reaps a child nobody waited for, then closes the
 * pipe.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace testing_support {

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes as
  // standard output lacks the flag and survives.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is closed by now, as read_line() would otherwise never see the end of
  // the output.
  if (error != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return ChildProcess(pid, pipe_fds[0]);
}

ChildProcess ChildProcess::fork(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child leaves by _exit, so exit handlers and stdio buffers copied from the parent are not
  // run or flushed twice.
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return ChildProcess(pid, -1);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid), m_output(other.m_output) {
  // The source gives up both, so its destructor neither kills the child nor closes the pipe.
  other.m_pid = -1;
  other.m_output = -1;
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    wait();
  }
  if (m_output >= 0) ::close(m_output);
}

std::string ChildProcess::read_line() {
  std::string line;
  char c = 0;
  while (m_output >= 0) {
    ssize_t n = ::read(m_output, &c, 1);
    // A signal that interrupts the read is no end of output, so the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

void ChildProcess::kill(int signal) {
  if (m_pid > 0) ::kill(m_pid, signal);
}

int ChildProcess::wait() {
  if (m_pid <= 0) return -1;
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A reaped pid may be reused by the system; forgetting it keeps kill() and the destructor from
  // hitting another process.
  m_pid = -1;
  // A child ended by SIGKILL gives -9, one that exits with 3 gives 3.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string peer_program() { return TUVEK_PEER_PATH; }

int run_peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{peer_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess::spawn(argv).wait();
}

}  // namespace testing_support
