// How a save writes a project file when the user has protected it: a file
// without write permission is refused, never replaced behind its back by a
// rename; a writable file in a folder that takes no new files is written
// where it stands; everything else goes through a temporary file.

#include "project/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/os_error.h"

namespace {

namespace fs = std::filesystem;
using project::WriteAccess;
using project::WriteMethod;
using testing_support::TempDir;

TEST(ProjectFileWrites, TheMethodFollowsWhatTheUserMayWrite) {
  struct Case {
    const char* what;
    WriteAccess access;
    WriteMethod method;
    int error;
  };
  const std::vector<Case> cases = {
      {"writable file, writable folder", {0, 0}, WriteMethod::replace, 0},
      {"read-only file", {EACCES, 0}, WriteMethod::refuse, EACCES},
      {"read-only file in a read-only folder", {EACCES, EACCES}, WriteMethod::refuse, EACCES},
      {"file on a read-only file system", {EROFS, EROFS}, WriteMethod::refuse, EROFS},
      {"writable file, read-only folder", {0, EACCES}, WriteMethod::in_place, 0},
      {"new file, writable folder", {ENOENT, 0}, WriteMethod::replace, 0},
      {"new file, read-only folder", {ENOENT, EACCES}, WriteMethod::refuse, EACCES},
      {"new file on a read-only file system", {ENOENT, EROFS}, WriteMethod::refuse, EROFS},
      // Other answers are left to the write, which reports them itself.
      {"file busy", {ETXTBSY, 0}, WriteMethod::replace, 0},
      {"folder check failing otherwise", {0, ELOOP}, WriteMethod::replace, 0},
  };
  for (const auto& c : cases) {
    auto plan = project::choose_write_method(c.access);
    EXPECT_EQ(plan.method, c.method) << c.what;
    EXPECT_EQ(plan.error, c.error) << c.what;
  }
}

constexpr uid_t k_nobody = 65534;

// Runs `body` as a user whom permissions bind: this process when it is not
// root; for root, a forked child that becomes "nobody" after `tree` is
// handed to it. The lines `body` answers, or why no such user could be had.
std::expected<std::vector<std::string>, std::string> as_plain_user(const fs::path& tree,
                                                                   const std::function<std::vector<std::string>()>& body) {
  if (::geteuid() != 0) return body();
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (::lchown(entry.path().c_str(), k_nobody, k_nobody) != 0) return std::unexpected("chown failed");
  }
  if (::lchown(tree.c_str(), k_nobody, k_nobody) != 0) return std::unexpected("chown failed");

  int channel[2];
  if (::pipe(channel) != 0) return std::unexpected("pipe failed");
  auto child = testing_support::ChildProcess::fork([&] {
    ::close(channel[0]);
    std::string out;
    if (::setgroups(0, nullptr) != 0 || ::setgid(k_nobody) != 0 || ::setuid(k_nobody) != 0) {
      out = "skip:cannot become nobody: " + util::os_error_text(errno) + "\n";
    } else if (::access(tree.c_str(), X_OK) != 0) {
      out = "skip:nobody cannot reach " + tree.string() + "\n";
    } else {
      for (const auto& line : body()) out += line + "\n";
    }
    (void)!::write(channel[1], out.data(), out.size());
  });
  ::close(channel[1]);
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  child.wait();
  if (received.starts_with("skip:")) return std::unexpected(received.substr(5, received.size() - 6));
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(received.substr(start, end - start));
  }
  return lines;
}

