#include "shell/caret_blink.h"

#include <gtk/gtk.h>

namespace shell {

namespace {

// GTK's value of the timeout for "never".
constexpr gint kNoTimeout = G_MAXINT;
// A blink period (ms) of some weeks: a caret blinking at it holds still.
constexpr gint kStillBlinkTime = G_MAXINT;

// A resting caret keeps blinking at a period too long to end, rather than
// have blinking switched off: WebKit draws the page again every frame for
// as long as a caret that was shown when blinking went off stays where it
// is. Either way a caret rests in the half of its blink it was in.
class CaretRest {
 public:
  CaretRest(GtkSettings* settings, guint timeout_seconds, gint blink_time)
      : m_settings(settings), m_timeout(timeout_seconds), m_blink_time(blink_time) {
    g_object_ref(m_settings);
    wake();
  }

  ~CaretRest() {
    if (m_source != 0) g_source_remove(m_source);
    set_resting(false);
    g_object_unref(m_settings);
  }

  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

  void wake() {
    set_resting(false);
    if (m_source != 0) g_source_remove(m_source);
    m_source = g_timeout_add_seconds(m_timeout, rest, this);
  }

 private:
  static gboolean rest(gpointer self) {
    auto* caret = static_cast<CaretRest*>(self);
    caret->m_source = 0;
    caret->set_resting(true);
    return G_SOURCE_REMOVE;
  }

  void set_resting(bool resting) {
    if (resting == m_resting) return;
    m_resting = resting;
    g_object_set(m_settings, "gtk-cursor-blink-time", resting ? kStillBlinkTime : m_blink_time, nullptr);
  }

  GtkSettings* m_settings;
  guint m_timeout;
  gint m_blink_time;
  guint m_source = 0;
  bool m_resting = false;
};

gboolean on_input(GtkWidget*, GdkEvent*, gpointer caret) {
  static_cast<CaretRest*>(caret)->wake();
  return FALSE;  // the event goes on to the page
}

}  // namespace

void rest_carets_when_idle(WebKitWebView* view) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(view));
  gboolean blink = FALSE;
  gint timeout = kNoTimeout;
  gint blink_time = 0;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, "gtk-cursor-blink-time",
               &blink_time, nullptr);
  if (!blink || timeout <= 0 || timeout == kNoTimeout) return;
  auto* caret = new CaretRest(settings, static_cast<guint>(timeout), blink_time);
  g_object_set_data_full(G_OBJECT(view), "tuvek-caret-rest", caret,
                         [](gpointer owned) { delete static_cast<CaretRest*>(owned); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), caret);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), caret);
}

}  // namespace shell
