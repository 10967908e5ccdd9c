#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/project_client.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Environment;
using testing_support::InvokeCall;
using testing_support::run_invoke;
using testing_support::TempDir;

std::string error_text(std::string_view text) { return "err:" + std::string(text); }

// A desktop of our own, headless: one application, a recorder, is the
// default for the types the tests open; the MIME database is the system's,
// but no other application is visible; the session bus is a socket that is
// not there, unless a test brings its own.
class Desktop {
 public:
  Desktop() {
    fs::create_directories(m_dir / "home");
    fs::create_directories(m_dir / "data/applications");
    fs::create_directories(m_dir / "config");
    fs::create_directories(m_dir / "config-dirs");
    fs::create_directories(m_dir / "data-dirs");
    fs::create_directory_symlink("/usr/share/mime", m_dir / "data-dirs/mime");
    auto recorder =
        m_dir.write("recorder.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + recorded_file().string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    m_dir.write("data/applications/recorder.desktop",
                "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                    " %u\nMimeType=application/pdf;text/markdown;inode/directory;"
                    "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
    m_dir.write("config/mimeapps.list",
                "[Default Applications]\napplication/pdf=recorder.desktop\ntext/markdown=recorder.desktop\n"
                "inode/directory=recorder.desktop\nx-scheme-handler/http=recorder.desktop\n"
                "x-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n");
    fs::create_directories(project());
    m_dir.write("project/sub/a.md", "a");
    m_dir.write("project/a;touch Z.pdf", "%PDF-1.4\n");
    m_dir.write("project/blob.bin", std::string("\0\1\2\3 no type", 13));
    m_dir.write("o.pdf", "%PDF-1.4\n");
  }

  fs::path project() const { return m_dir / "project"; }
  fs::path canonical_project() const { return fs::canonical(project()); }
  fs::path recorded_file() const { return m_dir / "recorded.txt"; }
  const TempDir& dir() const { return m_dir; }

  Environment environment() const {
    return {{"HOME", (m_dir / "home").string()},
            {"XDG_DATA_HOME", (m_dir / "data").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"XDG_DATA_DIRS", (m_dir / "data-dirs").string()},
            {"XDG_CONFIG_DIRS", (m_dir / "config-dirs").string()},
            {"XDG_CACHE_HOME", (m_dir / "cache").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus-socket").string()},
            {"TUVEK_TEST_OPEN_URL_LOG", std::nullopt}};
  }

  // The recorder runs detached from the launch; wait (bounded) until it
  // has written `count` lines.
  std::vector<std::string> recorded(std::size_t count) const {
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 200; ++attempt) {
      lines = lines_of(TempDir::read(recorded_file()));
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  InvokeCall open_project() const { return {"set_root_path", {{"path", json::Value(project().string())}}}; }

 private:
  TempDir m_dir;
};

InvokeCall call(std::string cmd, std::string key, std::string value) {
  return {std::move(cmd), {{std::move(key), json::Value(std::move(value))}}};
}

// Every hand-off of the three commands, through the real GIO with the
// desktop above: what starts, what each handler receives, and the refusals.
TEST(DesktopHandOff, GioHandsEachItemToItsDefaultApplication) {
  Desktop desktop;
  auto run = run_invoke(
      {
          desktop.open_project(),
          call("open_url", "url", "https://example.com"),
          call("open_url", "url", "MAILTO:a@b.c"),
          call("open_url", "url", "file:///etc/passwd"),
          call("open_url", "url", "not a url"),
          call("open_with_default_app", "path", "a;touch Z.pdf"),
          call("open_with_default_app", "path", "../o.pdf"),
          call("open_with_default_app", "path", "../missing.pdf"),
          call("open_with_default_app", "path", "blob.bin"),
          call("reveal_item_in_file_manager", "path", "sub/a.md"),
          call("reveal_item_in_file_manager", "path", "gone.md"),
      },
      desktop.environment());
  const std::vector<std::string>& r = run.replies;
  ASSERT_EQ(r[0], "ok:null") << run.errors;
  EXPECT_EQ(r[1], "ok:null");
  EXPECT_EQ(r[2], "ok:null");
  EXPECT_EQ(r[3], error_text("URL scheme 'file' not allowed. Only http, https, and mailto are permitted."));
  EXPECT_TRUE(r[4].starts_with(error_text("Invalid URL: "))) << r[4];
  EXPECT_EQ(r[5], "ok:null") << run.errors;
  EXPECT_EQ(r[6], error_text("Path traversal not allowed"));
  EXPECT_EQ(r[7], error_text("Invalid path: No such file or directory (os error 2)"));
  EXPECT_EQ(r[8],
            error_text("Failed to open file with default app: No application is registered as handling this file"));
  EXPECT_EQ(r[9], "ok:null") << run.errors;
  EXPECT_EQ(r[10], error_text("Item not found: gone.md"));

  // The launches run detached, so their order is not fixed. Local files
  // reach the handler as paths; with no file manager on the bus, the
  // revealed item's folder is opened.
  auto recorded = desktop.recorded(4);
  std::sort(recorded.begin(), recorded.end());
  fs::path project = desktop.canonical_project();
  std::vector<std::string> expected = {(project / "a;touch Z.pdf").string(), (project / "sub").string(),
                                       "https://example.com/", "mailto:a@b.c"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded, expected);
  // The name reached the handler as one argument; no shell ran its text.
  EXPECT_FALSE(fs::exists(desktop.project() / "Z"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "Z"));
}

// With the test log named, the same calls start nothing and log the URI
// each would hand on.
TEST(DesktopHandOff, TestLogRecordsInsteadOfStarting) {
  Desktop desktop;
  fs::path log = desktop.dir() / "opened.txt";
  Environment environment = desktop.environment();
  environment["TUVEK_TEST_OPEN_URL_LOG"] = log.string();
  auto run = run_invoke(
      {
          desktop.open_project(),
          call("open_url", "url", "https://example.com"),
          call("open_url", "url", "MAILTO:a@b.c"),
          call("open_url", "url", "file:///etc/passwd"),
          call("open_with_default_app", "path", "a;touch Z.pdf"),
          call("open_with_default_app", "path", "../o.pdf"),
          call("reveal_item_in_file_manager", "path", "sub/a.md"),
          call("reveal_item_in_file_manager", "path", "gone.md"),
      },
      environment);
  EXPECT_EQ(run.replies, (std::vector<std::string>{
                             "ok:null", "ok:null", "ok:null",
                             error_text("URL scheme 'file' not allowed. Only http, https, and mailto are permitted."),
                             "ok:null", error_text("Path traversal not allowed"), "ok:null",
                             error_text("Item not found: gone.md")}))
      << run.errors;
  std::string project = "file://" + desktop.canonical_project().string();
  EXPECT_EQ(TempDir::read(log), "https://example.com/\nmailto:a@b.c\n" + project + "/a%3Btouch%20Z.pdf\n" + project +
                                    "/sub/a.md\n");
  EXPECT_FALSE(fs::exists(desktop.recorded_file()));
}

// A file manager on the session bus is asked to show the item itself; the
// folder is not opened then.
TEST(DesktopHandOff, RevealAsksTheFileManagerOnTheSessionBus) {
  Desktop desktop;
  fs::path calls = desktop.dir() / "show-items.txt";
  Environment environment = desktop.environment();
  environment.erase("DBUS_SESSION_BUS_ADDRESS");  // dbus-run-session sets its own
  auto run = run_invoke({desktop.open_project(), call("reveal_item_in_file_manager", "path", "sub/a.md")},
                        environment,
                        {"dbus-run-session", "--", "/usr/bin/python3",
                         std::string(TUVEK_SOURCE_DIR) + "/tests/fixtures/desktop/file_manager.py", calls.string()});
  EXPECT_EQ(run.replies, (std::vector<std::string>{"ok:null", "ok:null"})) << run.errors;
  EXPECT_EQ(TempDir::read(calls), "file://" + (desktop.canonical_project() / "sub/a.md").string() + "\t\n");
  EXPECT_FALSE(fs::exists(desktop.recorded_file()));
}

// What is refused before anything is handed on: no project, and the paths
// and addresses the checks turn away. Nothing here reaches GIO.
TEST(DesktopHandOff, RefusalsBeforeAnyHandOff) {
  testing_support::ProjectClient project;
  EXPECT_EQ(project.call("open_with_default_app", {{"path", "a.pdf"}}), error_text("No root path set"));
  EXPECT_EQ(project.call("reveal_item_in_file_manager", {{"path", ""}}), error_text("No root path set"));
  project.write("a.pdf", "pdf");
  project.write("../secret.pdf", "secret");
  fs::create_symlink(project.outside() / "secret.pdf", project / "out.pdf");
  fs::create_directory_symlink(project.outside(), project / "out");
  fs::create_directory_symlink(project.root(), project.outside() / "back");
  ASSERT_EQ(project.open(), "ok:null");

  struct Case {
    std::string command;
    std::string path;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"open_with_default_app", "out.pdf", error_text("Path traversal not allowed")},
      {"open_with_default_app", "../secret.pdf", error_text("Path traversal not allowed")},
      {"open_with_default_app", std::string("a.pdf\0x", 7), error_text("Invalid path")},
      {"reveal_item_in_file_manager", "out.pdf", error_text("Path traversal not allowed")},
      {"reveal_item_in_file_manager", "..", error_text("Path traversal not allowed")},
      // The project folder itself, reached through a link that stands outside.
      {"reveal_item_in_file_manager", "out/back", error_text("Path traversal not allowed")},
      {"reveal_item_in_file_manager", "missing/x.md", error_text("Item not found: missing/x.md")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project.call(c.command, {{"path", json::Value(c.path)}}), c.reply) << c.command << " " << c.path;
  }
  for (std::string url : {"javascript:alert(1)", "https:", "", "ftp://example.com/x"}) {
    EXPECT_TRUE(project.call("open_url", {{"url", json::Value(url)}}).starts_with("err:")) << url;
  }
}

}  // namespace
