// Keeping the semantic index in step with the disk: an update of what a
// change scan reported leaves nothing for the next scan, edits made while a
// full rebuild runs are indexed with their new text, a rebuild stopped by
// closing or switching keeps the files it finished, a rebuild killed part
// way keeps what reached the stores, and a chunk that fails to embed says
// so.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "commands/project_client.h"
#include "json/codec.h"
#include "engine/thread_pool.h"
#include "semantic/embedder.h"
#include "semantic/jobs.h"
#include "semantic/persistence.h"
#include "semantic/semantic_support.h"
#include "state/app_state.h"
#include "support/command_client.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using semantic::embedder::ScopedEmbedder;
using semantic_test::FakeProvider;
using semantic_test::install_model_files;
using semantic_test::wait_idle;
using testing_support::ProjectClient;
using Clock = std::chrono::system_clock;

std::string status_of(ProjectClient& p) {
  auto status = json::parse(p.call("get_semantic_index_status").substr(3));
  return status ? status->find("status")->as_string() : "";
}

// The files a change scan counts as indexable: Markdown and text files
// (those without a run of NUL bytes) that the project walk reaches and
// whose path every command accepts.
std::set<std::string> indexable_files(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    static const std::set<std::string> skipped = {"build", "dist", "target", "node_modules", "__pycache__"};
    if (name.starts_with('.') || skipped.contains(name)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), root).string();
    if (relative.find("..") != std::string::npos) continue;
    const std::string ext = it->path().extension().string();
    if (ext == ".md") out.insert(relative);
    if (ext == ".txt" && testing_support::TempDir::read(it->path()).find(std::string(8, '\0')) == std::string::npos)
      out.insert(relative);
  }
  return out;
}

std::set<std::string> indexed_files(ProjectClient& p) {
  std::set<std::string> out;
  for (const auto& [path, entry] : p.state().semantic_index->get()->files) out.insert(path);
  return out;
}

std::vector<std::string> as_paths(const std::string& reply) {
  std::vector<std::string> out;
  auto parsed = json::parse(reply.substr(3));
  if (!parsed) return out;
  for (const auto& path : parsed->as_array()) out.push_back(path.as_string());
  return out;
}

