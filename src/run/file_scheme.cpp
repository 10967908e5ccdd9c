#include "run/file_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>

#include "file_types.h"
#include "project/path_safety.h"
#include "state/app_state.h"
#include "util/os_error.h"
#include "util/percent.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace run {
namespace {

constexpr std::string_view kNotFound = "File not found";

// The path part of a URI: after the authority, before the query or the
// fragment; "/" when empty.
std::string_view uri_path(std::string_view uri) {
  std::size_t start = 0;
  if (const std::size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    start = uri.find('/', scheme_end + 3);
    if (start == std::string_view::npos) return "/";
  } else if (const std::size_t colon = uri.find(':'); colon != std::string_view::npos) {
    start = colon + 1;
  }
  std::string_view path = uri.substr(start);
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? std::string_view("/") : path;
}

// The decoded path without its one leading "/" (of two, the second stays).
std::string request_path(std::string_view uri) {
  std::string path = util::percent_decode(uri_path(uri), util::PercentDecoding::Strict).value_or("");
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

bool has_parent_component(std::string_view path) {
  while (true) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

std::string not_found(std::string_view why) { return std::string(kNotFound) + ": " + std::string(why); }

// A file opened under the configuration lock, to be read after it.
struct OpenedFile {
  util::UniqueFd fd;
  std::string_view content_type;
  // Whether any origin may read the answer. A picture from outside the
  // project is for the page's own image elements only.
  bool any_origin = true;
};

util::Status require_regular_file(const util::UniqueFd& fd);

// Opens `path` (absolute, or relative to the root) if it lies inside the
// root once its links are resolved, beneath the root without following any
// link again. The texts are the 404 bodies.
util::Result<util::UniqueFd> open_inside_root(const fs::path& root, const fs::path& path) {
  auto canonical = TRY(project::canonical_path(path, kNotFound));
  auto canonical_root = TRY(project::canonical_path(root, kNotFound));
  if (!TRY(project::is_inside_root(canonical, canonical_root))) return util::fail(not_found("Outside the project"));
  const project::BeneathTexts texts{"File not found: Outside the project", kNotFound};
  auto fd = TRY(project::open_beneath_root(root, {std::move(canonical), std::move(canonical_root)},
                                            O_RDONLY | O_NONBLOCK | O_NOCTTY, texts));
  TRY_STATUS(require_regular_file(fd));
  return fd;
}

util::Status require_regular_file(const util::UniqueFd& fd) {
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return util::fail(not_found(util::os_error_text(errno)));
  if (S_ISDIR(info.st_mode)) return util::fail(not_found(util::os_error_text(EISDIR)));
  if (!S_ISREG(info.st_mode)) return util::fail(not_found("Not a regular file"));
  return {};
}

// The kernel's own trees: their "files" are views of the system, never pictures.
bool under_system_tree(const fs::path& canonical) {
  const auto first = std::next(canonical.begin());
  return first != canonical.end() && (*first == "proc" || *first == "sys" || *first == "dev");
}

// A picture outside the project that a note shows: served when the file
// that `canonical` (links resolved) names is an image by the kind table's
// extensions and lies outside the kernel's trees, opened read-only from "/"
// without following any link again. Everything else answers as any path
// outside the project does.
util::Result<util::UniqueFd> open_outside_picture(const fs::path& canonical) {
  const std::string outside = not_found("Outside the project");
  if (file_types::get_viewer_type(canonical.native()) != file_types::ViewerType::image || under_system_tree(canonical)) {
    return util::fail(outside);
  }
  const project::BeneathTexts texts{outside, kNotFound};
  auto fd = TRY(project::open_beneath_root("/", {canonical, "/"}, O_RDONLY | O_NONBLOCK | O_NOCTTY, texts));
  TRY_STATUS(require_regular_file(fd));
  return fd;
}

SchemeResponse refused(std::string body) {
  return {404, {{"Access-Control-Allow-Origin", "*"}}, std::move(body), {}};
}

// Answers with what was opened, with no lock held: its length now, its
// bytes as the page reads them.
SchemeResponse serve(util::Result<OpenedFile> opened, const SchemeHooks& hooks) {
  if (!opened) return refused(std::move(opened).error());
  if (hooks.before_read) hooks.before_read();
  struct stat info{};
  if (::fstat(opened->fd.get(), &info) != 0) return refused(not_found(util::os_error_text(errno)));
  SchemeResponse response{
      200,
      {{"Content-Type", std::string(opened->content_type)}, {"Content-Length", std::to_string(info.st_size)}},
      {},
      std::move(opened->fd)};
  if (opened->any_origin) response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return response;
}

using TypeTable = std::span<const std::pair<std::string_view, std::string_view>>;

// The type the table gives the extension of the path's last component,
// compared exactly; none when the name has no extension (its only "."
// leads) or the table has no row for it.
std::optional<std::string_view> type_by_extension(std::string_view path, TypeTable table) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  for (const auto& [extension, type] : table) {
    if (extension == name.substr(dot + 1)) return type;
  }
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kProjectFileTypes{{
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
}};

// Inline images of the editor come in more formats than the viewers show.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kMoreImageTypes{{
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"avif", "image/avif"},
}};

