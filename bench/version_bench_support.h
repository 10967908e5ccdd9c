#pragma once

// Shared pieces of the version benchmarks: a scratch folder removed at exit,
// texts shaped like real documents, and git run as a child process for the
// figures the version store is compared with.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

namespace fs = std::filesystem;

//! A folder under $TMPDIR for one benchmark, removed when it ends.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    m_path = fs::temp_directory_path() / ("tuvek-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(m_path);
    fs::create_directories(m_path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

//! About `bytes` of Markdown: headings and paragraphs of random words.
inline std::string document_text(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"the",    "version", "history", "of",     "a",       "chapter", "draft",
                                "writer", "keeps",   "every",   "change", "project", "notes",   "quietly",
                                "river",  "morning", "letter",  "garden", "reason",  "window"};
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(bytes + 100);
  int paragraph = 0;
  while (text.size() < bytes) {
    if (paragraph++ % 8 == 0) text += "## Section " + std::to_string(paragraph) + "\n\n";
    for (int w = 0; w < 60; ++w) {
      text += words[rng() % 20];
      text += w == 59 ? ".\n\n" : " ";
    }
  }
  text.resize(bytes);
  return text;
}

//! The text with one line that tells version `n` apart, as a small edit.
inline std::string edited(const std::string& base, std::size_t n) {
  std::string text = base;
  std::string line = "Edit number " + std::to_string(n) + ".\n";
  text.replace(text.size() / 2, line.size(), line);
  return text;
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

//! Runs `command` with /bin/sh in `cwd`, its output discarded (or sent to
//! `output_file`), its standard input from `input_file` when given; throws
//! when it fails.
inline void run_shell(const fs::path& cwd, const std::string& command, const std::string& input_file = "",
                      const std::string& output_file = "/dev/null") {
  std::string script = "cd '" + cwd.string() + "' && " + command;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input_file.empty()) posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start /bin/sh");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
}

//! A git repository at `dir` whose history is one commit per text in
//! `versions` (oldest first) of the file `name`, made with git fast-import.
inline void make_git_history(const fs::path& dir, const std::string& name, const std::vector<std::string>& versions) {
  ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
  ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);
  fs::create_directories(dir);
  run_shell(dir, "git init -q -b main .");
  const fs::path stream = dir.parent_path() / (dir.filename().string() + ".fast-import");
  {
    std::ofstream out(stream, std::ios::binary);
    long long when = 1700000000;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      out << "commit refs/heads/main\n";
      out << "committer Bench <bench@example.invalid> " << when + static_cast<long long>(i) * 60 << " +0000\n";
      std::string message = "Version " + std::to_string(i + 1);
      out << "data " << message.size() << "\n" << message << "\n";
      out << "M 100644 inline " << name << "\n";
      out << "data " << versions[i].size() << "\n" << versions[i] << "\n";
    }
  }
  run_shell(dir, "git fast-import --quiet", stream.string());
  fs::remove(stream);
  run_shell(dir, "git checkout -q main");
}

}  // namespace bench_support
