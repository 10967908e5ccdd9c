#pragma once

// The web view's carets blink while the user types or clicks, and hold still
// once the desktop's blink timeout has passed without input (GTK's
// "gtk-cursor-blink-timeout", 10 s unless the desktop says otherwise), as
// GTK's own text fields do. WebKit follows whether carets blink, but not
// that timeout: left alone, a focused field blinks for ever, and every
// blink has the web view draw the whole window again, which without a GPU
// costs several percent of a core for as long as a note has the focus (the
// editor's own drawn caret hides WebKit's, which blinks all the same).

#include <webkit2/webkit2.h>

namespace shell {

//! Lets the carets of `view` rest after the blink timeout; the next key or
//! button press makes them blink again. Changes nothing when the desktop
//! lets no caret blink, or sets no timeout. Lives as long as the view.
//! Main thread only.
void rest_carets_when_idle(WebKitWebView* view);

}  // namespace shell
