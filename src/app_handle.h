#pragma once

// The core's one window onto the running application. The desktop shell
// implements it; tests implement it with a recorder. Every member may be
// called from any thread: the shell marshals onto its main loop itself.

#include <filesystem>
#include <string>
#include <string_view>

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  //! Sends a named event to the page. `payload_json` is JSON text ("null"
  //! for an event without payload).
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  //! The folder of the resources shipped with the application (models,
  //! texts, icons, the extension file).
  virtual std::filesystem::path resource_dir() const = 0;
};
