/*
 * Runs a test body against a project and Trash of its own, in a forked child whose environment can
 * change without touching the parent. The body's string comes back through a file under the base
 * folder.
 */
#include "support/trash_project.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "state/app_state.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

TrashProject::TrashProject(const fs::path& base) : m_base(base) {
  fs::create_directories(home());
  fs::create_directories(root());
}

std::string TrashProject::in_child(const std::function<std::string(state::AppState&)>& body) const {
  fs::path out = m_base / "child-output.txt";
  // Removes the result of an earlier call, so a child that dies before writing gives an empty
  // text, not a stale one.
  fs::remove(out);
  ChildProcess child = ChildProcess::fork([&] {
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    std::string result;
    // Never trash into another Trash: had GLib read the folders before,
    // the child would see the old ones.
    if (g_get_user_data_dir() != data_home().string()) {
      result = "GLib had already read the data folder";
    } else {
      state::AppState state;
      state.config.lock()->root_path = root().string();
      result = body(state);
    }
    // The child works on a copy of the parent's memory, so an assignment to a captured variable
    // would be lost; the file carries the result across.
    std::FILE* file = std::fopen(out.c_str(), "wb");
    std::fwrite(result.data(), 1, result.size(), file);
    std::fclose(file);
  });
  // The wait must precede the read, as the file is complete only when the child has ended.
  EXPECT_EQ(child.wait(), 0);
  return TempDir::read(out);
}

}  // namespace testing_support
