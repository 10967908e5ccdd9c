#include "platform/trash.h"

#include <memory>
#include <string>

#include <gio/gio.h>

namespace platform {

util::Status move_to_trash(const std::filesystem::path& path) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), g_object_unref);
  GError* error = nullptr;
  if (g_file_trash(file.get(), nullptr, &error)) return {};
  std::string message = error && error->message ? error->message : "Unknown error";
  if (error) g_error_free(error);
  return util::fail(message);
}

}  // namespace platform
