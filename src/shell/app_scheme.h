#pragma once

// The page's origin: tuvek://localhost, served from the embedded table. The
// scheme is registered secure (so the page has a secure context: clipboard,
// crypto) and CORS-enabled (module scripts load with crossorigin).

#include <webkit2/webkit2.h>

#include "shell/config.h"

namespace shell {

//! `context` must outlive the web context.
void register_app_scheme(WebKitWebContext* web_context, const config::AppContext& context);

}  // namespace shell
