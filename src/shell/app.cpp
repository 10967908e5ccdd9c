#include "shell/app.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib.h"
#include "platform/file_size_limit.h"
#include "platform/home.h"
#include "platform/launcher.h"
#include "run/heartbeat.h"
#include "shell/app_scheme.h"
#include "shell/assets.h"
#include "shell/caret_blink.h"
#include "shell/close_request.h"
#include "shell/config.h"
#include "shell/file_scheme.h"
#include "shell/ipc.h"
#include "shell/main_loop.h"
#include "shell/native_drop.h"
#include "shell/navigation.h"
#include "shell/shell_calls.h"
#include "shell/shell_handle.h"
#include "shell/window_icon.h"
#include "state/app_state.h"

namespace shell {

namespace {

constexpr int kFailureStatus = 101;
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(std::string_view message) {
  std::cerr << message << "\n";
  std::exit(kFailureStatus);
}

// The dictionary the spell checker uses: the user's language, or US English
// when the locale names none.
std::string spelling_language() {
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string language = *name;
    if (language == "C" || language == "POSIX") continue;
    language = language.substr(0, language.find_first_of(".@"));
    if (!language.empty()) return language;
  }
  return "en_US";
}

// Links that leave the application go to the default browser or mail
// program, the same way the open_url command hands them on.
void open_externally(const char* uri) {
  if (auto opened = platform::open_url(uri); !opened) std::cerr << "Failed to open link: " << opened.error() << "\n";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationDecision verdict = decide_navigation(uri ? uri : "");
  // The application has one window: a page of its own never opens another.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && verdict == NavigationDecision::Allow) {
    verdict = NavigationDecision::Refuse;
  }
  switch (verdict) {
    case NavigationDecision::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::OpenExternally:
      webkit_policy_decision_ignore(decision);
      open_externally(uri);
      break;
    case NavigationDecision::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

class Application final : public AppControl {
 public:
  Application(const config::AppContext& context, bool automation) : m_context(context), m_automation(automation) {}

  ~Application() override {
    if (m_stop_end_signals) m_stop_end_signals();
    disarm_close_deadline();
    m_ipc.reset();
    m_file_schemes.reset();
    // Joins the command thread and the task threads before the state goes.
    m_handler.reset();
    if (m_web_context) g_object_unref(m_web_context);
  }

  int run(int argc, char** argv) {
    GtkApplication* app = gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    m_app = app;
    g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<Application*>(self)->startup();
                     }),
                     this);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<Application*>(self)->activate();
                     }),
                     this);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    m_app = nullptr;
    shut_down();
    if (status != 0) {
      std::cerr << "error while running the application: status " << status << "\n";
      return kFailureStatus;
    }
    return m_exit_code;
  }

  bool restart_requested() const { return m_restart; }

  GtkWindow* main_window() override { return m_window; }
  void record_save_pick(const std::string& path) override { m_state->save_dialog_picks.lock()->insert(path); }
  std::shared_ptr<AppHandle> app_handle() override { return m_handle; }

  void exit(int code) override {
    m_exit_code = code;
    close();
  }

  void restart() override {
    m_restart = true;
    close();
  }

  void acknowledge_close() override { carry_out(m_close_request.acknowledged()); }

 private:
  // Runs in the first instance only, before any window exists.
  void startup() {
    m_state = std::make_shared<state::AppState>();
    m_heartbeat = std::make_unique<run::Heartbeat>(m_state);
    m_handle = std::make_shared<ShellHandle>();
    m_handler = std::make_unique<run::CommandHandler>(m_state);
    m_calls = make_shell_calls(*this);
    // A logout, a shutdown or a kill ends the program the way closing the
    // window does, after the page has saved what it can.
    m_stop_end_signals = on_end_signals([this] { carry_out(m_close_request.signal()); });

    WebKitWebsiteDataManager* data = nullptr;
    auto data_dir = platform::xdg_dir("XDG_DATA_HOME", ".local/share");
    auto cache_dir = platform::xdg_dir("XDG_CACHE_HOME", ".cache");
    if (data_dir && cache_dir) {
      // Persistent, so the page's local storage survives restarts.
      data = webkit_website_data_manager_new("base-data-directory", (*data_dir / "tuvek" / "webview").c_str(),
                                             "base-cache-directory", (*cache_dir / "tuvek" / "webview").c_str(),
                                             nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    m_web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    // Misspelled words are marked while the user types, in every view.
    webkit_web_context_set_spell_checking_enabled(m_web_context, TRUE);
    const std::string language = spelling_language();
    const gchar* languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_spell_checking_languages(m_web_context, languages);

    register_app_scheme(m_web_context, m_context);
    m_file_schemes = std::make_unique<FileSchemes>(m_web_context, m_state);

    if (m_automation) {
      webkit_web_context_set_automation_allowed(m_web_context, TRUE);
      g_signal_connect(m_web_context, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<Application*>(self)->automation_started(session);
                       }),
                       this);
    }
  }

  // Runs at the first launch, and in the first instance again whenever the
  // program is launched a second time: then it only brings the window back.
  void activate() {
    if (m_window) {
      gtk_window_deiconify(m_window);
      gtk_window_present(m_window);
      return;
    }
    if (m_started) return;
    m_started = true;
    create_window();
    setup_hook();
  }

  void create_window() {
    const config::WindowConfig& spec = config::kMainWindow;
    GtkWidget* window = gtk_application_window_new(m_app);
    m_window = GTK_WINDOW(window);
    gtk_window_set_title(m_window, std::string(spec.title).c_str());
    gtk_window_set_default_size(m_window, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(m_window, spec.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(m_window, spec.resizable);
    gtk_window_set_decorated(m_window, spec.decorations);
    gtk_window_set_keep_above(m_window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(m_window, spec.skip_taskbar);
    if (GdkPixbuf* icon = load_window_icon()) {
      gtk_window_set_icon(m_window, icon);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager",
                                          content, "settings", settings, "is-controlled-by-automation", m_automation,
                                          nullptr));
    m_ipc = std::make_unique<Ipc>(content, *m_handler, m_handle, *m_calls);
    g_object_unref(settings);
    g_object_unref(content);

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                       static_cast<Application*>(self)->page_process_ended(view, reason);
                     }),
                     this);
    if (m_automation) {
      // The driver ends its session by closing the view; the page itself
      // cannot close the window.
      g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         static_cast<Application*>(self)->close();
                       }),
                       this);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(m_view));
    m_handle->attach(m_view);
    m_ipc->attach(m_view, std::string(spec.label));
    m_drop = std::make_unique<NativeDrop>(m_view, m_handle);
    rest_carets_when_idle(m_view);
    // The window manager's close goes to the page first; see close_request.h.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       return static_cast<Application*>(self)->close_requested();
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<Application*>(self)->window_destroyed();
                     }),
                     this);
    webkit_web_view_load_uri(m_view, std::string(config::kStartUrl).c_str());
    gtk_widget_show_all(window);
    gtk_window_present(m_window);
  }

  // The page's process died (a crash in the renderer or the graphics
  // driver, or the system ending it for memory): the page is loaded again
  // rather than leaving a blank window; what was written is on disk up to
  // the last auto-save. A page that keeps dying at once is not reloaded for
  // ever.
  void page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last_page_reload < std::chrono::seconds(30)) {
      if (++m_quick_page_reloads > 3) {
        std::cerr << "The page's process ended again; not reloading it any more\n";
        return;
      }
    } else {
      m_quick_page_reloads = 0;
    }
    m_last_page_reload = now;
    std::cerr << "The page's process ended ("
              << (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed")
              << "); loading the page again\n";
    webkit_web_view_load_uri(view, std::string(config::kStartUrl).c_str());
  }

  // The start-up step: runs once the window exists and before the page's
  // first call can be served (calls arrive through this same main loop).
  void setup_hook() {
    run::start_up(*m_state);
    start_heartbeat();
  }

  // The desktop status heartbeat runs while the flag is set: it tells the
  // assistant's server that the application is open and which project it
  // shows.
  void start_heartbeat() { m_heartbeat->start(); }

  // When the window goes, the heartbeat stops, its thread is joined, so it
  // cannot write the status file again once shut_down has removed it.
  void window_destroyed() {
    disarm_close_deadline();
    m_heartbeat->stop();
    m_drop.reset();
    m_handle->attach(nullptr);
    m_window = nullptr;
    m_view = nullptr;
  }

  // After the event loop, in the instance that made the window only (a
  // second launch that handed over must not remove the running one's file):
  // the heartbeat and the command thread have ended, so no write of the
  // desktop status can land after its removal.
  void shut_down() {
    if (!m_started) return;
    m_heartbeat->stop();
    m_ipc.reset();
    m_handler.reset();
    if (auto cleared = m_state->clear_desktop_status(); !cleared) {
      std::cerr << "Failed to clear desktop status on shutdown: " << cleared.error() << "\n";
    }
  }

  void automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(config::kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver takes the application's own window instead of opening one.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       return static_cast<Application*>(self)->m_view;
                     }),
                     this);
  }

  // True keeps the window for now: the page ends the program itself.
  gboolean close_requested() {
    if (!m_view) return FALSE;
    carry_out(m_close_request.window_close());
    return TRUE;
  }

  void carry_out(const CloseRequest::Step& step) {
    if (step.disarm) disarm_close_deadline();
    if (step.arm.count() > 0) {
      disarm_close_deadline();
      m_close_deadline = g_timeout_add(
          static_cast<guint>(step.arm.count()),
          +[](gpointer self) -> gboolean {
            auto* app = static_cast<Application*>(self);
            app->m_close_deadline = 0;
            app->carry_out(app->m_close_request.deadline());
            return G_SOURCE_REMOVE;
          },
          this);
    }
    if (step.tell_page) {
      if (!m_view) {
        close();
        return;
      }
      // A page that already asks shows its question again, in front.
      if (step.ask && m_window) gtk_window_present(m_window);
      m_handle->emit("close-requested", step.ask ? R"({"ask":true})" : R"({"ask":false})");
    }
    if (step.close_now) close();
  }

  void disarm_close_deadline() {
    if (m_close_deadline != 0) g_source_remove(m_close_deadline);
    m_close_deadline = 0;
  }

  void close() {
    if (m_window) {
      gtk_widget_destroy(GTK_WIDGET(m_window));
    } else if (m_app) {
      g_application_quit(G_APPLICATION(m_app));
    }
  }

  const config::AppContext& m_context;
  const bool m_automation;
  GtkApplication* m_app = nullptr;
  std::shared_ptr<state::AppState> m_state;
  std::unique_ptr<run::Heartbeat> m_heartbeat;
  std::shared_ptr<ShellHandle> m_handle;
  std::unique_ptr<run::CommandHandler> m_handler;
  std::unique_ptr<ShellCalls> m_calls;
  std::unique_ptr<Ipc> m_ipc;
  std::unique_ptr<FileSchemes> m_file_schemes;
  std::unique_ptr<NativeDrop> m_drop;
  WebKitWebContext* m_web_context = nullptr;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::chrono::steady_clock::time_point m_last_page_reload{};
  int m_quick_page_reloads = 0;
  CloseRequest m_close_request;
  guint m_close_deadline = 0;
  std::function<void()> m_stop_end_signals;
  bool m_started = false;
  int m_exit_code = 0;
  bool m_restart = false;
};

