// A bare WebKitGTK window showing a one-line page: the reference that the
// start-up benchmark (bench/e2e/startup.mjs) holds the program against.
// It is started the same way, by WebKitWebDriver with --automation, and
// does only what any WebKitGTK program must to show a page: GTK set-up, a
// web context, a window with a web view, the page from a scheme of its own
// (as the program serves its front end), and the automation session's view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr char k_page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title></head>"
    "<body><p class=\"bare\">A bare WebKitGTK window.</p></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(k_page, sizeof k_page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof k_page - 1, "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The driver takes this window's view instead of opening one.
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) { return view; }),
                                        view);
                     }),
                     view);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                       gtk_widget_destroy(GTK_WIDGET(window));
                     }),
                     window);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
