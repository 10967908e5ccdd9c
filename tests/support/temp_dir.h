#pragma once

// Temporary folders for tests: each test gets its own, removed at the end,
// so tests can run in parallel.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view relative) const { return m_path / relative; }

  //! Writes `content` to `relative`, creating parent folders.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  //! Writes `content` to the file at `path`, creating parent folders.
  static std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content);
  //! Reads a whole file (empty when missing).
  static std::string read(const std::filesystem::path& file);

 private:
  std::filesystem::path m_path;
};

//! Every path below `folder` (relative to it) with what it holds: a file's
//! bytes, "<dir>", or "-> " and a link's target. Links are not followed.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& folder);

//! Sets the modification (and access) time of `path`, links followed.
void set_modification_time(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

//! Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_previous;
};

//! Points HOME at a folder for the lifetime of the object.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home);

 private:
  ScopedEnv m_home;
};

}  // namespace testing_support
