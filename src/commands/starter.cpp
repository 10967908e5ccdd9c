#include "commands/starter.h"

#include "commands/starter_documents.h"
#include "platform/home.h"
#include "state/app_state.h"
#include "versions/hooks.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace commands {
namespace {

constexpr std::string_view STARTER_FOLDER_NAME = "Tuvek Starter Project";

// A folder held open, so that every name is looked up and created in the
// same folder even if its path changes meanwhile. The folder itself is
// opened through links: a project may be opened through one.
class Folder {
 public:
  explicit Folder(const fs::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd < 0) m_error = errno;
  }
  ~Folder() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Anything standing at the name counts, a link to nothing included. A
  // name that cannot be examined counts as free: creating it then fails
  // with the real reason instead of the search never ending.
  bool taken(const std::string& name) const {
    struct stat info{};
    return m_fd >= 0 && ::fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }

  std::string free_name(std::string_view name) const {
    std::string candidate(name);
    if (!taken(candidate)) return candidate;
    std::string_view base = name.ends_with(".md") ? name.substr(0, name.size() - 3) : name;
    for (unsigned long n = 1;; ++n) {
      candidate = std::string(base) + "_" + std::to_string(n) + ".md";
      if (!taken(candidate)) return candidate;
    }
  }

  // Creates a new file holding `text`; never through a link and never over
  // anything that stands there. 0, or the errno of the failure; a file
  // that could not be written whole is removed again.
  int create(const std::string& name, std::string_view text) const {
    if (m_fd < 0) return m_error;
    int fd = ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = 0;
    while (!text.empty()) {
      ssize_t written = ::write(fd, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        error = written < 0 ? errno : EIO;
        break;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlinkat(m_fd, name.c_str(), 0);
    return error;
  }

 private:
  int m_fd;
  int m_error = 0;
};

void report_failure(const StarterDocument& document, int error) {
  util::print_diagnostic(std::string(document.failure_line) + util::os_error_text(error));
}

// Writes the three documents under free names; the name the starter
// document got, or none when it could not be written.
std::optional<std::string> write_starter_documents(const fs::path& root) {
  Folder folder(root);
  std::optional<std::string> starter_name;
  for (const StarterDocument& document : starter_documents()) {
    std::string name;
    int error = 0;
    do {
      // A file that appears at the free name before we create it moves
      // the document on to the next name.
      name = folder.free_name(document.file_name);
      error = folder.create(name, document.text);
    } while (error == EEXIST);
    if (error != 0) {
      report_failure(document, error);
    } else if (&document == &starter_documents().front()) {
      starter_name = name;
    }
  }
  return starter_name;
}

}  // namespace

std::string find_unique_file_path(const fs::path& folder, std::string_view name) {
  return Folder(folder).free_name(name);
}

util::Result<std::string> create_starter_project() {
  auto home = platform::home_dir();
  if (!home) return util::fail("Could not determine home directory");
  fs::path folder = *home / STARTER_FOLDER_NAME;
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (std::error_code error = util::create_directories(folder)) {
      return util::fail("Failed to create starter project directory: " + util::os_error_text(error));
    }
  }
  if (util::validate_utf8(folder.native())) return util::fail("Path contains invalid UTF-8");
  return folder.string();
}

util::Result<InitializeProjectResult> initialize_project_if_needed(state::AppState& state) {
  auto root = state.current_root();
  if (!root) return InitializeProjectResult{};
  if (TRY(versions::get_baseline_checkpoint_id(state))) return InitializeProjectResult{};

  // The copy in memory: a user who started the tour in this run counts.
  bool tour_never_started = !state.preferences.lock()->onboarding_tour_version.has_value();
  InitializeProjectResult result;
  if (tour_never_started) result.welcome_file_path = write_starter_documents(*root);
  result.checkpoint = TRY(versions::create_checkpoint(state, "manual", "Initial project checkpoint"));
  return result;
}

std::optional<std::string> restore_onboarding_files(state::AppState& state) {
  auto root = state.current_root();
  if (!root) return std::nullopt;
  Folder folder(*root);
  for (const StarterDocument& document : starter_documents()) {
    std::string name(document.file_name);
    if (folder.taken(name)) continue;
    if (int error = folder.create(name, document.text)) report_failure(document, error);
  }
  return std::string(starter_documents().front().file_name);
}

}  // namespace commands