// Random changes of the kinds that kept the scan and the update apart, and
// ordinary edits, each followed by a scan, an update of what it reported
// and a second scan, which must report nothing; the index then lists
// exactly the indexable files.
TEST(SemanticUpkeep, AnUpdateOfWhatAScanReportedLeavesNothingForTheNextScan) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ProjectClient p;
    auto provider = std::make_shared<FakeProvider>();
    ScopedEmbedder scoped(provider);
    install_model_files(p.home());
    ASSERT_EQ(p.open(), "ok:null");
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Every write gets a later modification time than the one before, so
    // that no edit hides in the file system's clock resolution.
    auto tick = Clock::now() - std::chrono::hours(24);
    int serial = 0;
    auto write = [&](const std::string& path, const std::string& text) {
      p.write(path, text);
      testing_support::set_modification_time(p / path, tick += std::chrono::seconds(1));
    };
    auto words = [&] {
      static const char* k_words[] = {"river", "bread", "orchard", "copper", "lantern", "harbour", "meadow"};
      std::string text = "# Note " + std::to_string(++serial) + "\n\n";
      for (int w = 0; w < 12; ++w) text += std::string(k_words[pick(7)]) + (w % 6 == 5 ? ".\n" : " ");
      return text;
    };
    for (int i = 0; i < 6; ++i) write("note" + std::to_string(i) + ".md", words());
    write("plain.txt", "Plain text about " + words());
    ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
    wait_idle(p.state());

    // An indexed file that is on disk under a name the commands accept.
    auto some_indexed = [&]() -> std::string {
      std::vector<std::string> files;
      for (const auto& path : indexed_files(p))
        if (path.find("..") == std::string::npos && fs::exists(p / path)) files.push_back(path);
      if (files.empty()) return "";
      return files[pick(static_cast<int>(files.size()))];
    };
    for (int round = 0; round < 12; ++round) {
      for (int change = 1 + pick(3); change > 0; --change) {
        const std::string path = some_indexed();
        switch (pick(9)) {
          case 0:  // an ordinary edit
            if (!path.empty()) write(path, words());
            break;
          case 1:  // a new note
            write("new" + std::to_string(++serial) + ".md", words());
            break;
          case 2:  // a deletion
            if (!path.empty()) fs::remove(p / path);
            break;
          case 3: {  // moved into a folder the walk skips
            if (path.empty()) break;
            static const char* k_skipped[] = {"build", "dist", "target", "node_modules", "__pycache__"};
            const std::string folder = k_skipped[pick(5)];
            fs::create_directories(p / folder);
            const std::string to = folder + "/moved" + std::to_string(++serial) + ".md";
            EXPECT_EQ(p.call("rename_item", {{"oldPath", path}, {"newPath", to}}), "ok:null");
            break;
          }
          case 4:  // renamed to a hidden name
            if (!path.empty())
              EXPECT_EQ(p.call("rename_item", {{"oldPath", path}, {"newPath", ".hidden" + std::to_string(++serial) + ".md"}}),
                        "ok:null");
            break;
          case 5: {  // a name with "..", which every command refuses, on disk and left in an older index
            const std::string name = "Chapter " + std::to_string(++serial) + "...md";
            write(name, words());
            auto index = std::make_shared<semantic::types::SemanticIndex>(*p.state().semantic_index->get());
            index->files[name] = {std::string(64, '0'), "markdown", "2000-01-01T00:00:00+00:00", {}};
            p.state().semantic_index->set(index);
            break;
          }
          case 6:  // a modification time in the future
            if (!path.empty())
              testing_support::set_modification_time(p / path, Clock::now() + std::chrono::hours(24 * (1 + pick(400))));
            break;
          case 7:  // touched, same text
            if (!path.empty())
              testing_support::set_modification_time(p / path, tick += std::chrono::seconds(1));
            break;
          case 8:  // a text file that turned binary
            write("plain.txt", "binary" + std::string(64, '\0'));
            break;
        }
      }
      const auto reported = as_paths(p.call("scan_semantic_changes"));
      if (!reported.empty()) {
        json::Array paths;
        for (const auto& path : reported) paths.push_back(path);
        ASSERT_EQ(p.call("update_semantic_index", {{"changedFiles", paths}}), "ok:null");
        wait_idle(p.state());
      }
      ASSERT_EQ(status_of(p), "Idle");
      ASSERT_EQ(p.call("scan_semantic_changes"), "ok:[]") << "round " << round;
      ASSERT_EQ(indexed_files(p), indexable_files(p.root())) << "round " << round;
    }
    // A full rebuild and the next open agree: nothing left to do.
    ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
    wait_idle(p.state());
    EXPECT_EQ(indexed_files(p), indexable_files(p.root()));
    EXPECT_EQ(p.call("scan_semantic_changes"), "ok:[]");
  }
}

// The words of every chunk text the state holds for `path`, joined.
std::string indexed_text(ProjectClient& p, const std::string& path) {
  std::string out;
  auto texts = p.state().chunk_texts->get();
  for (const auto& chunk : p.state().semantic_index->get()->files.at(path).chunks) {
    auto text = texts->get(chunk.id);
    if (text) out += std::string(*text) + "\n";
  }
  return out;
}

