/*
 * Wraps C++ callables as GLib sources. Each one is boxed on the heap, and its source's destroy
 * notify frees the box, whether the source finished or was removed.
 */
#include "shell/main_loop.h"

#include <csignal>
#include <vector>

#include <glib-unix.h>
#include <glib.h>

namespace shell {

void post_to_main_loop(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // Plain g_idle_add would use a lower priority and leave posted work waiting behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::function<void()> on_end_signals(std::function<void()> handler) {
  std::vector<guint> sources;
  for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
    sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, number,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // The source stays installed, so a second signal calls the handler again.
          return G_SOURCE_CONTINUE;
        },
        new std::function<void()>(handler), [](gpointer data) { delete static_cast<std::function<void()>*>(data); }));
  }
  return [sources] {
    for (const guint source : sources) g_source_remove(source);
  };
}

}  // namespace shell