ino_t inode_of(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

mode_t mode_of(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ProjectFileWrites, ProtectedFilesAreRefusedAndReadOnlyFoldersWrittenInPlace) {
  TempDir dir;
  const fs::path root = dir / "project";
  TempDir::write_file(root / "notes/locked.md", "the user's protected text");
  TempDir::write_file(root / "frozen/open.md", "old text");
  TempDir::write_file(root / "plain.md", "old text");
  fs::permissions(root / "notes/locked.md", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(root / "plain.md", fs::perms(0640));
  fs::permissions(root / "frozen", fs::perms(0555));
  const ino_t open_inode = inode_of(root / "frozen/open.md");
  const ino_t plain_inode = inode_of(root / "plain.md");

  auto results = as_plain_user(dir.path(), [&] {
    std::vector<std::string> lines;
    for (auto [path, text] : std::vector<std::pair<const char*, const char*>>{
             {"notes/locked.md", "typed over it"},
             {"frozen/open.md", "new text in place"},
             {"frozen/new.md", "a new file"},
             {"plain.md", "new text"},
         }) {
      auto written = project::write_project_file(root, path, text);
      lines.push_back(written ? "ok" : written.error());
    }
    return lines;
  });
  fs::permissions(root / "frozen", fs::perms(0755));
  if (!results) GTEST_SKIP() << "no user without the power to write past permissions: " << results.error();

  const std::string denied = "Failed to open file for writing: Permission denied (os error 13)";
  EXPECT_EQ(*results, (std::vector<std::string>{denied, "ok", denied, "ok"}));
  EXPECT_EQ(TempDir::read(root / "notes/locked.md"), "the user's protected text");
  EXPECT_EQ(mode_of(root / "notes/locked.md"), 0444u);
  // In place: the same file, its new text on disk.
  EXPECT_EQ(TempDir::read(root / "frozen/open.md"), "new text in place");
  EXPECT_EQ(inode_of(root / "frozen/open.md"), open_inode);
  EXPECT_FALSE(fs::exists(root / "frozen/new.md"));
  // Otherwise a temporary file renamed over it: a new file, its mode kept.
  EXPECT_EQ(TempDir::read(root / "plain.md"), "new text");
  EXPECT_NE(inode_of(root / "plain.md"), plain_inode);
  EXPECT_EQ(mode_of(root / "plain.md"), 0640u);
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(entry.path().lexically_relative(root));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frozen", "frozen/open.md", "notes", "notes/locked.md", "plain.md"}));
}

// A save in place that the system stops part way (here a file-size limit,
// as a full disk or a quota would) reports the error and leaves the old
// text whole, at its old length: the file is not emptied before the write.
TEST(ProjectFileWrites, AnInPlaceSaveThatFailsKeepsTheOldText) {
  constexpr rlim_t k_limit = 4096;
  struct Case {
    const char* what;
    std::string old_text;
    std::string new_text;
  };
  const std::vector<Case> cases = {
      // The added length cannot be had: nothing is written.
      {"growing past the limit", "the old text\n", std::string(3 * k_limit, 'n')},
      // Shorter than before, but reaching past the limit: the first bytes
      // are overwritten before the write fails, and put back.
      {"overwriting past the limit", std::string(3 * k_limit, 'o'), std::string(2 * k_limit, 'n')},
  };
  TempDir dir;
  const fs::path root = dir / "project";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TempDir::write_file(root / "frozen" / (std::to_string(i) + ".md"), cases[i].old_text);
  }
  fs::permissions(root / "frozen", fs::perms(0555));

  auto results = as_plain_user(dir.path(), [&] {
    testing_support::ScopedFileSizeLimit limit(k_limit);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      auto written = project::write_project_file(root, "frozen/" + std::to_string(i) + ".md", cases[i].new_text);
      lines.push_back(written ? "ok" : written.error());
    }
    return lines;
  });
  fs::permissions(root / "frozen", fs::perms(0755));
  if (!results) GTEST_SKIP() << "no user without the power to write past permissions: " << results.error();

  ASSERT_EQ(results->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*results)[i], "Failed to write file: File too large (os error 27)") << cases[i].what;
    EXPECT_EQ(TempDir::read(root / "frozen" / (std::to_string(i) + ".md")), cases[i].old_text) << cases[i].what;
  }
}

}  // namespace
