#pragma once

// The core's handle on the running application: events go to the page of
// the main window through the main loop, from whichever thread emits them.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app_handle.h"

namespace shell {

class ShellHandle final : public AppHandle, public std::enable_shared_from_this<ShellHandle> {
 public:
  ShellHandle();
  ~ShellHandle() override;
  ShellHandle(const ShellHandle&) = delete;
  ShellHandle& operator=(const ShellHandle&) = delete;

  //! The view that receives events; main thread only. Events emitted while
  //! there is none (before the window, after it closed) are dropped.
  void attach(WebKitWebView* view);

  void emit(std::string_view event, std::string payload_json) override;
  std::filesystem::path resource_dir() const override;

 private:
  // Weak: the window owns the view, and may be gone when an event arrives.
  GWeakRef m_view;
  std::filesystem::path m_installed_resources;  // empty when not installed
};

}  // namespace shell
