/*
 * Answers the page's calls by name from a table of handlers built at construction, replying at
 * once or, for a shown dialog, when the user closes it. Names with the updater prefix are handed
 * on to the updater object instead. Window queries go through a wrapper that rejects them when the
 * main window is gone. Dialog calls are first logged for the tests, then answered from an
 * environment variable if it is set, and otherwise shown without blocking, with the reply kept
 * alive by the response handler. The handlers use GTK directly, so calls belong on the main
 * thread.
 */
#include "shell/shell_calls.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.h"
#include "shell/config.h"
#include "shell/updater_calls.h"

namespace shell {

namespace {

using Reply = std::shared_ptr<PageReply>;

// A missing key and a value of another type are treated alike: a number sent as "title" gives the
// fallback.
std::string text_arg(const json::Value& args, std::string_view key, std::string_view fallback = "") {
  const json::Value* value = args.find(key);
  return value && value->is_string() ? value->as_string() : std::string(fallback);
}

// Only a JSON true counts; a missing key, 1 or "true" reads as false.
bool bool_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  return value && value->is_bool() && value->as_bool();
}

void resolve(const Reply& reply, const json::Value& value) { reply->resolve_json(json::to_compact_text(value)); }

// Unset and empty differ: nullopt lets the real dialog appear, while an empty string is itself an
// answer, which the file dialogs take as a cancel.
std::optional<std::string> test_answer(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value) return std::nullopt;
  return std::string(value);
}

// One line per dialog call for the tests, which check what the page asked
// for (titles, button labels) also when a variable answers the dialog.
void log_dialog(std::string_view call, const json::Value& args) {
  const char* log = std::getenv("TUVEK_TEST_DIALOG_LOG");
  if (!log || !*log) return;
  const std::string line =
      json::to_compact_text(json::Value(json::Object{{"call", json::Value(call)}, {"args", args}})) + "\n";
  // Appending and closing for each call keeps earlier lines and has this one written out before
  // the dialog is answered. A log that cannot be opened is skipped, and the call goes on.
  if (std::FILE* out = std::fopen(log, "a")) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
  }
}

// Empty pieces are kept: "/a:/b" gives "/a" and "/b", "/a:" gives "/a" and "". Empty text gives
// one empty string, not an empty list, so open_dialog tests for that case before it calls this.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    // For the last piece `end` is npos; `end - start` is then still larger than what remains, and
    // substr cuts it to the end of the text.
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// A chosen path or paths as the page expects them: null when nothing was
// chosen, a list when several may be.
json::Value chosen(const std::vector<std::string>& paths, bool multiple) {
  // Tested before `multiple`, so a cancelled multiple selection answers null and not an empty
  // list.
  if (paths.empty()) return json::Value();
  // A single selection takes the first path and drops the others, as when a test variable holds
  // "/a:/b" but the page did not ask for several.
  if (!multiple) return json::Value(paths.front());
  json::Array list;
  for (const std::string& path : paths) list.emplace_back(path);
  return json::Value(std::move(list));
}

// Turns the page's filters into GTK ones: {"name":"Images","extensions":["png"]} becomes a filter
// "Images" with the patterns *.png and *.PNG. Extensions come without the dot, and entries that
// are not strings are passed over.
void add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Value* filters = args.find("filters");
  if (!filters || !filters->is_array()) return;
  for (const json::Value& filter : filters->as_array()) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, text_arg(filter, "name").c_str());
    if (const json::Value* extensions = filter.find("extensions"); extensions && extensions->is_array()) {
      for (const json::Value& extension : extensions->as_array()) {
        if (!extension.is_string()) continue;
        // GTK 3 patterns are case-sensitive; offer both usual spellings.
        gchar* lower = g_ascii_strdown(extension.as_string().c_str(), -1);
        gchar* upper = g_ascii_strup(extension.as_string().c_str(), -1);
        gtk_file_filter_add_pattern(gtk_filter, (std::string("*.") + lower).c_str());
        gtk_file_filter_add_pattern(gtk_filter, (std::string("*.") + upper).c_str());
        g_free(lower);
        g_free(upper);
      }
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// An existing folder is opened as it is. Any other path is split: "/work/plan.txt" opens "/work"
// and, when saving, suggests "plan.txt". If "/work" does not exist, the chooser keeps its own
// starting folder but still gets the name.
void set_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  // GTK accepts a suggested name only in a saving chooser, so opening ignores the file part.
  if (saving) gtk_file_chooser_set_current_name(chooser, name);
  g_free(folder);
  g_free(name);
}

