#pragma once

// The answers of the two URI schemes through which the page reads files:
//   tuvek-file://localhost/<project-relative path, each segment encoded>
//   asset://localhost/<absolute path, encoded as one segment>
// The viewers load documents of the open project through the first; the
// editor's inline images, which name files by absolute path, through the
// second, which also serves pictures outside the project (and nothing else
// outside it).
//
// A request is answered with the whole file: 200 with "Content-Type" (by
// extension), "Content-Length" and "Access-Control-Allow-Origin: *", in that
// order (a picture from outside the project without the last); or 404 with
// only "Access-Control-Allow-Origin: *" and a body that starts "File not
// found: ". There is no other outcome and no range support. A served file's
// bytes are not read here: the answer carries the descriptor opened for it,
// and the page reads the body from it a piece at a time, so a file of any
// size (a sparse picture of many gigabytes) costs no more memory than a
// small one.
//
// The configuration lock is held while the path is resolved and the file is
// opened beneath the project root (no link followed), so the file served is
// the one of the root that was current when the request arrived. It is
// read after the lock is released, through the descriptor opened under it:
// a large document never holds up a change of project, and a change of
// project cannot change which file a started request reads.
//
// Only regular files are served: a named pipe or a device answers 404 at
// once instead of blocking the read.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/unique_fd.h"

namespace state {
class AppState;
}

namespace run {

struct SchemeResponse {
  int status = 404;
  //! In the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;
  //! The body of a refusal; empty when a file is served.
  std::string body;
  //! A served file (status 200), open for reading at its start: the body,
  //! "Content-Length" bytes long.
  util::UniqueFd file;
};

//! Points where a test may stop a request. Empty in the program.
struct SchemeHooks {
  //! Runs after the configuration lock is released, before the file that
  //! was opened is looked at.
  std::function<void()> before_read;
};

//! Answers a request of the tuvek-file scheme. Only the path of `uri` is
//! used (up to "?"); it is percent-decoded strictly (bytes that are not
//! UTF-8 make it the empty path), one leading "/" is removed, and an
//! absolute path or a ".." component is refused before the path is joined
//! to the root. A path that exists must still lie inside the root once its
//! links are resolved.
SchemeResponse file_scheme_handler(state::AppState& state, std::string_view uri, const SchemeHooks& hooks = {});

//! Answers a request of the asset scheme: the path, decoded as above and
//! without its one leading "/", must be absolute. Inside the open project's
//! canonical root it is served as the other scheme serves a file. Outside
//! it, only a regular file whose canonical form (links resolved) has an
//! image kind's extension and lies outside /proc, /sys and /dev, opened
//! read-only without following a link, and answered to the page alone (no
//! "Access-Control-Allow-Origin"); anything else gives "File not found:
//! Outside the project". A project must be open.
SchemeResponse asset_scheme_handler(state::AppState& state, std::string_view uri, const SchemeHooks& hooks = {});

//! The answer for a request that cannot be served: 404, and "File not
//! found: " followed by `why`.
SchemeResponse not_found_response(std::string_view why);

//! The Content-Type of a served file, by the extension of the path's last
//! component (case-sensitive; a name whose only "." leads has none).
std::string_view project_file_content_type(std::string_view path);

}  // namespace run
