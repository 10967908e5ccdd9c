#include "shell/shell_handle.h"

#include <cstdlib>
#include "shell/ipc.h"
#include "shell/main_loop.h"

namespace shell {

ShellHandle::~ShellHandle() { g_weak_ref_clear(&m_view); }

void ShellHandle::attach(WebKitWebView* view) { g_weak_ref_set(&m_view, view); }

void ShellHandle::emit(std::string_view event, std::string payload_json) {
  std::string script = Ipc::event_script(event, payload_json);
  // The view is looked up only once the work runs on the main loop.
  post_to_main_loop([self = shared_from_this(), script = std::move(script)] {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&self->m_view));
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    g_object_unref(view);
  });
}

ShellHandle::ShellHandle() {
  g_weak_ref_init(&m_view, nullptr);
  // An installation keeps its resources beside the program; a build runs
  // with those of the source tree. Taken once: an update may swap the
  // installation's folder while the program runs.
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && std::filesystem::is_directory(program.parent_path() / "resources", error)) {
    m_installed_resources = program.parent_path() / "resources";
  }
}

std::filesystem::path ShellHandle::resource_dir() const {
  if (const char* dir = std::getenv("TUVEK_RESOURCE_DIR"); dir && *dir) return dir;
  if (!m_installed_resources.empty()) return m_installed_resources;
  return TUVEK_DEFAULT_RESOURCE_DIR;
}

}  // namespace shell
