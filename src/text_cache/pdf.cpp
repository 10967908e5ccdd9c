#include "text_cache/pdf.h"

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
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.h"
#include "util/os_error.h"
#include "util/utf8.h"

extern char** environ;

namespace fs = std::filesystem;

namespace text_cache::pdf {
namespace {

// The helper limits its own memory and CPU time; these guard the
// application against a helper that still misbehaves: output beyond any
// real document's text, or a run that never ends (a CPU limit does not
// stop a process that sleeps or waits).
constexpr std::size_t k_output_limit = std::size_t{1} << 30;
constexpr std::chrono::milliseconds k_wall_limit{300'000};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

std::chrono::milliseconds wall_limit() {
  if (const char* text = std::getenv("TUVEK_TEST_PDF_TIMEOUT_MS")) {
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
std::expected<int, int> memory_file(std::string_view bytes) {
  int fd = ::memfd_create("tuvek-pdf", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  if (!write_all(fd, bytes) || ::lseek(fd, 0, SEEK_SET) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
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

// Waits for the child until the deadline, then kills it. True only for a
// child that exited with status 0.
bool reap(pid_t child, std::chrono::steady_clock::time_point deadline) {
  Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    await_exit(process.get(), std::min(left, std::chrono::milliseconds(60'000)));
  }
}

// A helper that cannot be started says nothing about the document: that is
// an error, so that no document is cached as empty for it.
std::unexpected<std::string> cannot_start(int error) {
  return util::fail("Failed to read PDF: cannot start " + helper_path().filename().string() + ": " +
                    util::os_error_text(error));
}

// Runs the helper on the document: its standard output when it ended well
// within the limits, none when it did not (the document's failure).
util::Result<std::optional<std::string>> run_helper(std::string_view bytes, bool count_only) {
  auto input_fd = memory_file(bytes);
  if (!input_fd) return cannot_start(input_fd.error());
  Descriptor input(*input_fd);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return cannot_start(errno);
  Descriptor output(pipe_fds[0]);
  Descriptor output_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  platform::start_with_default_signals(attributes);

  std::string program = helper_path().native();
  std::vector<char*> argv{program.data()};
  std::string count_flag = "--count";
  if (count_only) argv.push_back(count_flag.data());
  argv.push_back(nullptr);
  // The helper starts at the priority of the thread that runs it: the
  // whole-project document scans run at background priority, so their
  // helpers do too, while a document the user opens is read at once.
  pid_t child = 0;
  int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  output_end.reset();
  input.reset();
  if (spawned != 0) return cannot_start(spawned);

  auto deadline = std::chrono::steady_clock::now() + wall_limit();
  std::string out;
  bool within_limits = true;
  char buffer[1 << 16];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      within_limits = false;
      break;
    }
    struct pollfd ready{output.get(), POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (polled < 0 && errno != EINTR) {
      within_limits = false;
      break;
    }
    if (polled <= 0) continue;
    ssize_t n = ::read(output.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      within_limits = false;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > k_output_limit) {
      within_limits = false;
      break;
    }
  }
  if (!within_limits) deadline = std::chrono::steady_clock::now();  // kill it now
  output.reset();
  bool succeeded = reap(child, deadline);
  if (!within_limits || !succeeded) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

// Reads "<digits>\n" at `at`, moving past it.
std::optional<std::size_t> read_number(std::string_view out, std::size_t& at) {
  auto newline = out.find('\n', at);
  if (newline == std::string_view::npos || newline == at) return std::nullopt;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(out.data() + at, out.data() + newline, value);
  if (error != std::errc() || end != out.data() + newline) return std::nullopt;
  at = newline + 1;
  return value;
}

std::optional<std::uint32_t> page_count(std::string_view out, std::size_t& at) {
  auto pages = read_number(out, at);
  if (!pages || *pages > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*pages);
}

// The joined text of a full run's output, or none when the output is not
// exactly what the helper writes.
std::optional<PdfText> parse_pages(std::string_view out) {
  std::size_t at = 0;
  auto pages = page_count(out, at);
  if (!pages) return std::nullopt;
  PdfText result;
  result.pages = *pages;
  for (std::uint32_t page = 0; page < *pages; ++page) {
    auto length = read_number(out, at);
    if (!length || *length > out.size() - at) return std::nullopt;
    if (page > 0) result.text.push_back('\f');
    result.text.append(out.substr(at, *length));
    at += *length;
  }
  if (at != out.size() || util::validate_utf8(result.text)) return std::nullopt;
  return result;
}

}  // namespace

fs::path helper_path() {
  if (const char* test_helper = std::getenv("TUVEK_TEST_PDF_HELPER"); test_helper && *test_helper) {
    return test_helper;
  }
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path beside = self.parent_path() / "tuvek-pdf-text";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
#ifdef TUVEK_PDF_HELPER_BUILD_PATH
  return TUVEK_PDF_HELPER_BUILD_PATH;
#else
  return "tuvek-pdf-text";
#endif
}

util::Result<PdfText> extract(std::string_view bytes) {
  if (auto out = TRY(run_helper(bytes, false))) {
    if (auto text = parse_pages(*out)) return std::move(*text);
  }
  // The text is lost, but a parser that can still count the pages gives
  // the viewer and the search a true page count.
  PdfText failed;
  if (auto out = TRY(run_helper(bytes, true))) {
    std::size_t at = 0;
    auto pages = page_count(*out, at);
    if (pages && at == out->size()) failed.pages = *pages;
  }
  return failed;
}

}  // namespace text_cache::pdf
