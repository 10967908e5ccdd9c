/*
 * Drives the checks made on a folder through the command client and compares text replies: the
 * search for projects nested below it, the guess at cloud or network storage, and the look for
 * iCloud placeholders. Each test builds its own temporary folders. The scan tests plant markers
 * with mark, then let scan turn the JSON reply into one string, so a single comparison covers
 * paths, marker types and completeness. The mount and placeholder tests also call platform and
 * cloud_detect functions directly, to pass in a made-up mount table or to see the names found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud_detect.h"
#include "json/codec.h"
#include "json/value.h"
#include "platform/mounts.h"
#include "support/command_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandClient;
using testing_support::ScopedHome;
using testing_support::TempDir;

// The found projects as "path marker" lines, sorted (the walk follows the
// listing order of the file system), and the flag.
std::string scan(CommandClient& client, const fs::path& folder) {
  std::string reply = client.call("scan_for_nested_projects", {{"path", json::Value(folder.string())}});
  // An error reply goes back as it came, so a failing comparison shows its text.
  if (!reply.starts_with("ok:")) return reply;
  auto result = json::parse(reply.substr(3));
  std::vector<std::string> found;
  for (const auto& project : result->find("found_projects")->as_array()) {
    found.push_back(project.find("path")->as_string() + " " + project.find("marker_type")->as_string());
  }
  std::sort(found.begin(), found.end());
  std::string text;
  for (const auto& line : found) text += line + "\n";
  // The flag goes last with no newline after it, so the number of newlines equals the number of
  // projects found; StopsAtFive counts on that.
  return text + (result->find("scan_stopped_early")->as_bool() ? "stopped early" : "complete");
}

// "proposals" stands for the proposals file; other markers are taken as a folder's own name and
// created as a directory, parents included.
void mark(const TempDir& dir, const std::string& folder, const std::string& marker) {
  if (marker == "proposals") {
    dir.write(folder + "/.tuvek_proposals.json", "{}");
  } else {
    fs::create_directories(dir / folder / marker);
  }
}

TEST(NestedProjectScan, FindsMarkedFoldersWithoutEnteringThem) {
  CommandClient client;
  TempDir dir;
  TempDir outside;
  mark(dir, "p1", "proposals");
  mark(dir, "p2", "proposals");
  mark(dir, "p2", ".tuvek.nosync");
  // A project inside a marked one: it must stay out of the result, since the scan does not go
  // below p2 once it has matched.
  mark(dir, "p2/inner", ".tuvek.nosync");
  mark(dir, "clients/p3", ".tuvek");
  dir.write("not-marked/.tuvek.nosync", "a file is no data folder");
  // Folders reached through a link, and build and dependency folders, are
  // not entered.
  mark(outside, "marked", "proposals");
  fs::create_directories(dir / "clients");
  fs::create_directory_symlink(outside.path(), dir / "clients/linked");
  // Each pkg carries a real marker, so entering just one of these folders would add a line such as
  // "src/venv/pkg proposals_file".
  for (const char* skipped : {"node_modules", "venv", ".git", "build", "dist", "target", "__pycache__"}) {
    mark(dir, std::string("src/") + skipped + "/pkg", "proposals");
  }
  // Paths are relative to the scanned folder, and p2 gives one line with "both" rather than one
  // line per marker.
  EXPECT_EQ(scan(client, dir.path()), "clients/p3 tuvek_dir\np1 proposals_file\np2 both\ncomplete");
}

TEST(NestedProjectScan, LooksTenFoldersDeepAndFollowsMarkerLinks) {
  CommandClient client;
  TempDir dir;
  mark(dir, "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10", ".tuvek.nosync");
  mark(dir, "e1/e2/e3/e4/e5/e6/e7/e8/e9/e10/e11", ".tuvek.nosync");
  // A data folder that is a link to a folder is a marker all the same.
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "p4");
  fs::create_directory_symlink(dir / "elsewhere", dir / "p4/.tuvek.nosync");
  // d10 is the tenth level and is found; e11 is the eleventh and is not. Reaching the depth limit
  // still counts as "complete": the flag does not tell that deeper folders were left out.
  EXPECT_EQ(scan(client, dir.path()), "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10 tuvek_dir\np4 tuvek_dir\ncomplete");
}

TEST(NestedProjectScan, StopsAtFive) {
  CommandClient client;
  for (int marked : {4, 5, 6}) {
    TempDir dir;
    // The chosen folder itself is never reported.
    mark(dir, ".", ".tuvek.nosync");
    // If the marked root were counted, the run with 4 would give 5 lines and "stopped early".
    for (int i = 0; i < marked; ++i) mark(dir, "p" + std::to_string(i), "proposals");
    std::string text = scan(client, dir.path());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::min(marked, 5)) << marked;
    // The flag is set on reaching five, not on passing it: 4 gives 4 lines and "complete", 5 gives
    // 5 lines and already "stopped early", 6 gives 5 lines, one project being left out.
    EXPECT_TRUE(text.ends_with(marked >= 5 ? "stopped early" : "complete")) << marked << "\n" << text;
  }
}

TEST(NestedProjectScan, RefusesWhatIsNoFolder) {
  CommandClient client;
  TempDir dir;
  auto file = dir.write("file.md", "x");
  for (const fs::path& path : {file, dir / "missing"}) {
    // A file and a missing path get the same error, with the path repeated as it was given.
    EXPECT_EQ(client.call("scan_for_nested_projects", {{"path", json::Value(path.string())}}),
              "err:Path does not exist or is not a directory: " + path.string());
  }
}

TEST(StorageChecks, CloudProviderFromThePath) {
  TempDir home;
  ScopedHome scoped(home.path());
  CommandClient client;
  fs::path cloud_docs = home / "Library/Mobile Documents/com~apple~CloudDocs/Documents";
  fs::create_directories(cloud_docs);
  // Documents is a link into the iCloud folder while Desktop is a plain folder, so h/Documents/N
  // counts as ICloud only if the link is resolved, even though N itself does not exist.
  fs::create_directory_symlink(cloud_docs, home / "Documents");
  fs::create_directories(home / "Desktop");
  const std::string h = home.path().string();

  struct Case {
    std::string path;
    std::string provider;
  };
  // Under CloudStorage the start of the folder name decides, as in "GoogleDrive-work"; directly
  // under the home folder the whole name must match, so Dropbox counts and Dropboxx does not. No
  // Dropbox folder is created here: the path text is enough.
  const std::vector<Case> cases = {
      {"/Users/a/Library/Mobile Documents/com~apple~CloudDocs/Notes", "ICloud"},
      {"/Users/a/Library/CloudStorage/GoogleDrive-work/Notes", "GoogleDrive"},
      {"/Users/a/Library/CloudStorage/Google Drive/Notes", "GoogleDrive"},
      {"/Users/a/Library/CloudStorage/Dropbox/Notes", "Dropbox"},
      {"/Users/a/Library/CloudStorage/OneDrive-Personal/Notes", "OneDrive"},
      {"/Users/a/Library/CloudStorage/Box/Notes", "None"},
      // Case matters in the marker texts.
      {"/Users/a/library/cloudstorage/Dropbox/Notes", "None"},
      {h + "/Dropbox/x", "Dropbox"},
      {h + "/Dropbox", "Dropbox"},
      {h + "/Dropboxx/x", "None"},
      {h + "/OneDrive/x", "OneDrive"},
      {h + "/Google Drive/x", "GoogleDrive"},
      {h + "/Documents/N", "ICloud"},
      {h + "/Desktop/N", "None"},
      {h + "/elsewhere", "None"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.call("check_project_storage", {{"path", json::Value(c.path)}}),
              R"(ok:{"cloud_provider":")" + c.provider + R"(","is_network_drive":false})")
        << c.path;
  }
}

TEST(StorageChecks, NetworkMountsFromTheMountTable) {
  TempDir dir;
  // The fields before " - " vary in number (none, "shared:30 master:2"), so the file system type
  // has to be found after the separator, not at a fixed column. Spaces, tabs and backslashes in
  // mount points are octal escapes: \040, \011, \134. The last line must be passed over without
  // spoiling the rest.
  auto table = dir.write("mountinfo",
                         "22 1 253:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                         "40 22 0:45 / /mnt/nas rw,relatime shared:20 - nfs4 server:/export rw,vers=4.2\n"
                         "41 22 253:2 / /mnt/nas2 rw,relatime - ext4 /dev/vdb1 rw\n"
                         "42 22 0:50 / /media/my\\040share rw,nosuid shared:30 master:2 - fuse.sshfs me@host:/ rw\n"
                         "43 22 0:51 / /srv/over rw - cifs //host/share rw\n"
                         "44 43 253:3 / /srv/over rw - ext4 /dev/vdc1 rw\n"
                         "45 22 0:52 / /srv/tab\\011and\\134slash rw - davfs http://host/ rw\n"
                         "garbage line\n");
  struct Case {
    std::string path;
    bool network;
  };
  // /mnt/nas2 must not match /mnt/nas by its leading text. /srv/over is mounted twice and the
  // later ext4 entry wins over cifs. A path spelling out \040 is not the mount with a space. The
  // last path lies under /mnt/nas but holds a NUL byte, and the answer is false; the length 12
  // keeps that byte in the string.
  const std::vector<Case> cases = {
      {"/mnt/nas/p", true},       {"/mnt/nas", true},           {"/mnt/nas2/p", false},
      {"/media/my share/p", true}, {"/media/my\\040share/p", false}, {"/srv/over/p", false},
      {"/srv/tab\tand\\slash/x", true}, {"/home/u/p", false},     {std::string("/mnt/nas/a\0b", 12), false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_network_mount(c.path, table), c.network) << c.path;
  // A table that can't be read gives false, not an error.
  EXPECT_FALSE(platform::is_network_mount("/mnt/nas/p", dir / "no-such-table"));

  // The command looks at the real table, after resolving the path.
  CommandClient client;
  EXPECT_EQ(client.call("check_project_storage", {{"path", json::Value(dir.path().string())}}),
            R"(ok:{"cloud_provider":"None","is_network_drive":false})");
}

TEST(StorageChecks, EvictedProjectData) {
  CommandClient client;
  struct Case {
    std::vector<std::string> files;
    bool evicted;
  };
  // A placeholder is "." + name + ".icloud", so "..tuvek.nosync.icloud" stands for
  // ".tuvek.nosync", while ".tuvek.icloud" stands for "tuvek", which is no project data. An
  // evicted report.pdf in the root does not count either, but a placeholder inside the data folder
  // does.
  const std::vector<Case> cases = {
      {{"..tuvek.nosync.icloud"}, true},
      {{"..tuvek_proposals.json.icloud"}, true},
      {{".report.pdf.icloud"}, false},
      {{".tuvek.nosync/.graph_index.json.icloud"}, true},
      {{".tuvek.nosync/index.json"}, false},
      {{"..icloud"}, false},
      {{".tuvek.icloud"}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& file : c.files) dir.write(file, "");
    EXPECT_EQ(client.call("check_icloud_eviction", {{"path", json::Value(dir.path().string())}}),
              c.evicted ? "ok:true" : "ok:false")
        << c.files.front();
  }
  // Unlike the nested scan, both storage checks answer normally for a missing folder.
  EXPECT_EQ(client.call("check_icloud_eviction", {{"path", "/no/such/folder"}}), "ok:false");
  EXPECT_EQ(client.call("check_project_storage", {{"path", "/no/such/folder"}}),
            R"(ok:{"cloud_provider":"None","is_network_drive":false})");

  TempDir dir;
  dir.write(".a.md.icloud", "");
  dir.write(".b.icloud", "");
  dir.write("plain.md", "");
  auto evicted = cloud_detect::find_evicted_icloud_files(dir.path());
  std::sort(evicted.begin(), evicted.end());
  // The real names come back, without the leading dot and the suffix; plain.md is present and so
  // not listed.
  EXPECT_EQ(evicted, (std::vector<std::string>{"a.md", "b"}));
}

}  // namespace