// Calls `done` with the dialog's answer. The handler outlives its own call
// even when `done` destroys the dialog: GLib holds the closure while it runs.
void on_response(gpointer dialog, std::function<void(gint)> done) {
  using Done = std::function<void(gint)>;
  // The function moves to the heap as the handler's user data, and GLib deletes it when the
  // connection goes, so whatever `done` captured lives exactly that long. The same handler
  // signature fits the "response" signal of both GtkDialog and GtkNativeDialog.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](gpointer, gint response, gpointer data) { (*static_cast<Done*>(data))(response); }),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags{});
}

// Runs a native file chooser and answers with what the user picked.
void run_file_chooser(GtkWindow* parent, GtkFileChooserAction action, const json::Value& args, Reply reply,
                      std::function<void(const std::string&)> on_saved = {}) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // A save picks one path, so "multiple" is ignored there and the answer is a string or null, not
  // a list.
  const bool multiple = !saving && bool_arg(args, "multiple");
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(text_arg(args, "title").c_str(), parent, action, saving ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
  set_default_path(chooser, text_arg(args, "defaultPath"), saving);
  add_filters(chooser, args);

  // This function returns while the chooser is still open; the captured reply waits here for the
  // answer. The raw `native` stays valid because the handler itself gives up the reference taken
  // at creation.
  on_response(native, [native, reply = std::move(reply), multiple, on_saved](gint response) {
    std::vector<std::string> paths;
    // Cancelling or closing the chooser leaves the list empty, which `chosen` turns into null.
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
      for (GSList* item = files; item; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
      // GTK hands over both the list and its strings, so both are freed once the paths are copied.
      g_slist_free_full(files, g_free);
    }
    // Runs before the reply, so a picked save path is already recorded when the page hears of it
    // and may try to write there. Open dialogs pass no callback.
    if (on_saved && paths.size() == 1) on_saved(paths.front());
    resolve(reply, chosen(paths, multiple));
    g_object_unref(native);
  });
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Decides the form of the answer as well as the buttons: Ok answers null, the other two a boolean.
enum class MessageButtons { Ok, YesNo, OkCancel };

void run_message_dialog(GtkWindow* parent, MessageButtons buttons, const json::Value& args, Reply reply) {
  // A "warning" or "error" kind wins over the buttons; any other kind shows as information with a
  // lone OK button and as a question otherwise.
  const std::string kind = text_arg(args, "kind", "info");
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                              : buttons == MessageButtons::Ok ? GTK_MESSAGE_INFO
                                                              : GTK_MESSAGE_QUESTION;
  // The message goes in as an argument to "%s", so a percent sign in the page's text, as in "50%
  // done", is shown and not read as a format directive. The dialog starts without buttons because
  // their labels come from the page.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title", config::kProductName).c_str());
  switch (buttons) {
    case MessageButtons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(args, "cancelLabel", "No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(args, "okLabel", "Yes").c_str(), GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
      break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(args, "cancelLabel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      break;
  }
  on_response(dialog, [dialog, reply = std::move(reply), buttons](gint response) {
    if (buttons == MessageButtons::Ok) {
      resolve(reply, json::Value());
    } else {
      // Closing the dialog from its title bar gives a response that is neither of these, so it
      // counts as a no.
      resolve(reply, json::Value(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
    }
    gtk_widget_destroy(dialog);
  });
  gtk_widget_show_all(dialog);
}

class Calls final : public ShellCalls {
 public:
  // Handlers capture `this`, so the object has to stay at its address and outlive any save chooser
  // still open, whose callback uses m_control.
  explicit Calls(AppControl& control) : m_control(control), m_updater(make_updater_calls(control.app_handle())) {
    install();
  }

  void handle(std::string_view name, const json::Value& args, Reply reply) override {
    // Matches the prefix only; an unknown updater name is passed on too and is rejected there.
    if (name.starts_with("plugin:updater|")) {
      m_updater->handle(name, args, std::move(reply));
      return;
    }
    auto found = m_handlers.find(name);
    if (found == m_handlers.end()) {
      reply->reject_text(std::string(name) + " is not supported on Linux");
      return;
    }
    // The handler gets the reply by reference; one that answers later has to keep its own copy of
    // the shared pointer.
    found->second(args, reply);
  }

 private:
  using Handler = std::function<void(const json::Value&, const Reply&)>;

  // Window queries need the window; once it is gone they fail.
  void window_call(std::string_view name, std::function<json::Value(GtkWindow*, const json::Value&)> body) {
    m_handlers.emplace(name, [this, body = std::move(body)](const json::Value& args, const Reply& reply) {
      // Looked up on every call and not stored, since the window can close between two calls.
      GtkWindow* window = m_control.main_window();
      if (!window) {
        reply->reject_text("The main window is closed");
        return;
      }
      resolve(reply, body(window, args));
    });
  }

  void open_dialog(const json::Value& args, const Reply& reply) {
    log_dialog("plugin:dialog|open", args);
    const bool directory = bool_arg(args, "directory");
    const bool multiple = bool_arg(args, "multiple");
    if (auto answer = test_answer(directory ? "TUVEK_TEST_PICK_FOLDER" : "TUVEK_TEST_PICK_FILE")) {
      resolve(reply, chosen(answer->empty() ? std::vector<std::string>{} : split(*answer, ':'), multiple));
      return;
    }
    // Unlike window_call, a missing main window is no error here: GTK accepts a null parent and
    // shows the chooser on its own.
    run_file_chooser(m_control.main_window(),
                     directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, args, reply);
  }

  void save_dialog(const json::Value& args, const Reply& reply) {
    log_dialog("plugin:dialog|save", args);
    if (auto answer = test_answer("TUVEK_TEST_SAVE_PATH")) {
      // A path from the test variable is recorded like a real choice, so later writes to it are
      // treated the same way.
      if (!answer->empty()) m_control.record_save_pick(*answer);
      resolve(reply, answer->empty() ? json::Value() : json::Value(*answer));
      return;
    }
    run_file_chooser(m_control.main_window(), GTK_FILE_CHOOSER_ACTION_SAVE, args, reply,
                     [this](const std::string& path) { m_control.record_save_pick(path); });
  }

  void message_dialog(std::string_view call, MessageButtons buttons, const json::Value& args, const Reply& reply) {
    log_dialog(call, args);
    if (auto answer = test_answer("TUVEK_TEST_DIALOG_ANSWER")) {
      // Only the exact text "yes" is a yes; "Yes" or an empty value answers false.
      resolve(reply, buttons == MessageButtons::Ok ? json::Value() : json::Value(*answer == "yes"));
      return;
    }
    run_message_dialog(m_control.main_window(), buttons, args, reply);
  }

  void install() {
    auto constant = [this](std::string_view name, json::Value value) {
      m_handlers.emplace(name, [value](const json::Value&, const Reply& reply) { resolve(reply, value); });
    };
    constant("plugin:app|name", json::Value(config::kProductName));
    constant("plugin:app|version", json::Value(config::kVersion));
    constant("plugin:app|shell_version", json::Value(config::kVersion));
    constant("plugin:app|identifier", json::Value(config::kIdentifier));

    window_call("plugin:window|set_title", [](GtkWindow* window, const json::Value& args) {
      gtk_window_set_title(window, text_arg(args, "title").c_str());
      return json::Value();
    });
    window_call("plugin:window|title", [](GtkWindow* window, const json::Value&) {
      const char* title = gtk_window_get_title(window);
      return json::Value(title ? title : "");
    });
    window_call("plugin:window|is_maximized",
                [](GtkWindow* window, const json::Value&) { return json::Value(bool(gtk_window_is_maximized(window))); });
    window_call("plugin:window|is_focused",
                [](GtkWindow* window, const json::Value&) { return json::Value(bool(gtk_window_is_active(window))); });
    window_call("plugin:window|is_visible", [](GtkWindow* window, const json::Value&) {
      return json::Value(bool(gtk_widget_get_visible(GTK_WIDGET(window))));
    });
    window_call("plugin:window|internal_toggle_maximize", [](GtkWindow* window, const json::Value&) {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return json::Value();
    });
    window_call("plugin:window|scale_factor", [](GtkWindow* window, const json::Value&) {
      return json::Value(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    });
    window_call("plugin:window|inner_size", [](GtkWindow* window, const json::Value&) {
      // Measures the content, not the outer window, in GTK's logical pixels: a width of 800 at
      // scale factor 2 covers 1600 device pixels. A window without a child reports 0 by 0.
      GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
      const int width = content ? gtk_widget_get_allocated_width(content) : 0;
      const int height = content ? gtk_widget_get_allocated_height(content) : 0;
      return json::Value(json::Object{{"width", json::Value(width)}, {"height", json::Value(height)}});
    });

    m_handlers.emplace("plugin:dialog|open", [this](const json::Value& args, const Reply& reply) { open_dialog(args, reply); });
    m_handlers.emplace("plugin:dialog|save", [this](const json::Value& args, const Reply& reply) { save_dialog(args, reply); });
    m_handlers.emplace("plugin:dialog|message", [this](const json::Value& args, const Reply& reply) {
      message_dialog("plugin:dialog|message", MessageButtons::Ok, args, reply);
    });
    m_handlers.emplace("plugin:dialog|ask", [this](const json::Value& args, const Reply& reply) {
      message_dialog("plugin:dialog|ask", MessageButtons::YesNo, args, reply);
    });
    m_handlers.emplace("plugin:dialog|confirm", [this](const json::Value& args, const Reply& reply) {
      message_dialog("plugin:dialog|confirm", MessageButtons::OkCancel, args, reply);
    });

    m_handlers.emplace("plugin:process|exit", [this](const json::Value& args, const Reply& reply) {
      const json::Value* code = args.find("code");
      // The reply goes out before the program is told to end; the restart handler keeps the same
      // order. A missing or non-integer code exits with 0.
      resolve(reply, json::Value());
      m_control.exit(code && code->is_integer() ? static_cast<int>(code->as_i64()) : 0);
    });
    m_handlers.emplace("plugin:app|acknowledge_close", [this](const json::Value&, const Reply& reply) {
      resolve(reply, json::Value());
      m_control.acknowledge_close();
    });
    m_handlers.emplace("plugin:process|restart", [this](const json::Value&, const Reply& reply) {
      resolve(reply, json::Value());
      m_control.restart();
    });
  }

  AppControl& m_control;
  std::unique_ptr<ShellCalls> m_updater;
  // The keys are views that own no text. This works because every name registered in install() is
  // a string literal; a name built at run time would dangle.
  std::unordered_map<std::string_view, Handler> m_handlers;
};

}  // namespace

std::unique_ptr<ShellCalls> make_shell_calls(AppControl& control) { return std::make_unique<Calls>(control); }

}  // namespace shell