// Builds the application context on a thread of its own with a fixed 8 MiB
// stack, so building it never depends on the main thread's stack limit.
config::AppContext build_context_on_thread() {
  struct Job {
    util::Result<config::AppContext> result = util::fail("not run");
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      +[](void* data) -> void* {
        pthread_setname_np(pthread_self(), "gen-context");
        static_cast<Job*>(data)->result = config::build_context(embedded_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) fatal("the generated context failed during creation: " + job.result.error());
  return *job.result;
}

}  // namespace

int run(int argc, char** argv) {
  platform::survive_file_size_limit();
  // WebKitWebDriver starts the program with --automation. No other launch
  // argument is used, and GApplication sees none: it would refuse a file
  // name or an unknown option, and a second launch would then end with an
  // error instead of bringing the running window back.
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
  static char fallback_name[] = "tuvek";
  char* gtk_args[] = {argc > 0 ? argv[0] : fallback_name, nullptr};

  // Where the program was started from, taken now: an update may replace the
  // file before a restart, and the restart must run the new one.
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);

  const config::AppContext context = build_context_on_thread();
  bool restart = false;
  int status = 0;
  {
    Application application(context, automation);
    status = application.run(1, gtk_args);
    restart = application.restart_requested();
  }
  if (restart) {
    // The old instance has let go of its single-instance name: the new image
    // registers afresh.
    execv(program.empty() ? argv[0] : program.c_str(), argv);
    std::cerr << "Failed to restart: " << std::strerror(errno) << "\n";
    return kFailureStatus;
  }
  return status;
}

}  // namespace shell
