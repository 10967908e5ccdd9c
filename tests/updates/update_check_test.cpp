// The update check and the self-updater against a loopback HTTPS server
// (tests/updates/update_server.py) with a certificate authority made for
// the test; signatures made at test time by minisign.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "json/codec.h"
#include "support/temp_dir.h"
#include "support/update_server.h"
#include "updates/check.h"
#include "updates/http.h"
#include "updates/minisign.h"
#include "updates/updater.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::UpdateServer;
using testing_support::make_key;
using testing_support::sign;
using testing_support::Keys;

namespace {

// The body travels as a JSON string, so a case can serve a manifest, an error page or text that is
// not JSON in the same way. Routes that need headers or a file build their object by hand.
json::Value route(long status, std::string body) {
  return json::Value(json::Object{{"status", json::Value(std::int64_t{status})}, {"body", json::Value(std::move(body))}});
}

// Folds success and failure into one string, so that a case needs a single expected text; the
// "error: " prefix keeps a failure apart from a JSON answer.
std::string result_text(const util::Result<updates::UpdateCheckResult>& result) {
  return result ? json::to_compact(*result) : "error: " + result.error();
}

// The fields "extra" and "more" are unknown ones that must not upset parsing, and the second
// platform has another address and size, so taking the wrong entry would show in the answer.
constexpr std::string_view kFull =
    R"({"version":"1.0.6-beta.1","published_at":"2026-12-01T00:00:00Z","release_notes":"Faster.",)"
    R"("release_notes_url":"https://example.org/notes","min_supported_version":"1.0.0","extra":[1],)"
    R"("downloads":{"linux-x86_64":{"url":"https://example.org/t.tar.gz","size":12,"more":true},)"
    R"("linux-aarch64":{"url":"https://example.org/a.tar.gz","size":13}}})";

// Leaves out the size and the release notes, which the check must accept as absent. The version
// goes into the JSON unescaped, so it must not hold quotes or backslashes.
std::string manifest_with_version(std::string_view version) {
  return R"({"version":")" + std::string(version) +
         R"(","published_at":"x","downloads":{"linux-x86_64":{"url":"https://example.org/t.tar.gz"}}})";
}

