/*
 * Gives tests files and surroundings they can change without leaving traces. TempDir makes a
 * uniquely named folder and deletes it on destruction, and ScopedEnv puts an environment variable
 * back as it was. snapshot_tree() turns a folder into a map, so that two states of it can be
 * compared with ==.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tuvek-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and `pattern` then holds the
  // real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
  return write_file(m_path / relative, content);
}

std::filesystem::path TempDir::write_file(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

std::string TempDir::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  // A missing file leaves the stream without data, so the buffer stays empty and no error is
  // raised.
  buffer << in.rdbuf();
  return buffer.str();
}

void set_modification_time(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  // Splits the nanoseconds for both times: 1'500'000'000 becomes 1 second and 500'000'000
  // nanoseconds.
  times[0].tv_sec = times[1].tv_sec = since_epoch / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = since_epoch % 1'000'000'000;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : m_name(std::move(name)) {
  // The value is copied before setenv, which may invalidate the pointer from getenv. A variable
  // that was not set leaves m_previous empty.
  if (const char* previous = std::getenv(m_name.c_str())) m_previous = previous;
  setenv(m_name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // A variable set to an empty text is restored as such; one that was not set is removed again.
  if (m_previous) {
    setenv(m_name.c_str(), m_previous->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

ScopedHome::ScopedHome(const std::filesystem::path& home) : m_home("HOME", home.string()) {}

std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string key = it->path().lexically_relative(folder).string();
    // Links are tested first because is_directory() follows them: a link to a folder would
    // otherwise be recorded as "<dir>".
    if (it->is_symlink()) {
      tree[key] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[key] = "<dir>";
    } else {
      tree[key] = TempDir::read(it->path());
    }
  }
  return tree;
}

}  // namespace testing_support