// A save while a full rebuild runs, queued as the front end queues it: made
// before the file's turn, the rebuild reads the file as it is then; made
// after, the queued update runs once the rebuild ends. Either way the new
// words are found and the replaced ones are gone.
TEST(SemanticUpkeep, AnEditDuringARebuildIsIndexedWithItsNewText) {
  struct Case {
    const char* name;
    const char* trigger;  // a word of the chunk whose embedding sets off the edit
    const char* edited;
  };
  const Case cases[] = {
      {"before its turn", "firstbig", "late.md"},
      {"after its turn", "secondsmall", "big.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectClient p;
    auto provider = std::make_shared<FakeProvider>();
    ScopedEmbedder scoped(provider);
    install_model_files(p.home());
    ASSERT_EQ(p.open(), "ok:null");
    // A note large enough to be embedded alone, then small ones: those are
    // embedded together after it, ahead of their turns.
    std::string big = "# Big\n\n";
    for (int i = 0; i < 1600; ++i) big += "Paragraph " + std::to_string(i) + " firstbig apples grow on trees.\n\n";
    p.write("big.md", big);
    p.write("mid.md", "# Mid\n\nsecondsmall notes about rivers.");
    p.write("late.md", "# Late\n\nOld words: apples and pears.");
    std::atomic<bool> fired{false};
    provider->before_embed = [&](std::string_view text) {
      if (text.find(c.trigger) == std::string_view::npos || fired.exchange(true)) return;
      p.write(c.edited, "# Edited\n\nNew words: zebras and giraffes, written during the rebuild.");
      EXPECT_EQ(p.call("update_semantic_index", {{"changedFiles", json::Array{c.edited}}}), "ok:null");
    };
    ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
    wait_idle(p.state());
    ASSERT_TRUE(fired);
    EXPECT_EQ(status_of(p), "Idle");
    const std::string text = indexed_text(p, c.edited);
    EXPECT_NE(text.find("zebras"), std::string::npos) << text;
    EXPECT_EQ(text.find("apples"), std::string::npos) << text;
    auto results = json::parse(p.call("semantic_search", {{"query", "zebras giraffes"}}).substr(3));
    ASSERT_TRUE(results && !results->as_array().empty());
    EXPECT_EQ(results->as_array()[0].find("file_path")->as_string(), c.edited);
    EXPECT_EQ(p.call("scan_semantic_changes"), "ok:[]");
    auto stored = semantic::persistence::load_semantic_index(p.root());
    EXPECT_TRUE(semantic::persistence::validate_chunks_header(p.root(), stored.total_chunks));
    EXPECT_EQ(stored.files.at(c.edited), p.state().semantic_index->get()->files.at(c.edited));
  }
}

// A rebuild of 200 files stopped halfway, by closing the application or by
// opening another project, saves what it finished (the stores agreeing
// with index.json); the next rebuild embeds only the rest.
TEST(SemanticUpkeep, AStoppedRebuildKeepsWhatItFinished) {
  for (const bool closing : {true, false}) {
    SCOPED_TRACE(closing ? "closing" : "switching");
    ProjectClient p;
    install_model_files(p.home());
    constexpr int k_files = 200;
    for (int i = 0; i < k_files; ++i)
      p.write("n" + std::to_string(i) + ".md", "Note " + std::to_string(i) + " about the river and the mill.");
    auto provider = std::make_shared<FakeProvider>();
    ScopedEmbedder scoped(provider);
    std::atomic<int> seen{0};
    provider->before_embed = [&](std::string_view) {
      if (++seen == k_files / 2) provider->hold();
    };

    auto first = std::make_unique<testing_support::CommandClient>();
    ASSERT_EQ(first->call("set_root_path", {{"path", p.root().string()}}), "ok:null");
    ASSERT_EQ(first->call("rebuild_semantic_index"), "ok:null");
    provider->wait_until_waiting();
    std::thread stopper;
    if (closing) {
      auto worker = first->state().semantic_worker;
      stopper = std::thread([&] { first.reset(); });
      while (!worker->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      fs::create_directory(p.outside() / "other");
      ASSERT_EQ(first->call("set_root_path", {{"path", (p.outside() / "other").string()}}), "ok:null");
    }
    provider->release();
    if (closing) {
      stopper.join();
    } else {
      wait_idle(first->state());
    }

    auto saved = semantic::persistence::load_semantic_index(p.root());
    EXPECT_GT(saved.files.size(), 0u);
    EXPECT_LT(saved.files.size(), static_cast<std::size_t>(k_files));
    EXPECT_EQ(saved.total_chunks, saved.files.size());
    EXPECT_TRUE(semantic::persistence::validate_embeddings_header(p.root(), 384, saved.total_chunks));
    EXPECT_TRUE(semantic::persistence::validate_chunks_header(p.root(), saved.total_chunks));

    provider->before_embed = nullptr;
    const int before = provider->calls();
    auto next = closing ? std::make_unique<testing_support::CommandClient>() : std::move(first);
    ASSERT_EQ(next->call("set_root_path", {{"path", p.root().string()}}), "ok:null");
    ASSERT_EQ(next->call("rebuild_semantic_index"), "ok:null");
    wait_idle(next->state());
    EXPECT_EQ(next->state().semantic_index->get()->files.size(), static_cast<std::size_t>(k_files));
    EXPECT_EQ(provider->calls() - before, k_files - static_cast<int>(saved.files.size()));
    for (const auto& [path, entry] : saved.files)
      EXPECT_EQ(next->state().semantic_index->get()->files.at(path).chunks, entry.chunks) << path;
  }
}

// The files of index.json whose every chunk has a vector in embeddings.bin
// and a text in chunks.bin, read as they are on disk.
std::set<std::string> files_in_the_stores(const fs::path& root, const semantic::types::SemanticIndex& index) {
  auto vectors = semantic::persistence::load_consolidated_embeddings(root);
  auto texts = semantic::persistence::load_consolidated_chunks(root);
  std::set<std::string> out;
  if (!vectors || !*vectors || !texts || !*texts) return out;
  for (const auto& [path, entry] : index.files) {
    bool whole = true;
    for (const auto& chunk : entry.chunks) whole = whole && (*vectors)->contains(chunk.id) && (*texts)->contains(chunk.id);
    if (whole) out.insert(path);
  }
  return out;
}

// A rebuild killed with SIGKILL part way: index.json (written every second)
// lists more files than the stores (written at their interval) hold, so
// their header counts disagree with it. Reopening embeds only the files
// whose chunks had not reached both stores, and keeps the others' chunks.
TEST(SemanticUpkeep, ARebuildKilledPartWayKeepsWhatReachedTheStores) {
  testing_support::TempDir home;
  testing_support::TempDir outside;
  testing_support::ScopedHome scoped_home(home.path());
  install_model_files(home.path());
  const fs::path root = outside.path() / "project";
  // Each note is embedded in a batch of its own (the rebuild embeds ahead
  // until it has a few chunks per worker), and its one "MARK" chunk takes
  // 300 ms: the rebuild then moves one note at a time, slowly enough for
  // the one-second index writes and the shortened store saves to fall
  // between notes.
  constexpr int k_notes = 30;
  const int paragraphs = 5 * engine::background_threads() + 2;
  for (int n = 0; n < k_notes; ++n) {
    std::string text = "# Note " + std::to_string(n) + "\n\nMARK " + std::string(1800, 'm') + "\n";
    for (int p = 1; p < paragraphs; ++p)
      text += "\nParagraph " + std::to_string(p) + " of note " + std::to_string(n) + " " + std::string(1800, 'a' + p % 26) + "\n";
    testing_support::TempDir::write_file(root / ("n" + std::to_string(n) + ".md"), text);
  }

  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  auto child = testing_support::ChildProcess::fork([&] {
    ::close(held[0]);
    auto provider = std::make_shared<FakeProvider>();
    ScopedEmbedder scoped(provider);
    semantic::set_store_interval(std::chrono::milliseconds(1500));
    // Stops for good once index.json on disk has run ahead of the stores,
    // with some files in them: the state an abrupt end mostly leaves.
    provider->before_embed = [&](std::string_view text) {
      if (text.find("MARK") == std::string_view::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto index = semantic::persistence::load_semantic_index(root);
      auto stored = files_in_the_stores(root, index);
      if (stored.empty() || stored.size() >= index.files.size()) return;
      provider->hold();
      (void)!::write(held[1], "h", 1);
    };
    testing_support::CommandClient client;
    if (client.call("set_root_path", {{"path", root.string()}}) != "ok:null") ::_exit(2);
    if (client.call("rebuild_semantic_index") != "ok:null") ::_exit(3);
    wait_idle(client.state());
    ::_exit(4);
  });
  ::close(held[1]);
  pollfd waiting{held[0], POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 120'000), 1) << "the rebuild never ran ahead of its stores";
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the rebuild ended without running ahead of its stores";
  ::close(held[0]);
  child.kill(SIGKILL);
  EXPECT_EQ(child.wait(), -SIGKILL);

  const auto left = semantic::persistence::load_semantic_index(root);
  const auto stored = files_in_the_stores(root, left);
  ASSERT_FALSE(stored.empty());
  ASSERT_LT(stored.size(), left.files.size());
  EXPECT_FALSE(semantic::persistence::validate_chunks_header(root, left.total_chunks));

  auto provider = std::make_shared<FakeProvider>();
  ScopedEmbedder scoped(provider);
  testing_support::CommandClient client;
  ASSERT_EQ(client.call("set_root_path", {{"path", root.string()}}), "ok:null");
  ASSERT_EQ(client.call("rebuild_semantic_index"), "ok:null");
  wait_idle(client.state());
  const auto index = client.state().semantic_index->get();
  ASSERT_EQ(index->files.size(), static_cast<std::size_t>(k_notes));
  int embedded = 0;
  for (const auto& [path, entry] : index->files) {
    if (stored.contains(path)) {
      EXPECT_EQ(entry.chunks, left.files.at(path).chunks) << path;
    } else {
      embedded += static_cast<int>(entry.chunks.size());
    }
  }
  EXPECT_EQ(provider->calls(), embedded);
  EXPECT_TRUE(semantic::persistence::validate_chunks_header(root, index->total_chunks));
  EXPECT_TRUE(semantic::persistence::validate_embeddings_header(root, 384, index->total_chunks));
}

// A chunk that the model refuses is left out of its file's entry, and
// standard error says which and why, in the full rebuild and in an update.
TEST(SemanticUpkeep, AChunkThatFailsToEmbedIsReportedOnStandardError) {
  ProjectClient p;
  auto provider = std::make_shared<FakeProvider>();
  provider->fail_on = "poison";
  ScopedEmbedder scoped(provider);
  install_model_files(p.home());
  ASSERT_EQ(p.open(), "ok:null");
  p.write("a.md", "# Fine\n\nA healthy paragraph about the sea and the shore, long enough to stand alone as a chunk.\n\n"
                  "# Bad\n\nThis poison paragraph is refused by the model every time it is given to it.");
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "rebuild");
    if (update) p.write("a.md", "# Bad again\n\nAnother poison paragraph, refused as well.");
    testing::internal::CaptureStderr();
    ASSERT_EQ(update ? p.call("update_semantic_index", {{"changedFiles", json::Array{"a.md"}}})
                     : p.call("rebuild_semantic_index"),
              "ok:null");
    wait_idle(p.state());
    const std::string err = testing::internal::GetCapturedStderr();
    const auto& entry = p.state().semantic_index->get()->files.at("a.md");
    EXPECT_EQ(entry.chunks.size(), update ? 0u : 1u);
    EXPECT_NE(err.find("Failed to embed chunk "), std::string::npos) << err;
    EXPECT_NE(err.find(" in a.md: Inference failed: refused"), std::string::npos) << err;
  }
}

}  // namespace