std::string_view asset_content_type(std::string_view path) {
  return type_by_extension(path, kMoreImageTypes).value_or(project_file_content_type(path));
}

}  // namespace

SchemeResponse not_found_response(std::string_view why) { return refused(not_found(why)); }

std::string_view project_file_content_type(std::string_view path) {
  return type_by_extension(path, kProjectFileTypes).value_or("application/octet-stream");
}

SchemeResponse file_scheme_handler(state::AppState& state, std::string_view uri, const SchemeHooks& hooks) {
  const std::string relative = request_path(uri);
  auto opened = [&]() -> util::Result<OpenedFile> {
    // An encoded zero byte would end the name the system sees before the
    // extension the type is judged by: "a.md%00.png" is no picture.
    if (!project::require_no_nul(relative)) return util::fail(not_found("Invalid path"));
    auto config = state.config.lock();
    if (!config->root_path) return util::fail(not_found("No project is open"));
    // Judged as text before the join: the file need not exist for "..",
    // and a name like "v1..2.pdf" is an ordinary file.
    if (relative.starts_with('/') || has_parent_component(relative)) {
      return util::fail(not_found("Outside the project"));
    }
    const fs::path root(*config->root_path);
    auto fd = TRY(open_inside_root(root, project::join_root(root, relative)));
    return OpenedFile{std::move(fd), project_file_content_type(relative)};
  }();
  return serve(std::move(opened), hooks);
}

SchemeResponse asset_scheme_handler(state::AppState& state, std::string_view uri, const SchemeHooks& hooks) {
  const std::string path = request_path(uri);
  auto opened = [&]() -> util::Result<OpenedFile> {
    if (!project::require_no_nul(path)) return util::fail(not_found("Invalid path"));
    auto config = state.config.lock();
    if (!config->root_path) return util::fail(not_found("No project is open"));
    if (!path.starts_with('/')) return util::fail(not_found("Not an absolute path"));
    const fs::path root(*config->root_path);
    auto canonical = TRY(project::canonical_path(path, kNotFound));
    auto canonical_root = TRY(project::canonical_path(root, kNotFound));
    if (TRY(project::is_inside_root(canonical, canonical_root))) {
      auto fd = TRY(open_inside_root(root, fs::path(path)));
      return OpenedFile{std::move(fd), asset_content_type(path)};
    }
    auto fd = TRY(open_outside_picture(canonical));
    return OpenedFile{std::move(fd), asset_content_type(canonical.native()), false};
  }();
  return serve(std::move(opened), hooks);
}

}  // namespace run
