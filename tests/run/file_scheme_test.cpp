/*
 * Drives the two URI handlers, one addressed by project-relative path and one by absolute path,
 * and checks status, headers and body of each answer. A fixture lays out files, links and a pipe
 * inside a project and a secret outside it, and the tests run tables of URIs against that tree.
 * Handlers read the project's current state, so a project has to be opened before anything is
 * served. Later tests pause a request to change project under it, and serve a file too large to be
 * read whole.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/project_client.h"
#include "run/file_scheme.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;
using testing_support::ProjectClient;

// A refusal carries this one header and neither a type nor a length. Header lists are compared as
// vectors, so order counts as well as content.
const Headers kRefusedHeaders = {{"Access-Control-Allow-Origin", "*"}};

// The exact list, in order, for a file inside the project. Pictures outside it are expected
// without the last header, so those tests build their own list.
Headers served_headers(std::string_view type, std::size_t length) {
  return {{"Content-Type", std::string(type)},
          {"Content-Length", std::to_string(length)},
          {"Access-Control-Allow-Origin", "*"}};
}

// What the page reads as the body: a served file from its descriptor, a
// refusal's text.
std::string body_of(const run::SchemeResponse& response) {
  // A served answer has an open file and a refusal has none, so the descriptor decides which of
  // the two is the body.
  if (!response.file) return response.body;
  std::string bytes;
  char buffer[4096];
  // The bytes gathered so far are the next offset, and pread leaves the descriptor's own position
  // alone. The loop ends at end of file or on an error, so a failed read shows up as a body that
  // is too short.
  for (ssize_t n; (n = ::pread(response.file.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The page's encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ).
std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, which both isalnum and the table index
  // below need.
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: '/' is 0x2F, so it becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A project with one file of each kind the table names, and an outside.
struct Fixture {
  ProjectClient project;
  std::string pdf = "%PDF-1.4 a paper";

  Fixture() {
    project.write("docs/My Paper.pdf", pdf);
    project.write("docs/Scan.PDF", "scan");
    project.write("a+b.png", "png");
    project.write("v1..2.pdf", "version");
    project.write("img/pic.png", "picture");
    project.write("folder/inside.txt", "x");
    project.write("..hidden.gif", "gif");
    project.write("notes.docx", "docx");
    // The secret's name has no picture extension, so no rule about pictures outside the project
    // can let it through.
    testing_support::TempDir::write_file(project.outside() / "secret", "secret");
    fs::create_symlink(project.outside() / "secret", project / "out.pdf");
    fs::create_symlink(project.outside(), project / "outdir");
    // The target is relative to the link's folder and stays inside the project, so this link is
    // served while the two above are refused.
    fs::create_symlink("img/pic.png", project / "in.png");
    // Opening a pipe for reading normally waits for a writer, so a handler that did so here would
    // hang instead of answering.
    EXPECT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);
  }
};

TEST(FileScheme, ServesProjectFilesAndRefusesEverythingElse) {
  Fixture fixture;
  ProjectClient& project = fixture.project;
  ASSERT_EQ(project.open(), "ok:null");

  struct Case {
    // Sent as written, still percent-encoded, so a row can hold escapes the handler has to decode
    // itself.
    std::string path;  // after "tuvek-file://localhost"
    int status;
    std::string type;  // served: the Content-Type
    std::string body;  // served: the file; refused: the body
  };
  const std::string dir = "File not found: Is a directory (os error 21)";
  const std::string outside = "File not found: Outside the project";
  // Extensions match by exact case, so "Scan.PDF" gets the general type. Two dots are refused only
  // as a whole path component that leads out: "v1..2.pdf" and "..hidden.gif" are served, and
  // "x=.." sits in the query, which plays no part. "%2e%2e" counts as ".." because the check sees
  // the decoded path. "%00" would end a C string after ".pdf", so such a path is invalid.
  const std::vector<Case> cases = {
      {"/docs/My%20Paper.pdf", 200, "application/pdf", fixture.pdf},
      {"/docs/Scan.PDF", 200, "application/octet-stream", "scan"},
      {"/a+b.png", 200, "image/png", "png"},
      {"/v1..2.pdf", 200, "application/pdf", "version"},
      {"/img/pic.png?width=10&x=..", 200, "image/png", "picture"},
      {"/in.png", 200, "image/png", "picture"},
      {"/..hidden.gif", 200, "image/gif", "gif"},
      {"/notes.docx", 200, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"/%2e%2e/secret", 404, "", outside},
      {"/img/%2E%2E/%2E%2E/secret", 404, "", outside},
      {"//etc/passwd", 404, "", outside},
      {"/%2Fetc%2Fpasswd", 404, "", outside},
      {"/out.pdf", 404, "", outside},
      {"/outdir/secret", 404, "", outside},
      {"/folder", 404, "", dir},
      {"/%ff", 404, "", dir},
      {"", 404, "", dir},
      {"/", 404, "", dir},
      {"/missing.pdf", 404, "", "File not found: No such file or directory (os error 2)"},
      {"/pipe", 404, "", "File not found: Not a regular file"},
      {"/docs/My%20Paper.pdf%00.png", 404, "", "File not found: Invalid path"},
  };
  for (const Case& c : cases) {
    const run::SchemeResponse response = run::file_scheme_handler(project.state(), "tuvek-file://localhost" + c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(body_of(response), c.body) << c.path;
    EXPECT_EQ(response.headers, c.status == 200 ? served_headers(c.type, c.body.size()) : kRefusedHeaders) << c.path;
  }

  // The URI served in the first row is refused once the project is closed.
  ASSERT_EQ(project.call("clear_root_path"), "ok:null");
  const run::SchemeResponse closed =
      run::file_scheme_handler(project.state(), "tuvek-file://localhost/docs/My%20Paper.pdf");
  EXPECT_EQ(closed.status, 404);
  EXPECT_EQ(body_of(closed), "File not found: No project is open");
}

TEST(AssetScheme, ServesAbsolutePathsInsideTheOpenProject) {
  Fixture fixture;
  ProjectClient& project = fixture.project;
  const fs::path picture = project / "img/pic.png";
  // The whole path is encoded as one component, slashes included, so "/a/b" is sent as "%2Fa%2Fb"
  // and its leading slash survives decoding.
  auto asset = [](const fs::path& path) { return "asset://localhost/" + encode_component(path.string()); };
  EXPECT_EQ(body_of(run::asset_scheme_handler(project.state(), asset(picture))), "File not found: No project is open");
  ASSERT_EQ(project.open(), "ok:null");

  struct Case {
    std::string uri;
    int status;
    std::string body;
  };
  const std::string outside = "File not found: Outside the project";
  // A ".." that stays inside the project is fine, as in "img/../a+b.png". The unencoded
  // "img/pic.png" decodes to a path with no leading slash and so is not absolute. "%00.png" is
  // added after encoding, since encode_component would turn its '%' into "%25".
  const std::vector<Case> cases = {
      {asset(picture), 200, "picture"},
      {asset(picture) + "?v=2", 200, "picture"},
      {asset(project / "in.png"), 200, "picture"},
      {asset(project / "img/../a+b.png"), 200, "png"},
      {asset(project.outside() / "secret"), 404, outside},
      {asset(project / "../secret"), 404, outside},
      {asset(project / "out.pdf"), 404, outside},
      {asset("/etc/passwd"), 404, outside},
      {"asset://localhost/img/pic.png", 404, "File not found: Not an absolute path"},
      {asset(project / "folder"), 404, "File not found: Is a directory (os error 21)"},
      {asset(project / "pipe"), 404, "File not found: Not a regular file"},
      {asset(project / "missing.png"), 404, "File not found: No such file or directory (os error 2)"},
      {asset(project / "docs/My Paper.pdf") + "%00.png", 404, "File not found: Invalid path"},
  };
  for (const Case& c : cases) {
    const run::SchemeResponse response = run::asset_scheme_handler(project.state(), c.uri);
    EXPECT_EQ(response.status, c.status) << c.uri;
    EXPECT_EQ(body_of(response), c.body) << c.uri;
    // Every row served in this table is a PNG, so one type fits them all.
    EXPECT_EQ(response.headers, c.status == 200 ? served_headers("image/png", c.body.size()) : kRefusedHeaders)
        << c.uri;
  }
  const run::SchemeResponse svg = [&] {
    // Written while the project is already open: a new file is served without reopening. Its text
    // is the 6 bytes expected below.
    project.write("img/drawing.svg", "<svg/>");
    return run::asset_scheme_handler(project.state(), asset(project / "img/drawing.svg"));
  }();
  EXPECT_EQ(svg.headers, served_headers("image/svg+xml", 6));
}

// Pictures outside the project (a note's "![](/home/u/Pictures/a.png)" or
// "../shared/a.png") show; nothing else outside is served, whatever its
// name says, and what is served is for the page alone.
TEST(AssetScheme, ServesPicturesOutsideTheProjectAndNothingElseThere) {
  Fixture fixture;
  ProjectClient& project = fixture.project;
  const fs::path outside = project.outside();
  auto asset = [](const fs::path& path) { return "asset://localhost/" + encode_component(path.string()); };
  testing_support::TempDir::write_file(outside / "photo.png", "png bytes");
  testing_support::TempDir::write_file(outside / "Scan.JPEG", "jpeg bytes");
  testing_support::TempDir::write_file(outside / "notes.md", "# notes");
  testing_support::TempDir::write_file(outside / "photo", "no extension");
  // This pair shows that the link's target decides, not its name: "x.png" leads to the secret and
  // is refused, "alias" leads to a PNG and is served as one.
  fs::create_symlink(outside / "secret", outside / "x.png");
  fs::create_symlink(outside / "photo.png", outside / "alias");
  fs::create_symlink(outside / "photo.png", project / "linked.png");
  // Under /dev a name can end in ".png" too; the kernel's trees are never served.
  const fs::path device_tree = fs::path("/dev/shm") / ("tuvek-scheme-test-" + std::to_string(::getpid()) + ".png");
  const bool has_shm = fs::is_directory("/dev/shm");
  // The process id in the name keeps test runs going on at the same time from sharing this file.
  if (has_shm) testing_support::TempDir::write_file(device_tree, "png bytes");
  ASSERT_EQ(project.open(), "ok:null");

  struct Case {
    fs::path path;
    int status;
    std::string body;
    std::string type;
  };
  const std::string refused = "File not found: Outside the project";
  // "Scan.JPEG" passes as a picture whatever its case, yet its type falls back to the general one.
  // The row through ".." works because the project's folder lies directly in the outside folder.
  std::vector<Case> cases = {
      {outside / "photo.png", 200, "png bytes", "image/png"},
      {outside / "Scan.JPEG", 200, "jpeg bytes", "application/octet-stream"},
      {outside / "alias", 200, "png bytes", "image/png"},
      {project / "linked.png", 200, "png bytes", "image/png"},
      {project / ".." / "photo.png", 200, "png bytes", "image/png"},
      {outside / "notes.md", 404, refused, ""},
      {outside / "photo", 404, refused, ""},
      {outside / "x.png", 404, refused, ""},
      {outside, 404, refused, ""},
      {"/proc/self/status", 404, refused, ""},
  };
  if (has_shm) cases.push_back({device_tree, 404, refused, ""});
  for (const Case& c : cases) {
    const run::SchemeResponse response = run::asset_scheme_handler(project.state(), asset(c.path));
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(body_of(response), c.body) << c.path;
    // No Access-Control-Allow-Origin here, unlike for files inside the project; refusals still
    // carry it.
    const Headers served = {{"Content-Type", c.type}, {"Content-Length", std::to_string(c.body.size())}};
    EXPECT_EQ(response.headers, c.status == 200 ? served : kRefusedHeaders) << c.path;
  }
  // This file lies outside the fixture's folders, so it is removed by hand.
  if (has_shm) fs::remove(device_tree);
  // The project's own scheme still serves nothing outside.
  EXPECT_EQ(body_of(run::file_scheme_handler(project.state(), "tuvek-file://localhost/linked.png")), refused);
}

// The read happens after the configuration lock is released: a change of
// project completes while a request is paused before its read, and the
// paused request still serves the file it opened under the old root.
TEST(FileScheme, ARequestPausedBeforeItsReadHoldsUpNoChangeOfProject) {
  Fixture fixture;
  ProjectClient& project = fixture.project;
  testing_support::TempDir other;
  other.write("docs/My Paper.pdf", "the other project's paper");
  ASSERT_EQ(project.open(), "ok:null");

  std::promise<void> paused;
  std::promise<void> resume;
  run::SchemeHooks hooks;
  // Runs on the request's thread and must run once only, as a promise set a second time throws.
  hooks.before_read = [&] {
    paused.set_value();
    resume.get_future().wait();
  };
  // The async policy is needed: a deferred call would not start before get(), and the wait for the
  // pause below would never end.
  auto request = std::async(std::launch::async, [&] {
    return run::file_scheme_handler(project.state(), "tuvek-file://localhost/docs/My%20Paper.pdf", hooks);
  });
  paused.get_future().wait();

  // Were the lock still held, this would wait forever; the bound only keeps
  // a broken build from hanging the suite.
  auto switched = std::async(std::launch::async, [&] { return project.call("set_root_path", {{"path", other.path().string()}}); });
  const bool completed = switched.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Comes before the assertion, which returns from the test on failure. The futures' destructors
  // wait for their threads, and the request's thread would then wait for this signal forever.
  resume.set_value();
  ASSERT_TRUE(completed);
  EXPECT_EQ(switched.get(), "ok:null");

  const run::SchemeResponse response = request.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(body_of(response), fixture.pdf);
  // The same URI asked again resolves under the new root.
  EXPECT_EQ(body_of(run::file_scheme_handler(project.state(), "tuvek-file://localhost/docs/My%20Paper.pdf")),
            "the other project's paper");
}

// A picture far larger than memory (sparse, so it costs no disk) is
// answered at once with its length, through both schemes: the answer
// carries the open file, read by the page a piece at a time, and nothing
// here reads it whole.
TEST(FileScheme, AFileFarLargerThanMemoryIsAnsweredWithoutBeingRead) {
  Fixture fixture;
  ProjectClient& project = fixture.project;
  // 64 GiB, or 68719476736 bytes. Shifting a plain int this far would overflow.
  constexpr off_t k_size = off_t{64} << 30;
  const std::string start = "\x89PNG\r\n";
  const fs::path inside = project.write("huge.png", start);
  const fs::path outside = testing_support::TempDir::write_file(project.outside() / "huge.png", start);
  // Truncating to a greater length extends the file with a hole that reads as zeros, so only the 6
  // starting bytes are real data.
  for (const fs::path& file : {inside, outside}) ASSERT_EQ(::truncate(file.c_str(), k_size), 0) << file;
  ASSERT_EQ(project.open(), "ok:null");

  struct Case {
    const char* what;
    run::SchemeResponse response;
    Headers headers;
  };
  Case cases[] = {
      {"project file", run::file_scheme_handler(project.state(), "tuvek-file://localhost/huge.png"),
       served_headers("image/png", k_size)},
      {"picture inside, by absolute path", run::asset_scheme_handler(project.state(), "asset://localhost/" + encode_component(inside.string())),
       served_headers("image/png", k_size)},
      {"picture outside", run::asset_scheme_handler(project.state(), "asset://localhost/" + encode_component(outside.string())),
       {{"Content-Type", "image/png"}, {"Content-Length", std::to_string(k_size)}}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.response.status, 200) << c.what;
    EXPECT_EQ(c.response.headers, c.headers) << c.what;
    // Has to hold before the descriptor is used below. An answer holding its bytes as text would
    // fail here.
    ASSERT_TRUE(c.response.file) << c.what;
    char head[8] = {};
    // A plain read starts at the descriptor's own position, so this also checks that it is handed
    // over at the start of the file. body_of would try to gather all 64 GiB.
    ASSERT_EQ(::read(c.response.file.get(), head, start.size()), static_cast<ssize_t>(start.size())) << c.what;
    EXPECT_EQ(std::string(head, start.size()), start) << c.what;
  }
}

}  // namespace
