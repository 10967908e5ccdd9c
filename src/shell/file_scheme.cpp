#include "shell/file_scheme.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "run/file_scheme.h"
#include "shell/main_loop.h"

namespace shell {

namespace {

constexpr const char* kProjectFileScheme = "tuvek-file";
constexpr const char* kAssetScheme = "asset";
// Enough to read a document and its images side by side; more would only
// compete for the same disk.
constexpr int kReaders = 4;

// The stream WebKit reads the body from: a served file straight from its
// descriptor, which the stream then owns (GIO reads a regular file on a
// worker thread of its own, a piece at a time); a refusal's text from
// memory, moved in without a copy.
GInputStream* body_stream(run::SchemeResponse& response, gint64& size) {
  if (response.file) {
    size = -1;
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Length") size = static_cast<gint64>(std::stoll(value));
    }
    return g_unix_input_stream_new(response.file.release(), TRUE);
  }
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// Hands the response to WebKit; main thread only.
void finish(WebKitURISchemeRequest* request, run::SchemeResponse response) {
  gint64 size = -1;
  GInputStream* stream = body_stream(response, size);

  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

}  // namespace

struct FileSchemes::Job {
  WebKitURISchemeRequest* request;
  std::string uri;
  bool asset;
};

FileSchemes::FileSchemes(WebKitWebContext* web_context, std::shared_ptr<state::AppState> state)
    : m_state(std::move(state)), m_pool(g_thread_pool_new(work, this, kReaders, FALSE, nullptr)) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {kProjectFileScheme, kAssetScheme}) {
    webkit_web_context_register_uri_scheme(web_context, scheme, receive, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

FileSchemes::~FileSchemes() { g_thread_pool_free(m_pool, FALSE, TRUE); }

void FileSchemes::receive(WebKitURISchemeRequest* request, gpointer self) {
  auto* job = new Job{static_cast<WebKitURISchemeRequest*>(g_object_ref(request)),
                      webkit_uri_scheme_request_get_uri(request),
                      std::string_view(webkit_uri_scheme_request_get_scheme(request)) == kAssetScheme};
  g_thread_pool_push(static_cast<FileSchemes*>(self)->m_pool, job, nullptr);
}

void FileSchemes::work(gpointer data, gpointer self) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  state::AppState& state = *static_cast<FileSchemes*>(self)->m_state;
  // Nothing that fails while a request is answered may end the program,
  // which holds the user's unsaved work: it is the request's 404.
  auto response = std::make_shared<run::SchemeResponse>();
  try {
    *response = job->asset ? run::asset_scheme_handler(state, job->uri) : run::file_scheme_handler(state, job->uri);
  } catch (const std::exception& error) {
    *response = run::not_found_response(error.what());
  } catch (...) {
    *response = run::not_found_response("Unknown error");
  }
  post_to_main_loop([request = job->request, response] {
    finish(request, std::move(*response));
    g_object_unref(request);
  });
}

}  // namespace shell
