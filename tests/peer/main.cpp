// tuvek-peer: plays the MCP server program in tests. It works on the shared
// files the way that program does: it takes a file's lock directory
// (FILE.lock) by creating it, replaces the file by a temporary file and a
// rename while holding the lock, and releases the lock by removing the
// directory. It deliberately shares no code with the core, so a test with it
// checks the protocol, not the core against itself.
//
//   tuvek-peer hold FILE SECONDS           take FILE's lock, print "locked", hold it, release it
//   tuvek-peer stale-lock FILE AGE         leave a lock directory whose time lies AGE seconds back
//   tuvek-peer write FILE TEXT [SECONDS]   take the lock, print "locked", wait SECONDS,
//                                          replace FILE with TEXT, release the lock
//   tuvek-peer add FILE KEY JSON [SECONDS] take the lock, print "locked", wait SECONDS, read
//                                          FILE's object (a missing file counts as {}), set
//                                          KEY to JSON (inside "proposals", created when
//                                          absent, for a proposals file), replace FILE,
//                                          release the lock
//   tuvek-peer parse FILE COUNT            read FILE and parse it as JSON COUNT times, as a
//                                          reader that takes no lock; fails on the first read
//                                          that is not a whole JSON document
//
// SECONDS and AGE may have fractions. Exit status 0 on success, 1 on failure
// (with a line on standard error), 2 on bad usage.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr auto lock_wait_limit = std::chrono::seconds(30);
constexpr auto lock_poll = std::chrono::milliseconds(20);

int failure(const std::string& what) {
  std::fprintf(stderr, "tuvek-peer: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

bool parse_seconds(const char* text, double& seconds) {
  char* end = nullptr;
  seconds = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(seconds) && seconds >= 0;
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string lock_of(const std::string& file) { return file + ".lock"; }

// Waits until the lock directory can be created; false after the wait limit.
bool take_lock(const std::string& file) {
  auto deadline = std::chrono::steady_clock::now() + lock_wait_limit;
  while (::mkdir(lock_of(file).c_str(), 0777) != 0) {
    if (errno != EEXIST || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(lock_poll);
  }
  return true;
}

bool release_lock(const std::string& file) { return ::rmdir(lock_of(file).c_str()) == 0; }

bool replace_file(const std::string& file, std::string_view text) {
  std::string temp = file + ".tmp." + std::to_string(::getpid()) + ".0";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temp.c_str(), file.c_str()) == 0;
}

int hold(int argc, char** argv) {
  double seconds = 0;
  if (argc != 2 || !parse_seconds(argv[1], seconds)) return 2;
  std::string file = argv[0];
  if (!take_lock(file)) return failure("cannot take " + lock_of(file));
  say("locked");
  sleep_seconds(seconds);
  if (!release_lock(file)) return failure("cannot release " + lock_of(file));
  return 0;
}

int stale_lock(int argc, char** argv) {
  double age = 0;
  if (argc != 2 || !parse_seconds(argv[1], age)) return 2;
  std::string lock = lock_of(argv[0]);
  if (::mkdir(lock.c_str(), 0777) != 0 && errno != EEXIST) return failure("cannot create " + lock);
  auto when = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::duration<double>(age));
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = since_epoch / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = since_epoch % 1'000'000'000;
  if (::utimensat(AT_FDCWD, lock.c_str(), times, 0) != 0) return failure("cannot age " + lock);
  return 0;
}

int write_file(int argc, char** argv) {
  double seconds = 0;
  if ((argc != 2 && argc != 3) || (argc == 3 && !parse_seconds(argv[2], seconds))) return 2;
  std::string file = argv[0];
  if (!take_lock(file)) return failure("cannot take " + lock_of(file));
  say("locked");
  sleep_seconds(seconds);
  bool written = replace_file(file, argv[1]);
  int saved_errno = errno;
  if (!release_lock(file)) return failure("cannot release " + lock_of(file));
  errno = saved_errno;
  return written ? 0 : failure("cannot write " + file);
}

// The shared files as the other program sees them: objects whose member
// order is kept.
using Json = nlohmann::ordered_json;

bool read_object(const std::string& file, Json& object) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno != ENOENT) return false;
    object = Json::object();
    return true;
  }
  std::stringstream text;
  text << in.rdbuf();
  object = Json::parse(text.str(), nullptr, false);
  return object.is_object();
}

int add(int argc, char** argv) {
  double seconds = 0;
  if ((argc != 3 && argc != 4) || (argc == 4 && !parse_seconds(argv[3], seconds))) return 2;
  std::string file = argv[0];
  Json value = Json::parse(argv[2], nullptr, false);
  if (value.is_discarded()) return 2;
  if (!take_lock(file)) return failure("cannot take " + lock_of(file));
  say("locked");
  sleep_seconds(seconds);
  Json object;
  bool written = read_object(file, object);
  if (written) {
    bool proposals_file = file.size() >= 21 && file.compare(file.size() - 21, 21, ".tuvek_proposals.json") == 0;
    Json& table = proposals_file ? object["proposals"] : object;
    if (table.is_null()) table = Json::object();
    written = table.is_object();
    if (written) {
      table[argv[1]] = value;
      written = replace_file(file, object.dump(2, ' ', false, Json::error_handler_t::replace));
    }
  }
  int saved_errno = errno;
  if (!release_lock(file)) return failure("cannot release " + lock_of(file));
  errno = saved_errno;
  return written ? 0 : failure("cannot update " + file);
}

int parse(int argc, char** argv) {
  char* end = nullptr;
  long count = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (argc != 2 || end == argv[1] || *end != '\0' || count < 0) return 2;
  for (long i = 0; i < count; ++i) {
    std::ifstream in(argv[0], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || Json::parse(text.str(), nullptr, false).is_discarded()) {
      std::fprintf(stderr, "tuvek-peer: read %ld of %s is not whole: %s\n", i + 1, argv[0], text.str().c_str());
      return 1;
    }
  }
  return 0;
}

struct Command {
  std::string_view name;
  int (*run)(int argc, char** argv);
};

constexpr Command commands[] = {{"hold", hold}, {"stale-lock", stale_lock}, {"write", write_file}, {"add", add}, {"parse", parse}};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const auto& command : commands) {
      if (command.name != argv[1]) continue;
      int status = command.run(argc - 2, argv + 2);
      if (status == 2) std::fprintf(stderr, "tuvek-peer: bad arguments for %s\n", argv[1]);
      return status;
    }
  }
  std::fprintf(stderr, "usage: tuvek-peer hold|stale-lock|write|add|parse FILE ...\n");
  return 2;
}
