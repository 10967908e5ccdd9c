#pragma once

// A project whose Trash is its own: HOME and XDG_DATA_HOME beside it, on
// its file system. GLib reads both once per process, so everything that
// trashes runs in a forked child that sets them first; the child writes
// what `body` returns to a file the parent reads.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace state {
class AppState;
}

namespace testing_support {

class TrashProject {
 public:
  explicit TrashProject(const std::filesystem::path& base);

  std::filesystem::path home() const { return m_base / "home"; }
  std::filesystem::path data_home() const { return m_base / "home/.local/share"; }
  std::filesystem::path trash() const { return data_home() / "Trash"; }
  std::filesystem::path root() const { return m_base / "my project é"; }
  std::filesystem::path operator/(std::string_view relative) const { return root() / relative; }

  //! Runs `body` in a forked child with HOME and XDG_DATA_HOME set and a
  //! state whose project is root(); what it returns. Only for a test
  //! process without other threads.
  std::string in_child(const std::function<std::string(state::AppState&)>& body) const;

 private:
  std::filesystem::path m_base;
};

}  // namespace testing_support
