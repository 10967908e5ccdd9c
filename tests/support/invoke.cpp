/*
 * Drives the tuvek-invoke program over standard input and output, with one JSON object per line.
 * run_invoke writes its calls to a file, drains the child's output until it ends, and only then
 * reaps the child and sorts the lines into replies and events. InvokeSession keeps one child alive
 * instead, sending a call and reading lines until the matching id comes back. Both start the child
 * through spawn_invoke and match replies to calls by id.
 */
#include "support/invoke.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "json/codec.h"
#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {
namespace {

// Inherited entries named in the changes are dropped first, then changes with a value are
// appended, so no changed name appears twice. With HOME=/a inherited, a change to /b leaves only
// HOME=/b, and a change without a value leaves no HOME.
std::vector<std::string> merged_environment(const Environment& changes) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (changes.contains(std::string(text.substr(0, text.find('='))))) continue;
    merged.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) merged.push_back(name + "=" + *value);
  }
  return merged;
}

// The result points into the given strings and ends with the null that exec expects. The strings
// must stay alive and unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// An "err" that is not a string gives just "err:", and a line with neither key counts as no reply.
std::string reply_text(const json::Value& line) {
  if (const json::Value* ok = line.find("ok")) return "ok:" + json::to_compact_text(*ok);
  if (const json::Value* err = line.find("err")) return "err:" + (err->is_string() ? err->as_string() : "");
  return "no reply";
}

// Starts tuvek-invoke (behind `wrapper`) with `actions` and `environment`;
// its process id. The actions are destroyed.
pid_t spawn_invoke(posix_spawn_file_actions_t& actions, const Environment& environment,
                   const std::vector<std::string>& wrapper) {
  std::vector<std::string> argv = wrapper;
  argv.push_back(invoke_program().string());
  std::vector<std::string> env = merged_environment(environment);
  auto argv_pointers = pointers(argv);
  auto env_pointers = pointers(env);
  // The child meets a file-size limit as a program the desktop starts
  // does, whatever a test of this process left ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  // An ignored signal stays ignored across exec, so it has to be reset explicitly.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The error comes back as the return value, not in errno. The p variant searches PATH, which
  // lets a wrapper be given by bare name.
  int error = posix_spawnp(&pid, argv_pointers[0], &actions, &attributes, argv_pointers.data(), env_pointers.data());
  posix_spawnattr_destroy(&attributes);
  // Done before the error check, so callers have nothing to destroy whether this returns or
  // throws.
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  return pid;
}

}  // namespace

std::filesystem::path invoke_program() { return TUVEK_INVOKE_PATH; }

InvokeRun run_invoke(const std::vector<InvokeCall>& calls, const Environment& environment,
                     const std::vector<std::string>& wrapper) {
  TempDir scratch;
  std::string input;
  // The id is the call's index, which later serves as the reply's place in run.replies.
  for (std::size_t id = 0; id < calls.size(); ++id) {
    json::Object line{{"cmd", json::Value(calls[id].cmd)}, {"args", json::Value(calls[id].args)},
                      {"id", json::Value(static_cast<std::uint64_t>(id))}};
    input += json::to_compact_text(json::Value(std::move(line))) + "\n";
  }
  // With input and standard error in files, only one pipe needs attention; the parent cannot block
  // on writing calls while the child blocks on writing replies.
  auto input_file = scratch.write("input.jsonl", input);
  auto error_file = scratch / "stderr.txt";

  int output[2];
  // Close-on-exec keeps the original descriptors out of the child, while the copy dup2 makes on
  // standard output stays open.
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  try {
    pid = spawn_invoke(actions, environment, wrapper);
  } catch (...) {
    ::close(output[0]);
    ::close(output[1]);
    throw;
  }
  ::close(output[1]);

  std::string text;
  char buffer[1 << 16];
  // The parent's write end is closed by now, so read returns 0 once no process holds the pipe open
  // for writing. Draining it before wait4 matters: a child stuck on a full pipe would never exit.
  for (;;) {
    ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(output[0]);
  int status = 0;
  struct rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }

  InvokeRun run;
  // Linux reports ru_maxrss in KiB, so 2048 becomes 2097152 bytes.
  run.peak_memory = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  // Calls the child never answers keep this text.
  run.replies.assign(calls.size(), "no reply");
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline, as from a child that died, is still tried.
    if (end == std::string::npos) end = text.size();
    auto line = json::parse(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (!line) continue;
    if (const json::Value* event = line->find("event"); event && event->is_string()) {
      const json::Value* payload = line->find("payload");
      run.events.emplace_back(event->as_string(), payload ? json::to_compact_text(*payload) : "null");
      continue;
    }
    const json::Value* id = line->find("id");
    // The range check keeps an unexpected id from writing outside replies; the order in which
    // replies arrive does not matter.
    if (id && id->kind() == json::Value::Kind::PosInt && id->as_u64() < calls.size()) {
      run.replies[id->as_u64()] = reply_text(*line);
    }
  }
  run.errors = TempDir::read(error_file);
  return run;
}

InvokeSession::InvokeSession(const Environment& environment) {
  // Its input is a socket, so that a call to a child that died fails
  // instead of raising SIGPIPE in the test.
  int input[2];
  int output[2];
  // Close-on-exec matters for input[1] above all: a child that inherited this end would never see
  // its input close.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) throw std::runtime_error("socketpair failed");
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t pid = 0;
  try {
    pid = spawn_invoke(actions, environment, {});
  } catch (...) {
    // No child has taken these descriptors over, so all four are closed before the exception goes
    // on.
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
    throw;
  }
  ::close(input[0]);
  ::close(output[1]);
  m_input = input[1];
  m_child.emplace(ChildProcess::adopt(pid, output[0]));
}

// The body runs before m_child is destroyed, so the child's input closes first. After finish()
// m_input is -1 and nothing is closed twice.
InvokeSession::~InvokeSession() {
  if (m_input >= 0) ::close(m_input);
}

std::string InvokeSession::call(const InvokeCall& call) {
  const std::uint64_t id = m_next_id++;
  json::Object request{{"cmd", json::Value(call.cmd)}, {"args", json::Value(call.args)}, {"id", json::Value(id)}};
  const std::string line = json::to_compact_text(json::Value(std::move(request))) + "\n";
  // A stream socket may accept only part of the line, so sending goes on from where it stopped.
  for (std::size_t written = 0; written < line.size();) {
    ssize_t n = m_input < 0 ? -1 : ::send(m_input, line.data() + written, line.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "no reply";
    written += static_cast<std::size_t>(n);
  }
  // Events come on lines of their own, without an id.
  for (std::string text; !(text = m_child->read_line()).empty();) {
    // Unparsable lines and other ids are skipped. An empty result from read_line ends the loop,
    // and the call has no reply.
    auto reply = json::parse(text);
    const json::Value* answered = reply ? reply->find("id") : nullptr;
    if (answered && answered->kind() == json::Value::Kind::PosInt && answered->as_u64() == id) return reply_text(*reply);
  }
  return "no reply";
}

int InvokeSession::finish() {
  if (m_input >= 0) ::close(m_input);
  m_input = -1;
  return m_child->wait();
}

}  // namespace testing_support
