#include "platform/launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "util/os_error.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
// How long the bus may take to say whether a file manager is there.
constexpr int BUS_QUERY_TIMEOUT_MS = 2000;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeChars {
  void operator()(char* text) const { g_free(text); }
};
using CharsPtr = std::unique_ptr<char, GFreeChars>;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

std::string message_of(GError* error) { return error && error->message ? error->message : "Unknown error"; }

// In tests the hand-off is recorded instead of made. True when it was.
bool recorded_instead(std::string_view uri) {
  const char* log = std::getenv("TUVEK_TEST_OPEN_URL_LOG");
  if (log == nullptr || *log == '\0') return false;
  std::string line(uri);
  line.push_back('\n');
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // One write per line: lines of calls made at the same time never mix.
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  return true;
}

util::Result<std::string> file_uri(const fs::path& path) {
  GError* raw = nullptr;
  CharsPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  ErrorPtr error(raw);
  if (!uri) return util::fail(message_of(error.get()));
  return std::string(uri.get());
}

util::Status launch_default_for_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  ErrorPtr error(raw);
  return util::fail(message_of(error.get()));
}

// Whether the bus knows the file manager service: running now, or startable
// on demand. A bus that does not answer counts as no.
bool file_manager_available(GDBusConnection* bus) {
  auto ask = [bus](const char* method, GVariant* parameters, const GVariantType* reply_type) {
    return VariantPtr(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, BUS_QUERY_TIMEOUT_MS, nullptr, nullptr));
  };
  if (auto owned = ask("NameHasOwner", g_variant_new("(s)", FILE_MANAGER_NAME), G_VARIANT_TYPE("(b)"))) {
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner) return true;
  }
  auto activatable = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
  if (!activatable) return false;
  VariantPtr names(g_variant_get_child_value(activatable.get(), 0));
  gsize count = 0;
  const gchar** list = g_variant_get_strv(names.get(), &count);
  bool found = false;
  for (gsize i = 0; i < count && !found; ++i) found = g_strcmp0(list[i], FILE_MANAGER_NAME) == 0;
  g_free(list);
  return found;
}

// Asks the file manager to show the item selected. The reply is not
// awaited (a file manager may answer only once its window is up), but the
// call is flushed onto the bus before we return. True when it was sent.
bool show_items_over_bus(const std::string& uri) {
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus || !file_manager_available(bus.get())) return false;
  ObjectPtr<GDBusMessage> message(
      g_dbus_message_new_method_call(FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowItems"));
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_message_set_body(message.get(), g_variant_new("(^ass)", uris, ""));
  g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  return g_dbus_connection_send_message(bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                        nullptr) &&
         g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

}  // namespace

util::Result<std::string> parse_external_url(std::string_view url) {
  // Relaxed parsing drops blanks around the address and keeps escapes it
  // cannot decode ("%zz"), as a browser's address bar would; the scheme
  // normalisation gives an http(s) address without a path its "/".
  std::string text(url);
  if (text.find('\0') != std::string::npos) return util::fail("Invalid URL: invalid character");
  GError* raw = nullptr;
  GUri* parsed = g_uri_parse(text.c_str(),
                             static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE |
                                                    G_URI_FLAGS_PARSE_RELAXED),
                             &raw);
  ErrorPtr error(raw);
  if (!parsed) return util::fail("Invalid URL: " + message_of(error.get()));
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, g_uri_unref);
  CharsPtr lowered(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
  std::string scheme(lowered.get());
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    return util::fail("URL scheme '" + scheme + "' not allowed. Only http, https, and mailto are permitted.");
  }
  // A web address names a host; "https:" alone would hand the browser an
  // address that goes nowhere.
  const char* host = g_uri_get_host(uri.get());
  if (scheme != "mailto" && (host == nullptr || *host == '\0')) return util::fail("Invalid URL: empty host");
  CharsPtr serialised(g_uri_to_string(uri.get()));
  return std::string(serialised.get());
}

util::Status open_url(std::string_view url) {
  std::string address = TRY(parse_external_url(url));
  if (recorded_instead(address)) return {};
  if (auto launched = launch_default_for_uri(address); !launched) {
    return util::fail("Failed to open URL: " + launched.error());
  }
  return {};
}

util::Status open_file(const fs::path& file) {
  std::string uri = TRY(file_uri(file));
  if (recorded_instead(uri)) return {};
  return launch_default_for_uri(uri);
}

util::Result<bool> open_with_default_for_name(const fs::path& file) {
  gboolean uncertain = FALSE;
  CharsPtr type(g_content_type_guess(file.filename().c_str(), nullptr, 0, &uncertain));
  if (!type || uncertain) return false;
  ObjectPtr<GAppInfo> application(g_app_info_get_default_for_type(type.get(), FALSE));
  if (!application) return false;
  std::string uri = TRY(file_uri(file));
  if (recorded_instead(uri)) return true;
  ObjectPtr<GFile> handed(g_file_new_for_path(file.c_str()));
  GList files{handed.get(), nullptr, nullptr};
  GError* raw = nullptr;
  if (!g_app_info_launch(application.get(), &files, nullptr, &raw)) {
    ErrorPtr error(raw);
    return util::fail(message_of(error.get()));
  }
  return true;
}

util::Status reveal_item(const fs::path& item) {
  std::string uri = TRY(file_uri(item));
  if (recorded_instead(uri)) return {};
  if (show_items_over_bus(uri)) return {};
  // No file manager service: open the folder that holds the item, which
  // shows it among its neighbours.
  fs::path folder = item.has_relative_path() ? item.parent_path() : item;
  return launch_default_for_uri(TRY(file_uri(folder)));
}

}  // namespace platform
