/*
 * Answers the web view's requests for the application's own scheme from the embedded asset table.
 * Once register_app_scheme has hooked serve into a web context, a request's path goes still
 * encoded to serve_asset, and the decompressed file it yields becomes a WebKit response with its
 * type and, for HTML, its policy. The AppContext passed at registration is read again on each
 * request.
 */
#include "shell/app_scheme.h"

#include <cstdint>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "shell/assets.h"

namespace shell {

namespace {

// The request path as sent, still percent-encoded, without query.
std::string raw_path(const char* uri) {
  // The ENCODED flag keeps escapes such as %20 as they are, because serve_asset does the decoding
  // and a second pass would change names. A URI that does not parse counts as "/", which leads to
  // the page.
  GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (!parsed) return "/";
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return path;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const config::AppContext*>(data);
  auto served = serve_asset(*context.assets, raw_path(webkit_uri_scheme_request_get_uri(request)),
                            context.content_security_policy);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The embedded front end has no page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  // The bytes move to the heap because WebKit reads the stream after this function has returned.
  // The GBytes free function deletes the vector once the stream drops the last reference.
  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  const std::string content_type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  // The response takes over the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const config::AppContext& context) {
  const std::string scheme(config::kAppScheme);
  // WebKit gets a bare pointer to the context with no destroy callback, so it never frees it.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve, const_cast<config::AppContext*>(&context),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell
