/*
 * Checks the commands that hand out the texts and the drag icon shipped with the application. A
 * table pairs a resource folder and a command with the exact reply, and one client runs the whole
 * table twice, first without and then with an open project, switching its resource folder before
 * each call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/codec.h"
#include "support/command_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandClient;
using testing_support::TempDir;

// JSON encoding escapes the line breaks, so a CRLF that was changed on the way would show up in
// the comparison.
std::string ok_text(std::string_view text) { return "ok:" + json::to_compact(std::string(text)); }

// Three resource folders: a complete one, one whose files are broken or
// missing (only the fallback icon), and one without icons. Every command
// answers the same with and without a project open.
TEST(ShippedTexts, EachCommandReadsItsFileAsStored) {
  TempDir full;
  full.write("legal/EULA.md", "# Terms\r\n\r\nOf use.\r\n");
  full.write("legal/Privacy_Policy.md", "Privacy \xE2\x9C\x93\n");
  full.write("LICENSE.md", "MIT\n");
  full.write("WHATSNEW.md", "## 1.0.5\n- New\n");
  // With both icons present the 32x32 one is expected; icon.png is used only when that is missing.
  full.write("icons/32x32.png", "small");
  full.write("icons/icon.png", "large");
  TempDir broken;
  // 0xE9 followed by a line break is not valid UTF-8. The file exists, so this is a decoding error
  // and not a missing file.
  broken.write("legal/EULA.md", "caf\xE9\n");
  // An empty file is a valid text and gives an empty string, not an error.
  broken.write("LICENSE.md", "");
  broken.write("icons/icon.png", "large");
  TempDir bare;

  struct Case {
    // Points at the folders declared above, which have to outlive the table.
    const TempDir* resources;
    std::string command;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {&full, "get_eula_text", ok_text("# Terms\r\n\r\nOf use.\r\n")},
      {&full, "get_privacy_policy_text", ok_text("Privacy \xE2\x9C\x93\n")},
      {&full, "get_license_text", ok_text("MIT\n")},
      {&full, "get_whats_new", ok_text("## 1.0.5\n- New\n")},
      {&full, "get_drag_icon_path", ok_text((full / "icons/32x32.png").string())},
      {&broken, "get_eula_text", "err:Failed to read EULA file: stream did not contain valid UTF-8"},
      {&broken, "get_privacy_policy_text",
       "err:Failed to read Privacy Policy file: No such file or directory (os error 2)"},
      {&broken, "get_license_text", ok_text("")},
      {&broken, "get_whats_new", "err:Failed to read WHATSNEW.md: No such file or directory (os error 2)"},
      {&broken, "get_drag_icon_path", ok_text((broken / "icons/icon.png").string())},
      {&bare, "get_license_text", "err:Failed to read license file: No such file or directory (os error 2)"},
      {&bare, "get_drag_icon_path", "err:No drag icon found"},
  };

  TempDir home;
  // Declared after `home`, so it is undone before that folder is removed.
  testing_support::ScopedHome scoped_home(home.path());
  TempDir project;
  CommandClient client;
  // The pass without a project has to come first, because nothing in the loop closes the project
  // again.
  for (bool open : {false, true}) {
    if (open) {
      ASSERT_EQ(client.call("set_root_path", {{"path", project.path().string()}}), "ok:null");
    }
    for (const Case& c : cases) {
      client.app().set_resource_dir(c.resources->path());
      EXPECT_EQ(client.call(c.command), c.reply) << c.command << (open ? " with a project" : "");
    }
  }
}

}  // namespace
