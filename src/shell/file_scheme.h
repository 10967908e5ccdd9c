#pragma once

// The schemes that serve files of the open project to the page: tuvek-file
// (by project-relative path, for the viewers) and asset (by absolute path,
// for the editor's inline images). Both are secure and CORS-enabled, so the
// page's fetch reads them and their headers.
//
// A request is answered off the main thread (a large document must not
// freeze the window) and finished on the main loop, where WebKit's objects
// live. What is served is decided by the core (run/file_scheme.h).

#include <memory>

#include <webkit2/webkit2.h>

namespace state {
class AppState;
}

namespace shell {

class FileSchemes {
 public:
  FileSchemes(WebKitWebContext* web_context, std::shared_ptr<state::AppState> state);
  //! Waits for the requests being read.
  ~FileSchemes();
  FileSchemes(const FileSchemes&) = delete;
  FileSchemes& operator=(const FileSchemes&) = delete;

 private:
  struct Job;
  static void receive(WebKitURISchemeRequest* request, gpointer self);
  static void work(gpointer job, gpointer self);

  std::shared_ptr<state::AppState> m_state;
  GThreadPool* m_pool;
};

}  // namespace shell
