/*
 * Fetches URLs over HTTPS with libcurl and streams the answer to the caller's handlers. http_get
 * keeps a Transfer on its stack, which libcurl hands back to on_header and on_body while
 * curl_easy_perform runs. on_header waits for the header block of the final answer and asks
 * on_head whether to go on; the body then flows through on_body. get_manifest builds on this to
 * collect a body in memory and to turn each kind of failure into its own error text.
 */
#include "updates/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace updates {
namespace {

constexpr long kMaxRedirects = 10;

struct Transfer {
  CURL* handle;
  const HttpHandlers& handlers;
  // Set once the final answer's headers are complete; it separates failures to get an answer from
  // failures while reading one.
  bool head_seen = false;
  bool location_seen = false;
  // Set when a handler refused to go on, since libcurl itself reports that only as a write error.
  bool stopped = false;
};

// libcurl calls this once per header line, for every response in a redirect chain. Returning
// anything but the line's length aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (t.head_seen) return line.size();  // trailers
  if (line.starts_with("HTTP/")) {
    // A status line opens a new header block, so the Location of the previous response must not
    // count. After a 302 with Location, a final 304 without one would otherwise pass for a
    // redirect still to be followed and never reach on_head.
    t.location_seen = false;
  } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    t.location_seen = true;
  } else if (line == "\r\n" || line == "\n") {
    // The blank line ends a block. For a 302 with Location followed by a 200, the first block
    // returns early below and only the 200 is reported.
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim answer, or a redirect that libcurl goes on to follow.
    if (status / 100 == 1 || (status / 100 == 3 && t.location_seen)) return line.size();
    t.head_seen = true;
    // libcurl gives -1 for an unknown length, which leaves `announced` empty; an announced length
    // of 0 is kept as 0.
    curl_off_t length = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (t.handlers.on_head && !t.handlers.on_head(status, announced)) {
      t.stopped = true;
      return 0;
    }
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (t.handlers.on_body && !t.handlers.on_body(std::string_view(data, length))) {
    t.stopped = true;
    return 0;
  }
  return length;
}

}  // namespace

// The environment variable wins over the built-in host, and an empty one counts as unset. Trailing
// slashes go because callers append paths that start with one; a host of only slashes ends up as
// none.
std::optional<std::string> update_host() {
  std::string host;
  if (const char* test = std::getenv("TUVEK_TEST_UPDATE_HOST"); test && *test) {
    host = test;
  } else {
    host = TUVEK_UPDATE_HOST;
  }
  while (host.ends_with('/')) host.pop_back();
  if (host.empty()) return std::nullopt;
  return host;
}

// Gives "404 Not Found" for 404, and "299 <unknown status code>" for a code outside the table.
std::string status_text(long status) {
  static const std::map<long, const char*> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  const auto found = phrases.find(status);
  return std::to_string(status) + " " + (found == phrases.end() ? "<unknown status code>" : found->second);
}

// Returns nothing on success. An HTTP error status is no failure here, so a caller that cares must
// refuse it in on_head.
std::optional<HttpFailure> http_get(const std::string& url, const HttpLimits& limits, const HttpHandlers& handlers) {
  static std::once_flag initialised;
  // Global set-up has to happen once per process, before the first handle, even when several
  // threads arrive together.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return HttpFailure{false, "the HTTP client could not be set up"};
  CURL* h = handle.get();
  Transfer transfer{h, handlers};
  char error[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Both the first URL and every redirect target must be https; a redirect to plain http ends in
  // an error.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("TUVEK_TEST_UPDATE_CA"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  // With a total limit the whole transfer, redirects included, must fit in it. Without one, a long
  // download may run on as long as data flows: it fails only when connecting takes over 30 seconds
  // or the speed stays below 1 byte per second for stall_seconds.
  if (limits.total_seconds) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT, *limits.total_seconds);
  } else {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return std::nullopt;
  // Tested before the general case so that a handler's refusal carries an empty text and not
  // libcurl's write error.
  if (transfer.stopped) return HttpFailure{true, ""};
  return HttpFailure{transfer.head_seen, *error ? std::string(error) : std::string(curl_easy_strerror(code))};
}

util::Result<std::string> get_manifest(std::string_view path) {
  const auto host = update_host();
  if (!host) return util::fail("Updates are not available in this build");
  // Filled by on_head, it tells a refused status apart from the other failures after the transfer
  // has ended.
  std::optional<long> refused_status;
  std::string body;
  HttpHandlers handlers{
      .on_head =
          [&](long status, std::optional<std::uint64_t>) {
            if (status >= 200 && status <= 299) return true;
            refused_status = status;
            return false;
          },
      .on_body =
          [&](std::string_view piece) {
            body.append(piece);
            return true;
          },
  };
  if (auto failure = http_get(*host + std::string(path), HttpLimits{.total_seconds = 10}, handlers)) {
    // This must come first: a refusal also has after_head set and an empty text, so it would
    // otherwise be reported as an invalid manifest without a reason.
    if (refused_status) return util::fail("Update server returned " + status_text(*refused_status));
    if (!failure->after_head) return util::fail("Failed to check for updates: " + failure->text);
    // The headers had arrived, so the body broke off, for example when the 10 seconds ran out
    // halfway.
    return util::fail("Invalid update manifest: " + failure->text);
  }
  return body;
}

}  // namespace updates
