#pragma once

// Files dragged onto the window from other programs are taken by the shell,
// never by the page: WebKit would otherwise hand them to the page as a
// browser drop, or navigate to a dropped link. The page hears one event per
// phase of such a drag, "tuvek://drag-drop", with a payload of
//   {"type":"enter","paths":[…],"position":{"x":…,"y":…}}
//   {"type":"over","position":{…}}
//   {"type":"leave"}
//   {"type":"drop","paths":[…],"position":{…}}
// Paths are the local files of the drag's text/uri-list (anything that is not
// a local file is left out, so a dragged web link gives no paths); positions
// are in CSS pixels of the view. Drags that start in the page itself stay
// the page's own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

class AppHandle;

namespace shell {

class NativeDrop {
 public:
  //! Takes the drag-destination signals of `view` ahead of WebKit's own
  //! handlers; events go out through `app`. Main thread only.
  NativeDrop(WebKitWebView* view, std::shared_ptr<AppHandle> app);
  ~NativeDrop();
  NativeDrop(const NativeDrop&) = delete;
  NativeDrop& operator=(const NativeDrop&) = delete;

 private:
  struct Point {
    double x = 0;
    double y = 0;
  };

  bool ours(GdkDragContext* context) const;
  void start(GdkDragContext* context, guint time);
  void received(GtkSelectionData* data);
  void send(const char* type, const std::vector<std::string>* paths, const Point* at);
  void end();
  Point css_point(gint x, gint y) const;

  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info, guint time,
                      gpointer self);
  static gboolean on_leave_idle(gpointer self);

  WebKitWebView* m_view;
  std::shared_ptr<AppHandle> m_app;
  std::vector<gulong> m_signals;

  // The drag from outside under way, if any.
  GdkDragContext* m_drag = nullptr;
  //! Its local paths, once the source has sent its URI list.
  std::optional<std::vector<std::string>> m_paths;
  bool m_entered = false;
  Point m_last;
  //! A drop that arrived before the URI list did: its time.
  std::optional<guint> m_drop_time;
  //! GTK sends "leave" just before "drop"; the leave is held back until the
  //! main loop is idle, and a drop cancels it.
  guint m_leave_source = 0;
};

}  // namespace shell
