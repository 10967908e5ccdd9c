#include "text_cache/helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <thread>
#include <vector>

#include "platform/spawn.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

extern char** environ;

namespace fs = std::filesystem;

namespace text_cache::helper {
namespace {

// The helper limits its own memory and CPU time; these guard the
// application against a helper that still misbehaves: output beyond what
// any text within MAX_TEXT needs (a PDF's framing adds a line per page), or
// a run that never ends (a CPU limit does not stop a process that sleeps or
// waits).
constexpr std::size_t k_output_limit = MAX_TEXT + (std::size_t{16} << 20);
constexpr std::chrono::milliseconds k_wall_limit{300'000};

std::chrono::milliseconds wall_limit() {
  if (const char* text = std::getenv("TUVEK_TEST_TEXT_TIMEOUT_MS")) {
    long long value = 0;
    auto [end, error] = std::from_chars(text, text + std::char_traits<char>::length(text), value);
    if (error == std::errc() && *end == '\0' && value > 0) return std::chrono::milliseconds(value);
  }
  return k_wall_limit;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The document as the child's standard input: a file in memory rather
// than a pipe, so nothing here blocks on the child or dies of SIGPIPE when
// the child stops reading.
std::expected<util::UniqueFd, int> memory_file(std::string_view bytes) {
  util::UniqueFd fd(::memfd_create("tuvek-document", MFD_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  if (!write_all(fd.get(), bytes) || ::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(errno);
  return fd;
}

// Blocks until the child may have ended or `wait` has passed: on its
// process descriptor where the kernel has them, else a short sleep.
void await_exit(int process_fd, std::chrono::milliseconds wait) {
  if (process_fd >= 0) {
    struct pollfd ended{process_fd, POLLIN, 0};
    ::poll(&ended, 1, static_cast<int>(wait.count()));
  } else {
    std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(1)));
  }
}

// Waits for the child until the deadline, then kills it. The exit status
// of a child that exited, none for one that was killed or died of a signal.
std::optional<int> reap(pid_t child, std::chrono::steady_clock::time_point deadline) {
  util::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (done < 0 && errno != EINTR) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    await_exit(process.get(), std::min(left, std::chrono::milliseconds(60'000)));
  }
}

std::unexpected<std::string> cannot_start(int error) {
  return util::fail("cannot start " + helper_path().filename().string() + ": " + util::os_error_text(error));
}

enum class Reading { finished, too_much, broken };

// Reads the child's output until it closes it, the deadline passes or the
// output passes the limit.
Reading read_output(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buffer[1 << 16];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Reading::broken;
    struct pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (polled < 0 && errno != EINTR) return Reading::broken;
    if (polled <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return Reading::finished;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Reading::broken;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > k_output_limit) return Reading::too_much;
  }
}

}  // namespace

util::Result<Run> run(std::string_view job, std::string_view input) {
  auto document = memory_file(input);
  if (!document) return cannot_start(document.error());
  return run(job, document->get());
}

util::Result<Run> run(std::string_view job, int document) {
  // The child shares the descriptor's position: it starts where this side
  // puts it, and this side does not read the descriptor meanwhile.
  if (::lseek(document, 0, SEEK_SET) != 0) return cannot_start(errno);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return cannot_start(errno);
  util::UniqueFd output(pipe_fds[0]);
  util::UniqueFd output_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, document, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  platform::start_with_default_signals(attributes);

  std::string program = helper_path().native();
  std::string job_text(job);
  std::vector<char*> argv{program.data(), job_text.data(), nullptr};
  pid_t child = 0;
  // The helper starts at the priority of the thread that runs it: the
  // whole-project document scans run at background priority, so their
  // helpers do too, while a document the user opens is read at once.
  int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  output_end.reset();
  if (spawned != 0) return cannot_start(spawned);

  auto deadline = std::chrono::steady_clock::now() + wall_limit();
  Run result;
  Reading reading = read_output(output.get(), deadline, result.output);
  if (reading != Reading::finished) deadline = std::chrono::steady_clock::now();  // kill it now
  output.reset();
  std::optional<int> status = reap(child, deadline);
  if (reading == Reading::too_much || status == EXIT_TOO_LARGE) {
    result.ending = Ending::too_large;
  } else if (reading == Reading::finished && status == EXIT_DONE) {
    result.ending = Ending::done;
  } else if (reading == Reading::finished && status == EXIT_UNREADABLE) {
    result.ending = Ending::unreadable;
  } else {
    result.ending = Ending::failed;
  }
  if (result.ending != Ending::done && result.ending != Ending::unreadable) result.output.clear();
  return result;
}

fs::path helper_path() {
  if (const char* test_helper = std::getenv("TUVEK_TEST_TEXT_HELPER"); test_helper && *test_helper) {
    return test_helper;
  }
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path beside = self.parent_path() / "tuvek-doc-text";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
#ifdef TUVEK_TEXT_HELPER_BUILD_PATH
  return TUVEK_TEXT_HELPER_BUILD_PATH;
#else
  return "tuvek-doc-text";
#endif
}

}  // namespace text_cache::helper
