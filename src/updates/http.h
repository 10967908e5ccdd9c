#pragma once

// One HTTPS GET with libcurl, as both the update check and the self-updater
// make it: a new handle per request, TLS verified against the system's
// trusted certificates, redirects followed (at most 10) to https addresses
// only. The answer is handed over in two steps: the final head (its status
// and length), then the body piece by piece as it arrives, so a large
// download never sits in memory whole.
//
// The update host is a build setting (TUVEK_UPDATE_HOST, an https origin).
// For tests:
//   TUVEK_TEST_UPDATE_HOST  replaces the build's host
//   TUVEK_TEST_UPDATE_CA    a PEM file of certificates trusted in place of
//                           the system's

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace updates {

//! The update host (an origin without a trailing "/"), or none in a build
//! without one.
std::optional<std::string> update_host();

//! The standard reason phrase of an HTTP status, "<unknown status code>"
//! for a code without one: "404 Not Found", "599 <unknown status code>".
std::string status_text(long status);

struct HttpHandlers {
  //! The final head: its status and the announced length, if any. False
  //! ends the transfer without reading the body.
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_head;
  //! One piece of the body. False ends the transfer.
  std::function<bool(std::string_view piece)> on_body;
};

struct HttpFailure {
  //! Whether the final head had arrived: a failure after it is one of the
  //! body (a stall, a broken connection) or a stop asked for by a handler.
  bool after_head = false;
  //! libcurl's description; empty when a handler stopped the transfer.
  std::string text;
};

struct HttpLimits {
  //! The limit on the whole transfer, body included; none for no limit.
  std::optional<long> total_seconds;
  //! Without a total limit: the transfer fails when fewer than one byte a
  //! second arrive over this many seconds.
  long stall_seconds = 60;
};

//! GETs `url`. Success once the body has arrived whole; otherwise what
//! failed and when.
std::optional<HttpFailure> http_get(const std::string& url, const HttpLimits& limits, const HttpHandlers& handlers);

//! The body of a manifest at `path` on the update host, fetched within 10
//! seconds. Errors: "Failed to check for updates: {}" (also without an
//! update host), "Update server returned {status}", "Invalid update
//! manifest: {}" (the body could not be read whole).
util::Result<std::string> get_manifest(std::string_view path);

}  // namespace updates
