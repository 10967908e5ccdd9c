/*
 * Checks how the packaged extension file is handed to an assistant application or shown in the
 * file manager. The launcher tests run the commands in this process, with an environment variable
 * naming a script that plays a chosen outcome. The desktop tests run them in a child process whose
 * home, data and config folders belong to the test, since GIO's choice depends on them. Files
 * written along the way show whether anything ran and with which path.
 */
#include "commands/extension.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/command_client.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A launcher standing in for the assistant application: a script that
// records its arguments, says `said` on standard error and exits `status`.
fs::path fake_launcher(const TempDir& dir, std::string_view said, int status) {
  // The argument count goes on the first line and each argument on its own line after it. The
  // shell's printf takes `said` as its format, which is why the cases write a line break as a
  // backslash and an n.
  auto script = dir.write("launcher.sh", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + (dir / "arguments").string() +
                                            "'\nprintf '" + std::string(said) + "' >&2\nexit " +
                                            std::to_string(status) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(InstallExtension, TheLaunchersVerdictBecomesTheCommandsAnswer) {
  TempDir dir;
  auto extension = dir.write("resources/tuvek.mcpb", "PK\3\4 the packaged server");
  struct Case {
    std::string name;
    std::string said;
    int status;
    std::string reply;
  };
  // Exit status 0 is success. Otherwise the error output is trimmed at both ends and put after a
  // fixed prefix, so blanks alone leave just the prefix; the message about an application not
  // found becomes a short code instead.
  const Case cases[] = {
      {"no assistant application", "Unable to find application named 'Claude'\\n", 1, "err:claude_not_installed"},
      {"only blanks", "  \\n", 2, "err:Failed to open extension: "},
      {"another failure", "\\n  cannot read the archive \\n\\n", 3, "err:Failed to open extension: cannot read the archive"},
      {"taken", "", 0, "ok:null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedEnv launcher("TUVEK_ASSISTANT_LAUNCHER", fake_launcher(dir, c.said, c.status).string());
    testing_support::CommandClient client;
    client.app().set_resource_dir(dir / "resources");
    EXPECT_EQ(client.call("install_extension"), c.reply);
    // The path is the launcher's one argument, whatever the outcome.
    EXPECT_EQ(TempDir::read(dir / "arguments"), "1\n" + extension.string() + "\n");
    // Without this, a launcher that failed to start in the next round could pass on the record of
    // this one.
    fs::remove(dir / "arguments");
  }

  // Here the launcher itself cannot be started, and the system's error takes the place of its
  // output.
  testing_support::ScopedEnv missing("TUVEK_ASSISTANT_LAUNCHER", (dir / "no-such-launcher").string());
  testing_support::CommandClient client;
  client.app().set_resource_dir(dir / "resources");
  EXPECT_EQ(client.call("install_extension"), "err:Failed to open extension: No such file or directory (os error 2)");
}

TEST(InstallExtension, WithoutTheFileNeitherCommandStartsAnything) {
  TempDir dir;
  // This launcher would succeed and leave a record, so the absence of the arguments file at the
  // end shows that it was not run.
  testing_support::ScopedEnv launcher("TUVEK_ASSISTANT_LAUNCHER", fake_launcher(dir, "", 0).string());
  testing_support::CommandClient client;
  client.app().set_resource_dir(dir / "resources");
  const std::string missing = "err:Extension file not found at: " + (dir / "resources/tuvek.mcpb").string() +
                              ". Make sure tuvek.mcpb was built before the desktop app.";
  EXPECT_EQ(client.call("install_extension"), missing);
  EXPECT_EQ(client.call("reveal_extension"), missing);
  EXPECT_FALSE(fs::exists(dir / "arguments"));
}

// Without a launcher the desktop decides, through GIO, in a child process
// whose data folders are the test's own: the type comes from the file's
// name alone, and only an application registered for it is started.
class ExtensionDesktop {
 public:
  ExtensionDesktop() {
    m_dir.write("resources/tuvek.mcpb", "PK\3\4 the packaged server");
    fs::create_directories(m_dir / "home");
    fs::create_directories(m_dir / "config");
    fs::create_directories(m_dir / "data-dirs");
    // Links the system's MIME database into a data folder that holds no applications, so programs
    // registered on the machine stay out of the lookup.
    fs::create_directory_symlink("/usr/share/mime", m_dir / "data-dirs/mime");
  }

  // Registers the extension's type by its file name and an application
  // for it, the way an installed assistant application would.
  void install_assistant() {
    m_dir.write("data/mime/packages/tuvek-extension.xml",
                "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                "  <mime-type type=\"application/x-tuvek-extension\">\n    <comment>Assistant extension</comment>\n"
                "    <glob pattern=\"*.mcpb\"/>\n  </mime-type>\n</mime-info>\n");
    // Compiles the XML into the database that lookups use. A failed assertion leaves only this
    // method, and the calling test carries on.
    ASSERT_EQ(std::system(("update-mime-database '" + (m_dir / "data/mime").string() + "'").c_str()), 0);
    auto recorder = m_dir.write("assistant.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + recorded().string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    // The type must match the one in the XML and in mimeapps.list, or the file and this
    // application are not connected. %f becomes the path of the file.
    m_dir.write("data/applications/assistant.desktop",
                "[Desktop Entry]\nType=Application\nName=Assistant\nExec=" + recorder.string() +
                    " %f\nMimeType=application/x-tuvek-extension;\n");
    m_dir.write("config/mimeapps.list", "[Default Applications]\napplication/x-tuvek-extension=assistant.desktop\n");
  }

  fs::path extension() const { return m_dir / "resources/tuvek.mcpb"; }
  fs::path recorded() const { return m_dir / "recorded.txt"; }
  fs::path opened_log() const { return m_dir / "opened.txt"; }

  // The bus address names a socket that the test never creates, which keeps the child off the
  // running session's bus. The launcher has no value here because it would bypass the desktop.
  testing_support::Environment environment(bool record_hand_offs) const {
    return {{"HOME", (m_dir / "home").string()},
            {"XDG_DATA_HOME", (m_dir / "data").string()},
            {"XDG_DATA_DIRS", (m_dir / "data-dirs").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"XDG_CONFIG_DIRS", (m_dir / "config").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus-socket").string()},
            {"TUVEK_RESOURCE_DIR", (m_dir / "resources").string()},
            {"TUVEK_ASSISTANT_LAUNCHER", std::nullopt},
            {"TUVEK_TEST_OPEN_URL_LOG",
             record_hand_offs ? std::optional<std::string>(opened_log().string()) : std::nullopt}};
  }

  // The started application runs detached; wait (bounded) for its record.
  std::string wait_for_record() const {
    // Waits at most 200 times 50 ms, about ten seconds. An empty file counts as not ready, because
    // the shell creates it before printf fills it; on timeout the empty text fails the caller's
    // comparison.
    for (int i = 0; i < 200 && TempDir::read(recorded()).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return TempDir::read(recorded());
  }

 private:
  TempDir m_dir;
};

TEST(InstallExtensionOnTheDesktop, OnlyAnApplicationRegisteredForTheExtensionsTypeIsStarted) {
  ExtensionDesktop desktop;
  auto without = testing_support::run_invoke({{"install_extension"}}, desktop.environment(false));
  EXPECT_EQ(without.replies, std::vector<std::string>{"err:claude_not_installed"}) << without.errors;

  desktop.install_assistant();
  auto with = testing_support::run_invoke({{"install_extension"}}, desktop.environment(false));
  EXPECT_EQ(with.replies, std::vector<std::string>{"ok:null"}) << with.errors;
  EXPECT_EQ(desktop.wait_for_record(), desktop.extension().string() + "\n");
}

TEST(RevealExtension, TheFileManagerIsAskedForTheExtensionItself) {
  ExtensionDesktop desktop;
  // With recording on, the hand-off lands in a log as a file URL, which must name the file and not
  // its folder.
  auto run = testing_support::run_invoke({{"reveal_extension"}}, desktop.environment(true));
  EXPECT_EQ(run.replies, std::vector<std::string>{"ok:null"}) << run.errors;
  EXPECT_EQ(TempDir::read(desktop.opened_log()), "file://" + desktop.extension().string() + "\n");
}

}  // namespace
