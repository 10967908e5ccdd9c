/*
 * Turns the GTK drag signals of the web view into enter, over, drop and leave events for the page.
 * The first motion or drop of a new drag asks for its URI list, which comes back through on_data;
 * enter waits for that list, and a drop that overtakes it is parked in m_drop_time until
 * received() can send it. m_drag marks the drag being followed, m_paths stays unset while the list
 * is awaited, and end() resets both for the next drag.
 */
#include "shell/native_drop.h"

#include <cmath>
#include <utility>

#include "app_handle.h"
#include "json/value.h"

namespace shell {

namespace {

constexpr std::string_view kEvent = "tuvek://drag-drop";

// A whole number of pixels stays an integer in the payload.
json::Value coordinate(double value) {
  // The bound keeps the cast well inside long long: 300.0 goes out as 300, while 150.5 and
  // anything from 1e9 up stay doubles.
  if (std::floor(value) == value && std::fabs(value) < 1e9) return json::Value(static_cast<long long>(value));
  return json::Value(value);
}

}  // namespace

NativeDrop::NativeDrop(WebKitWebView* view, std::shared_ptr<AppHandle> app) : m_view(view), m_app(std::move(app)) {
  // Connected before WebKit's class handlers run: a motion or drop answered
  // TRUE here never reaches them, and leave and data of our drags are
  // stopped before they do.
  m_signals = {
      g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this),
      g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this),
      g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this),
      g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this),
  };
}

NativeDrop::~NativeDrop() {
  for (gulong id : m_signals) g_signal_handler_disconnect(m_view, id);
  // A pending leave source holds a bare pointer to this object, so end() has to remove it here.
  end();
}

bool NativeDrop::ours(GdkDragContext* context) const { return context && context == m_drag; }

// At zoom 1.5 a widget x of 300 is 200 to the page; a zoom of zero or less counts as 1.
NativeDrop::Point NativeDrop::css_point(gint x, gint y) const {
  const double zoom = webkit_web_view_get_zoom_level(m_view);
  const double scale = zoom > 0 ? zoom : 1.0;
  return {x / scale, y / scale};
}

void NativeDrop::start(GdkDragContext* context, guint time) {
  end();
  // The reference keeps the address from being reused by a later drag, which the comparison in
  // ours() relies on.
  m_drag = static_cast<GdkDragContext*>(g_object_ref(context));
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  if (g_list_find(gdk_drag_context_list_targets(context), GDK_ATOM_TO_POINTER(uri_list))) {
    gtk_drag_get_data(GTK_WIDGET(m_view), context, uri_list, time);
  } else {
    // Dragged text, say, has no list to wait for: an empty list, unlike an unset one, lets enter
    // go out at once.
    m_paths.emplace();
  }
}

void NativeDrop::received(GtkSelectionData* data) {
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // Only local files: a web address or another scheme gives no path.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  m_paths = std::move(paths);
  if (!m_entered) {
    send("enter", &*m_paths, &m_last);
    m_entered = true;
  }
  // Here the drop came before the list. It succeeds only if at least one local path came out, and
  // end() follows gtk_drag_finish because that call still needs m_drag.
  if (m_drop_time) {
    send("drop", &*m_paths, &m_last);
    gtk_drag_finish(m_drag, !m_paths->empty(), FALSE, *m_drop_time);
    end();
  }
}

// A null argument leaves its key out: over carries only a position, leave neither.
void NativeDrop::send(const char* type, const std::vector<std::string>* paths, const Point* at) {
  json::Object payload{{"type", json::Value(type)}};
  if (paths) {
    json::Array list;
    for (const std::string& path : *paths) list.emplace_back(path);
    payload.emplace_back("paths", json::Value(std::move(list)));
  }
  if (at) {
    payload.emplace_back("position",
                         json::Value(json::Object{{"x", coordinate(at->x)}, {"y", coordinate(at->y)}}));
  }
  m_app->emit(kEvent, json::to_compact_text(json::Value(std::move(payload))));
}

void NativeDrop::end() {
  if (m_leave_source) g_source_remove(std::exchange(m_leave_source, 0));
  if (m_drag) g_object_unref(std::exchange(m_drag, nullptr));
  m_paths.reset();
  m_entered = false;
  m_drop_time.reset();
}

gboolean NativeDrop::on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<NativeDrop*>(data);
  if (gtk_drag_get_source_widget(context) == GTK_WIDGET(self->m_view)) return FALSE;  // the page's own drag
  if (!self->ours(context)) self->start(context, time);
  if (self->m_leave_source) g_source_remove(std::exchange(self->m_leave_source, 0));
  self->m_last = self->css_point(x, y);
  if (self->m_entered) {
    self->send("over", nullptr, &self->m_last);
  } else if (self->m_paths) {
    self->send("enter", &*self->m_paths, &self->m_last);
    self->m_entered = true;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void NativeDrop::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<NativeDrop*>(data);
  if (!self->ours(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also emits drag-leave just before drag-drop, so the leave waits for idle, where on_drop or
  // a further motion can still cancel it.
  if (!self->m_leave_source) self->m_leave_source = g_idle_add(on_leave_idle, self);
}

gboolean NativeDrop::on_leave_idle(gpointer data) {
  auto* self = static_cast<NativeDrop*>(data);
  // Cleared first, or end() would remove the source that the return value already removes.
  self->m_leave_source = 0;
  if (self->m_entered) self->send("leave", nullptr, nullptr);
  self->end();
  return G_SOURCE_REMOVE;
}

gboolean NativeDrop::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<NativeDrop*>(data);
  if (gtk_drag_get_source_widget(context) == GTK_WIDGET(self->m_view)) return FALSE;
  if (!self->ours(context)) self->start(context, time);
  if (self->m_leave_source) g_source_remove(std::exchange(self->m_leave_source, 0));
  self->m_last = self->css_point(x, y);
  if (!self->m_paths) {
    // The URI list is still on its way: the drop goes out when it arrives.
    self->m_drop_time = time;
    return TRUE;
  }
  // Still unsent only when the drop itself started the drag and no URI list was offered.
  if (!self->m_entered) self->send("enter", &*self->m_paths, &self->m_last);
  self->send("drop", &*self->m_paths, &self->m_last);
  gtk_drag_finish(context, !self->m_paths->empty(), FALSE, time);
  self->end();
  return TRUE;
}

void NativeDrop::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                         guint, gpointer data) {
  auto* self = static_cast<NativeDrop*>(data);
  if (!self->ours(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  self->received(selection);
}

}  // namespace shell
