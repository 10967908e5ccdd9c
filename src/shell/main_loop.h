#pragma once

// Other threads never touch GTK or WebKit objects: they post work here, and
// it runs on the GTK main loop in the order it was posted.

#include <functional>

namespace shell {

//! Runs `work` on the main loop later, also when called from the main
//! thread itself, so replies and events keep the order they were sent in.
void post_to_main_loop(std::function<void()> work);

//! Runs `handler` on the main loop whenever the process is asked to end
//! (SIGTERM at logout or shutdown, SIGHUP when its terminal goes, SIGINT),
//! instead of the signals' default of ending at once. Main thread, before
//! other threads start. Answers the function that removes the handler.
[[nodiscard]] std::function<void()> on_end_signals(std::function<void()> handler);

}  // namespace shell
