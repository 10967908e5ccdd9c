// tuvek-drag-source: a small window that other programs' drags come from,
// for the window tests of native file drop. It offers the URIs it is given
// as text/uri-list, as a file manager does.
//
//   tuvek-drag-source TITLE X Y URI...
//
// Shows a 160 × 160 window titled TITLE at X, Y, prints "ready" once it is
// on screen, and runs until it is killed. A press in the window and a move
// of the pointer start the drag.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtk/gtk.h>

namespace {

std::vector<gchar*> uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, uris.data());
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: tuvek-drag-source TITLE X Y URI...\n");
    return 2;
  }
  for (int i = 4; i < argc; ++i) uris.push_back(argv[i]);
  uris.push_back(nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), area);

  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
