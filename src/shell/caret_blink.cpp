#include "shell/caret_blink.h"

#include <gtk/gtk.h>

namespace shell {

namespace {

// GTK's value of the timeout for "never".
constexpr gint kNoTimeout = G_MAXINT;

class CaretRest {
 public:
  CaretRest(GtkSettings* settings, guint timeout_seconds) : m_settings(settings), m_timeout(timeout_seconds) {
    g_object_ref(m_settings);
    wake();
  }

  ~CaretRest() {
    if (m_source != 0) g_source_remove(m_source);
    set_blinking(true);
    g_object_unref(m_settings);
  }

  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

  void wake() {
    set_blinking(true);
    if (m_source != 0) g_source_remove(m_source);
    m_source = g_timeout_add_seconds(m_timeout, rest, this);
  }

 private:
  static gboolean rest(gpointer self) {
    auto* caret = static_cast<CaretRest*>(self);
    caret->m_source = 0;
    caret->set_blinking(false);
    return G_SOURCE_REMOVE;
  }

  void set_blinking(bool blinking) {
    if (blinking == m_blinking) return;
    m_blinking = blinking;
    g_object_set(m_settings, "gtk-cursor-blink", blinking ? TRUE : FALSE, nullptr);
  }

  GtkSettings* m_settings;
  guint m_timeout;
  guint m_source = 0;
  bool m_blinking = true;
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
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, nullptr);
  if (!blink || timeout <= 0 || timeout == kNoTimeout) return;
  auto* caret = new CaretRest(settings, static_cast<guint>(timeout));
  g_object_set_data_full(G_OBJECT(view), "tuvek-caret-rest", caret,
                         [](gpointer owned) { delete static_cast<CaretRest*>(owned); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), caret);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), caret);
}

}  // namespace shell