TEST(UpdateCheck, AnswersTheManifestOrTheFailureAsTheUserSeesIt) {
  // The manifests below are keyed for this platform, so the test stops here on another one instead
  // of failing case by case.
  ASSERT_EQ(updates::get_platform_key(), "linux-x86_64");
  UpdateServer server;
  // The end of the answer when the manifest has no entry for this platform: the versions are still
  // reported, and the download fields are null. It starts with a comma because it is appended to
  // the opening field.
  const std::string plain_tail =
      R"(,"current_version":"1.0.5","latest_version":"1.0.4","download_url":null,"download_size":null,)"
      R"("release_notes":null,"release_notes_url":null})";
  // An expected text of none of the forms named below is searched for anywhere in the answer,
  // which lets a case check one field alone.
  struct Case {
    std::string name;
    json::Value latest;
    std::string expected;  // JSON text, or "error: " and the text, or a prefix ending in "…"
  };
  // The running version is 1.0.5. A prerelease ranks below its release, so 1.0.5-rc.1 is no update
  // while 1.0.6-beta.1 is. Build metadata counts as well: 1.0.5+1 is offered over 1.0.5, although
  // Semantic Versioning ranks the two equal. The array form gives the fields by position, with the
  // downloads fifth and each download as address, then size.
  const std::vector<Case> cases = {
      {"full", route(200, std::string(kFull)),
       R"({"update_available":true,"current_version":"1.0.5","latest_version":"1.0.6-beta.1",)"
       R"("download_url":"https://example.org/t.tar.gz","download_size":12,"release_notes":"Faster.",)"
       R"("release_notes_url":"https://example.org/notes"})"},
      {"rc below", route(200, manifest_with_version("1.0.5-rc.1")), "update_available\":false"},
      {"older", route(200, manifest_with_version("1.0.4")), "update_available\":false"},
      {"same", route(200, manifest_with_version("1.0.5")), "update_available\":false"},
      {"build metadata", route(200, manifest_with_version("1.0.5+1")), "update_available\":true"},
      {"no size", route(200, manifest_with_version("1.0.4")),
       R"("download_url":"https://example.org/t.tar.gz","download_size":null)"},
      {"no entry", route(200, R"({"version":"1.0.4","published_at":"x","downloads":{"linux-riscv":{"url":"u"}}})"),
       R"({"update_available":false)" + plain_tail},
      {"array form", route(200, R"(["1.0.4","x",null,null,{"linux-x86_64":["https://e.org/t",5]},null])"),
       R"("download_url":"https://e.org/t","download_size":5)"},
      {"404", route(404, "gone"), "error: Update server returned 404 Not Found"},
      {"599", route(599, ""), "error: Update server returned 599 <unknown status code>"},
      {"no published_at", route(200, R"({"version":"1.0.6","downloads":{}})"),
       "error: Invalid update manifest: missing field `published_at`…"},
      {"key twice", route(200, R"({"version":"1.0.6","version":"1.0.7","published_at":"x","downloads":{}})"),
       "error: Invalid update manifest: duplicate field `version`…"},
      {"not JSON", route(200, "<html>"), "error: Invalid update manifest: …"},
      {"leading v", route(200, manifest_with_version("v1.0.6")), "error: Invalid latest version: …"},
      {"redirect to http",
       json::Value(json::Object{{"status", json::Value(std::int64_t{302})},
                                {"headers", json::Value(json::Object{{"Location", json::Value("http://localhost:1/latest.json")}})}}),
       "error: Failed to check for updates: …"},
  };
  for (const Case& c : cases) {
    server.serve(json::Object{{"/latest.json", c.latest}});
    const std::string actual = result_text(updates::check_for_updates());
    // Prefixes must be sorted out first, because they begin with "error: " too and would otherwise
    // be compared whole. The ellipsis takes several bytes in UTF-8, so its length is measured, not
    // taken as one.
    if (c.expected.ends_with("…")) {
      const std::string prefix = c.expected.substr(0, c.expected.size() - std::string_view("…").size());
      EXPECT_TRUE(actual.starts_with(prefix)) << c.name << ": " << actual;
    } else if (c.expected.starts_with("{") || c.expected.starts_with("error: ")) {
      EXPECT_EQ(actual, c.expected) << c.name;
    } else {
      EXPECT_NE(actual.find(c.expected), std::string::npos) << c.name << ": " << actual;
    }
  }

  // A redirect to https is followed.
  server.serve(json::Object{
      {"/latest.json", json::Value(json::Object{{"status", json::Value(std::int64_t{301})},
                                                {"headers", json::Value(json::Object{{"Location", json::Value("/moved.json")}})}})},
      {"/moved.json", route(200, manifest_with_version("1.0.6"))}});
  // The Location is a bare path, so it resolves against the server's https origin. The answer must
  // come from the second route, as the first has no manifest to give.
  EXPECT_TRUE(updates::check_for_updates().value().update_available);

  // The routes stay as they were, so the change of authority is what turns the same check from
  // success into failure. The server's own authority is put back for the steps that follow.
  server.trust_other_authority();
  const std::string untrusted = result_text(updates::check_for_updates());
  EXPECT_TRUE(untrusted.starts_with("error: Failed to check for updates: ")) << untrusted;
  server.trust_own_authority();

  // This changes the environment of the whole process, so it stands last in the test. Where a host
  // is still known without the variable, the check is skipped, as the expected message applies to
  // a build with none.
  unsetenv("TUVEK_TEST_UPDATE_HOST");
  if (!updates::update_host()) {
    EXPECT_EQ(result_text(updates::check_for_updates()),
              "error: Updates are not available in this build");
  }
}

// The same manifest passes when it arrives whole, so the stall is what breaks it. Reading the body
// fails after the status has been accepted, which is why the error speaks of the manifest and not
// of a failed check, as it does for an untrusted certificate.
TEST(UpdateCheck, ABodyStalledPastTenSecondsIsAnInvalidManifest) {
  UpdateServer server;
  json::Value stalled = route(200, std::string(kFull));
  stalled.as_object().emplace_back("stall_after", json::Value(std::int64_t{5}));
  server.serve(json::Object{{"/latest.json", stalled}});
  const std::string actual = result_text(updates::check_for_updates());
  EXPECT_TRUE(actual.starts_with("error: Invalid update manifest: ")) << actual;
}

// The result of offer_of has two layers: the outer one fails on a bad manifest, and the inner
// optional is empty when there is nothing to offer. An old, equal or foreign release is therefore
// no error.
TEST(SelfUpdate, OffersOnlyANewerReleaseForThisPlatform) {
  // The signature "s" is not a real one and still yields an offer: signatures are checked at the
  // download, not here.
  const std::string entry = R"({"url":"https://h/t.tar.gz","size":3,"signature":"s"})";
  struct Case {
    std::string manifest;
    std::optional<std::string> offered_version;
  };
  // Version 2.0.0 is newer than 1.0.5 but has an entry for linux-aarch64 alone, so it is not
  // offered.
  const std::vector<Case> cases = {
      {R"({"version":"1.0.6","notes":"New.","pub_date":"d","platforms":{"linux-x86_64":)" + entry + "}}", "1.0.6"},
      {R"({"version":"1.0.5","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt},
      {R"({"version":"1.0.4","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt},
      {R"({"version":"2.0.0","platforms":{"linux-aarch64":)" + entry + "}}", std::nullopt},
  };
  for (const Case& c : cases) {
    auto offer = updates::offer_of(c.manifest, "1.0.5");
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered_version.has_value()) << c.manifest;
    // Both sides are tested so that a mismatch is reported above without reading an empty
    // optional. The fixed notes and size hold because the first case is the one with an offer.
    if (*offer && c.offered_version) {
      EXPECT_EQ((*offer)->version, *c.offered_version);
      EXPECT_EQ((*offer)->body, "New.");
      EXPECT_EQ((*offer)->release.size, 3u);
    }
  }
  // Unlike the update check, which answers a missing size with null, the self-updater requires it,
  // since the size is the limit the download is held to.
  auto no_size = updates::offer_of(R"({"version":"1.0.6","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})", "1.0.5");
  ASSERT_FALSE(no_size);
  EXPECT_TRUE(no_size.error().starts_with("Invalid update manifest: missing field `size`")) << no_size.error();
}

// ---- download, verification and installation ----

struct Entry {
  std::string name;
  // Content is written for regular files alone; folders, links and pipes get a header with size 0.
  mode_t type = AE_IFREG;
  std::string content;
  // The target of a symlink, ignored for other types.
  std::string link;
  // Ignored for folders, which get 0755.
  int mode = 0644;
};

// Entry names are passed on as they stand, so paths such as ../x reach the archive unchanged. A
// failed ASSERT returns from this helper but does not stop the calling test.
void write_archive(const fs::path& path, const std::vector<Entry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : e.mode);
    // The size is part of the tar header, so it must be set before the header is written.
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    archive_write_header(out, entry);
    if (e.type == AE_IFREG) archive_write_data(out, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and the gzip trailer; the file is complete only after
  // it.
  archive_write_close(out);
  archive_write_free(out);
}

// A program that prints its version, as an installation holds it.
std::vector<Entry> installation(const std::string& version) {
  // The version is in both files, so a test can tell which release it sees. The program needs 0755
  // because it is run after the installation. Leaving out tuvek or resources gets an archive
  // refused.
  return {{"tuvek", AE_IFREG, "#!/bin/sh\necho " + version + "\n", "", 0755},
          {"resources", AE_IFDIR},
          {"resources/LICENSE.md", AE_IFREG, "licences " + version + "\n"}};
}

std::string run_program(const fs::path& program) {
  std::string out;
  // popen hands the text to a shell, hence the quoting. If it fails, the empty result does not
  // match any expected version.
  if (FILE* pipe = popen(testing_support::quoted(program).c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Every case downloads into a fresh staging folder, then checks the outcome, what is left in
// staging and that the installed folder has not changed.
TEST(SelfUpdate, ADownloadIsInstalledOnlyWhenItsSignatureHolds) {
  UpdateServer server;
  const TempDir& dir = server.dir();
  const Keys keys = make_key(dir, "update");
  const Keys other = make_key(dir, "second-signer");

  const fs::path payload = dir / "release.tar.gz";
  write_archive(payload, installation("1.0.6"));
  const std::string good = sign(payload, keys.secret);
  // The option -l makes minisign write its legacy kind of signature, made here with the right key
  // so that the kind alone is at fault.
  const std::string legacy = sign(payload, keys.secret, "-l");
  const std::string other_key = sign(payload, other.secret);
  std::string edited = good;
  // The replaced text is 28 characters long, 17 for "trusted comment: " and 11 for "tuvek 1.0.6".
  // Only the comment changes; the signatures around it stay genuine.
  edited.replace(edited.find("trusted comment: tuvek 1.0.6"), 28, "trusted comment: tuvek 9.9.9");
  // Genuine signatures of other releases, offered by the unsigned manifest
  // as something they are not.
  const std::string older = sign(payload, keys.secret, "", testing_support::release_comment("1.0.4"));
  const std::string running = sign(payload, keys.secret, "", testing_support::release_comment("1.0.5"));
  const std::string other_platform = sign(payload, keys.secret, "", "tuvek 1.0.6 linux-sparc");
  const std::string no_platform = sign(payload, keys.secret, "", "tuvek 1.0.6");
  const std::string bytes = TempDir::read(payload);
  std::string flipped = bytes;
  // Flips one bit in the middle and keeps the length, so the size limit is met and the signature
  // has to catch it.
  flipped[flipped.size() / 2] ^= 0x01;
  dir.write("flipped.tar.gz", flipped);

  // The installation the download would replace stays as it is.
  const fs::path app = dir / "app";
  fs::create_directories(app / "resources");
  TempDir::write_file(app / "tuvek", "#!/bin/sh\necho 1.0.5\n");
  fs::permissions(app / "tuvek", fs::perms::owner_all);
  const auto before = testing_support::snapshot_tree(app);

  // The size and the offered version stand for what the unsigned manifest claims; the signature
  // carries its own version and platform in the trusted comment, and the two must agree.
  struct Case {
    std::string name;
    std::string served;  // file name in dir
    std::string signature;
    std::uint64_t size;
    std::string error;  // empty: passes
    std::string offered = "1.0.6";  // the running version is 1.0.5
  };
  const std::string rejected = "Update rejected: the signed version does not match the offer";
  // The edited comment is offered as 9.9.9 so that it agrees with the offer and fails on its
  // signature instead. Agreement is not enough either: 1.0.4 and 1.0.5, offered as themselves, are
  // refused because they are not newer than the running 1.0.5.
  const std::vector<Case> cases = {
      {"untouched", "release.tar.gz", good, bytes.size(), ""},
      {"flipped byte", "flipped.tar.gz", good, bytes.size(), "The update's signature does not match its content"},
      {"another key", "release.tar.gz", other_key, bytes.size(), "The update is signed with another key"},
      {"edited comment", "release.tar.gz", edited, bytes.size(),
       "The update's trusted comment does not match its signature", "9.9.9"},
      {"legacy", "release.tar.gz", legacy, bytes.size(), "The update's signature is of the legacy kind, which is not accepted"},
      {"longer than size", "release.tar.gz", good, bytes.size() - 10, "The update is larger than its manifest says"},
      {"older release offered as newer", "release.tar.gz", older, bytes.size(), rejected, "9.9.9"},
      {"older release as itself", "release.tar.gz", older, bytes.size(), rejected, "1.0.4"},
      {"the running release again", "release.tar.gz", running, bytes.size(), rejected, "1.0.5"},
      {"newer release offered as older", "release.tar.gz", good, bytes.size(), rejected, "1.0.5"},
      {"another platform's release", "release.tar.gz", other_platform, bytes.size(), rejected},
      {"comment without a platform", "release.tar.gz", no_platform, bytes.size(), rejected},
  };
  for (const Case& c : cases) {
    server.serve(json::Object{{"/release.tar.gz",
                               json::Value(json::Object{{"file", json::Value((dir / c.served).string())}})}});
    const fs::path staging = updates::make_staging_folder(app).value();
    // Stays empty unless the start event arrives, which is how a version mismatch is shown to be
    // refused before anything is downloaded.
    std::optional<std::uint64_t> started;
    std::uint64_t chunks = 0;
    bool finished = false;
    updates::DownloadEvents events{[&](std::optional<std::uint64_t> length) { started = length; },
                                   [&](std::size_t length) { chunks += length; }, [&] { finished = true; }};
    const updates::OfferedUpdate offer{c.offered, std::nullopt,
                                       {server.origin() + "/release.tar.gz", c.size, c.signature}};
    auto file = updates::download_release(offer, "1.0.5", keys.key, staging, events);
    if (c.error.empty()) {
      ASSERT_TRUE(file) << c.name << ": " << file.error();
      EXPECT_EQ(started, bytes.size());
      EXPECT_EQ(chunks, bytes.size());
      EXPECT_TRUE(finished);
      EXPECT_EQ(TempDir::read(*file), bytes);
    } else {
      ASSERT_FALSE(file) << c.name;
      EXPECT_EQ(file.error(), c.error) << c.name;
      // The flipped file arrives in full and still must not be reported as finished: that event
      // waits for the signature to hold.
      EXPECT_FALSE(finished) << c.name;
      if (c.error == rejected) EXPECT_FALSE(started) << c.name << ": refused before the download";
      EXPECT_TRUE(fs::is_empty(staging)) << c.name;
    }
    fs::remove_all(staging);
    // This covers the passing case too: a download by itself does not touch the installation.
    EXPECT_EQ(testing_support::snapshot_tree(app), before) << c.name;
  }
  // The signature is genuine and matches the offered version, yet a plain http address is refused.
  // The error text is not compared.
  EXPECT_FALSE(updates::download_release({"1.0.6", std::nullopt, {"http://localhost/x", 1, good}}, "1.0.5", keys.key,
                                         dir.path(), {}));
}

// The refused archives and the injected failure come first because they need the old folder
// intact; the installation that succeeds replaces it and so comes last.
TEST(SelfUpdate, InstallSwapsInTheNewFolderOrLeavesTheOldOneWhole) {
  TempDir dir;
  const fs::path app = dir / "app";
  fs::create_directories(app / "resources");
  TempDir::write_file(app / "tuvek", "#!/bin/sh\necho 1.0.5\n");
  fs::permissions(app / "tuvek", fs::perms::owner_all);
  // The new release lacks this file, so its absence afterwards shows that the folder was replaced
  // and not merged.
  TempDir::write_file(app / "resources" / "old-only.txt", "old");
  const auto before = testing_support::snapshot_tree(app);
  // Lists the folder that holds app, where a temporary or set-aside copy beside it would show up
  // as an extra name.
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) names.push_back(item.path().filename().string());
    return names;
  };

  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error_part;
  };
  // Adds one bad entry to an otherwise complete installation, so that the refusal is down to that
  // entry and not to a missing program.
  auto with = [](std::vector<Entry> entries, Entry extra) {
    entries.push_back(std::move(extra));
    return entries;
  };
  // The path resources/../../x starts inside the folder and climbs out later, so looking at its
  // beginning is not enough. The link is refused for its kind, whatever its target.
  const std::vector<Case> refused = {
      {"parent", with(installation("9"), {"../x", AE_IFREG, "x"}), "outside its folder: ../x"},
      {"inner parent", with(installation("9"), {"resources/../../x", AE_IFREG, "x"}), "outside its folder"},
      {"absolute", with(installation("9"), {"/etc/x", AE_IFREG, "x"}), "outside its folder: /etc/x"},
      {"link out", with(installation("9"), {"resources/l", AE_IFLNK, "", "/etc/passwd"}), "neither a file nor a folder"},
      {"device", with(installation("9"), {"resources/fifo", AE_IFIFO}), "neither a file nor a folder"},
      {"not an installation", {{"readme", AE_IFREG, "x"}}, "lacks tuvek or resources/"},
  };
  for (const Case& c : refused) {
    write_archive(dir / "bad.tar.gz", c.entries);
    auto installed = updates::install_release(dir / "bad.tar.gz", app);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().starts_with("Cannot install the update: ")) << installed.error();
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << c.name << ": " << installed.error();
    EXPECT_EQ(testing_support::snapshot_tree(app), before) << c.name;
    // This is where ../x would land if it were unpacked from app or from a folder beside it.
    EXPECT_FALSE(fs::exists(dir / "x")) << c.name;
  }
  // Removed so that the listing below holds just app and new.tar.gz.
  fs::remove(dir / "bad.tar.gz");

  write_archive(dir / "new.tar.gz", installation("1.0.6"));
  // The archive is good and the callback supplies the failure, so this tests that a broken-off
  // installation leaves the old folder whole and no remains beside it.
  auto failed = updates::install_release(dir / "new.tar.gz", app,
                                         [] { return util::Status(util::fail("Cannot install the update: injected")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing_support::snapshot_tree(app), before);
  EXPECT_EQ((std::vector<std::string>{"app", "new.tar.gz"}), [&] {
    auto names = leftovers();
    // A directory iterator gives names in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }());

  // The archive that failed above now installs, so the failed attempt left nothing in the way.
  ASSERT_TRUE(updates::install_release(dir / "new.tar.gz", app)) << "install";
  EXPECT_EQ(run_program(app / "tuvek"), "1.0.6\n");
  EXPECT_FALSE(fs::exists(app / "resources" / "old-only.txt"));
  EXPECT_EQ(TempDir::read(app / "resources" / "LICENSE.md"), "licences 1.0.6\n");
  // The two are app and the archive: the replaced folder must not stay behind under another name.
  EXPECT_EQ(leftovers().size(), 2u);

  // A program that runs from a build folder has no installation to replace.
  auto build = updates::installation_of(dir / "build" / "tuvek");
  ASSERT_FALSE(build);
  EXPECT_TRUE(build.error().starts_with("Cannot install the update: ")) << build.error();
  // For an installed program the answer is the folder that holds it, the one install_release takes
  // as its second argument.
  EXPECT_EQ(updates::installation_of(app / "tuvek").value(), app);
}

}  // namespace
