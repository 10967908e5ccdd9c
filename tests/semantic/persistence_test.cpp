/*
 * Checks the on-disk form of the semantic index: two binary stores, one of chunk texts and one of
 * vectors, and the JSON index that names the chunks. Small helpers build file images byte by byte,
 * which the tests either compare with what a save wrote or put in place for a loader to accept or
 * refuse. Further tests run savers against a reader and kill a saving process, to show that a
 * reader meets only whole stores. The last two cover renames, where index entries move to new keys
 * in memory and on disk, and the turning of paths into project-relative keys.
 */
#include "semantic/persistence.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "json/codec.h"
#include "semantic/renames.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace semantic;
using namespace semantic::persistence;
using testing_support::TempDir;

// Low byte first, whatever the host's byte order, so the expected images are fixed: u16(8) is the
// bytes 08 00.
std::string u16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Also low byte first: u32(384) gives 80 01 00 00, since 384 is 0x180.
std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
// The float's bit pattern is copied out with memcpy, not converted, and then written low byte
// first. 1.0f is 0x3F800000, so it becomes 00 00 80 3F.
std::string f32(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return u32(bits);
}

// Each test gets a new fixture and so its own empty directory; no store carries over from one test
// to another.
struct StoreFixture : testing::Test {
  TempDir root;
  fs::path chunks() const { return consolidated_chunks_path(root.path()); }
  fs::path embeddings() const { return consolidated_embeddings_path(root.path()); }
  // Writes raw bytes past the savers, so a test can place a damaged file. The parent directory has
  // to be made first, and the path is made relative again because TempDir::write is given paths
  // below its root.
  void put(const fs::path& file, const std::string& bytes) const {
    fs::create_directories(file.parent_path());
    root.write(fs::relative(file, root.path()).string(), bytes);
  }
};

TEST_F(StoreFixture, SavedStoresAreByteExact) {
  ChunkTextStore texts;
  texts.insert("aaaa1111", "hi");
  texts.insert("bbbb2222", "\xC3\xA9t\xC3\xA9");
  ASSERT_TRUE(save_consolidated_chunks(root.path(), texts));
  std::string a = u16(8) + "aaaa1111" + u32(2) + "hi";
  // The length counts bytes, not characters: each é takes two bytes in UTF-8, so this three-letter
  // text has length 5.
  std::string b = u16(8) + "bbbb2222" + u32(5) + "\xC3\xA9t\xC3\xA9";
  std::string head = "TVKC" + u32(1) + u32(2);
  std::string saved = TempDir::read(chunks());
  // Either order of the two entries is accepted for the texts; the vector store below must follow
  // insertion order.
  EXPECT_TRUE(saved == head + a + b || saved == head + b + a) << json::to_compact(saved);

  EmbeddingStore vectors(2);
  vectors.insert("aaaa1111", std::vector<float>{1.0f, -0.5f});
  vectors.insert("bbbb2222", std::vector<float>{0.25f, 2.0f});
  ASSERT_TRUE(save_consolidated_embeddings(root.path(), vectors, 2));
  // After the magic come the version, the vector width and the count, then the entries. An entry
  // holds no length for its vector, as the width gives it: the file is 16 + 2 × (2 + 8 + 8) = 52
  // bytes.
  EXPECT_EQ(TempDir::read(embeddings()), "TVKE" + u32(1) + u32(2) + u32(2) + u16(8) + "aaaa1111" + f32(1.0f) +
                                             f32(-0.5f) + u16(8) + "bbbb2222" + f32(0.25f) + f32(2.0f));
  // Nothing is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(semantic_dir(root.path())), fs::directory_iterator()), 2);
}

TEST_F(StoreFixture, ReadersCheckEveryLength) {
  // One complete text entry: id length in two bytes, id, text length in four bytes, text. The
  // cases below repeat it or cut the file around it.
  const std::string entry = u16(2) + "id" + u32(3) + "abc";
  struct Case {
    std::string bytes;
    std::string result;  // "ok:<id>=<text>,..." or the error text
  };
  // The magic is checked before the version, and a file too short for its header or its count is
  // an error, not a shorter store. Byte positions in the UTF-8 errors count from the start of the
  // id or text, not of the file. Bytes after the last counted entry are ignored, and a repeated id
  // keeps the later text.
  const std::vector<Case> chunk_cases = {
      {"TVK", "Consolidated chunks file truncated"},
      {"XXXX" + u32(1) + u32(0), "Invalid magic bytes in consolidated chunks"},
      {"TVKC" + u32(2) + u32(0), "Unsupported consolidated chunks version: 2 (expected 1)"},
      {"TVKC" + u32(1), "Consolidated chunks file truncated"},
      {"TVKC" + u32(1) + u32(0), "ok:"},
      {"TVKC" + u32(1) + u32(2) + entry, "Consolidated chunks file truncated"},
      {"TVKC" + u32(1) + u32(1) + u16(2) + "i\xFF" + u32(0), "Invalid UTF-8 in chunk ID: invalid utf-8 sequence of 1 bytes from index 1"},
      {"TVKC" + u32(1) + u32(1) + u16(2) + "id" + u32(2) + "a\xC3",
       "Invalid UTF-8 in chunk text for id: incomplete utf-8 byte sequence from index 1"},
      {"TVKC" + u32(1) + u32(1) + entry + "trailing", "ok:id=abc,"},
      {"TVKC" + u32(1) + u32(2) + entry + u16(2) + "id" + u32(1) + "z", "ok:id=z,"},
  };
  // Success and failure are both turned into one string, so a single comparison covers the error
  // text as well as the loaded entries.
  for (const auto& c : chunk_cases) {
    put(chunks(), c.bytes);
    auto loaded = load_consolidated_chunks(root.path());
    std::string got;
    if (!loaded) {
      got = loaded.error();
    } else {
      got = "ok:";
      (*loaded)->for_each([&](const std::string& id, std::string_view text) { got += id + "=" + std::string(text) + ","; });
    }
    EXPECT_EQ(got, c.result) << json::to_compact(c.bytes);
  }

  const std::string vector_entry = u16(2) + "id" + f32(1.5f);
  // The same rules with a width in the header. In the last case id first gets 1.5 and then -2.0,
  // so only the later vector is left, and the two bytes after it are ignored.
  const std::vector<Case> embedding_cases = {
      {"TV", "Consolidated embeddings file truncated"},
      {"TVKC" + u32(1) + u32(1) + u32(0), "Invalid magic bytes in consolidated embeddings"},
      {"TVKE" + u32(2) + u32(1) + u32(0), "Unsupported consolidated embeddings version: 2 (expected 1)"},
      {"TVKE" + u32(1) + u32(1), "Consolidated embeddings file truncated"},
      // A count far beyond the entries present costs nothing.
      {"TVKE" + u32(1) + u32(384) + u32(4294967295u), "Consolidated embeddings file truncated"},
      {"TVKE" + u32(1) + u32(1) + u32(1) + u16(2) + "id" + "\x01\x02", "Consolidated embeddings file truncated"},
      {"TVKE" + u32(1) + u32(1) + u32(1) + u16(1) + "\x80" + f32(0), "Invalid UTF-8 in chunk ID: invalid utf-8 sequence of 1 bytes from index 0"},
      {"TVKE" + u32(1) + u32(1) + u32(2) + vector_entry + u16(2) + "id" + f32(-2.0f) + "xx", "ok:id=-2.0,"},
  };
  for (const auto& c : embedding_cases) {
    put(embeddings(), c.bytes);
    auto loaded = load_consolidated_embeddings(root.path());
    std::string got;
    if (!loaded) {
      got = loaded.error();
    } else {
      got = "ok:";
      (*loaded)->for_each([&](const std::string& id, std::span<const float> v) {
        // The compact JSON of the vector is [-2.0]; substr(1) drops the opening bracket and the
        // next line turns the closing one into a comma, which leaves -2.0, as the case expects.
        got += id + "=" + json::to_compact(std::vector<float>(v.begin(), v.end())).substr(1);
        got.back() = ',';
      });
    }
    EXPECT_EQ(got, c.result) << json::to_compact(c.bytes);
  }
  fs::remove(chunks());
  fs::remove(embeddings());
  // A store that does not exist is not a failure: both loaders succeed with an empty optional, so
  // callers can tell a missing file from a damaged one.
  EXPECT_EQ(load_consolidated_chunks(root.path()), std::nullopt);
  EXPECT_FALSE(load_consolidated_embeddings(root.path()).value().has_value());
}

TEST_F(StoreFixture, HeaderChecksReadOnlyTheHeader) {
  put(chunks(), "TVKC" + u32(1) + u32(0));
  EXPECT_TRUE(validate_chunks_header(root.path(), 0));
  EXPECT_FALSE(validate_chunks_header(root.path(), 1));
  // The expected count is wider than the four bytes in the file. Cut to 32 bits, 0x100000000 would
  // be 0 and match the stored count, so the comparison must use the full width.
  EXPECT_FALSE(validate_chunks_header(root.path(), 0x1'0000'0000ull));
  // Eight bytes: the magic and version are there but the count is missing, so even an expected
  // count of 0 must not match.
  put(chunks(), "TVKC" + u32(1));
  EXPECT_FALSE(validate_chunks_header(root.path(), 0));

  // The header promises seven vectors and the text after it is none of them. The check still
  // passes, so it proves only width and count, not that the entries can be read.
  put(embeddings(), "TVKE" + u32(1) + u32(384) + u32(7) + "whatever follows");
  EXPECT_TRUE(validate_embeddings_header(root.path(), 384, 7));
  EXPECT_FALSE(validate_embeddings_header(root.path(), 383, 7));
  EXPECT_FALSE(validate_embeddings_header(root.path(), 384, 7 + 0x1'0000'0000ull));
  fs::remove(embeddings());
  EXPECT_FALSE(validate_embeddings_header(root.path(), 384, 7));
}

// load_all_embeddings prefers the consolidated store and falls back to one file per chunk, named
// by its id. The steps below change the store while those files stay, so each result shows which
// source was used.
TEST_F(StoreFixture, VectorsComeFromTheStoreOrTheEarlierFiles) {
  types::SemanticIndex index;
  index.embedding_dim = 2;
  index.files["a.md"].chunks = {{"c1", std::nullopt, 0, 0, 1}, {"c2", std::nullopt, 1, 1, 1}, {"c3", "H", 2, 2, 1}};
  // An earlier file is just the floats, with no header, so its size alone tells how many there
  // are.
  put(embeddings_dir(root.path()) / "c1.bin", f32(1) + f32(2));
  put(embeddings_dir(root.path()) / "c2.bin", "123456");  // not a multiple of 4
  put(embeddings_dir(root.path()) / "c3.bin", "");
  EXPECT_EQ(read_embedding(root.path(), "c1"), (std::vector<float>{1, 2}));
  EXPECT_EQ(read_embedding(root.path(), "c2"), std::nullopt);
  EXPECT_EQ(read_embedding(root.path(), "../c1"), std::nullopt);

  // No store: the earlier files, the broken one skipped, the empty one kept.
  auto store = load_all_embeddings(root.path(), index);
  // These are c1 and c3. The six bytes of c2 cannot be split into floats, and that costs only its
  // own entry, not the whole load.
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.get("c3"), std::vector<float>{});
  // A store of count 0: empty, no fallback.
  put(embeddings(), "TVKE" + u32(1) + u32(2) + u32(0));
  // The three earlier files are still there, so an empty result shows that a valid store with no
  // entries is taken as the answer.
  EXPECT_TRUE(load_all_embeddings(root.path(), index).empty());
  // A store of another width: the earlier files again.
  put(embeddings(), "TVKE" + u32(1) + u32(1) + u32(1) + u16(2) + "c9" + f32(3));
  // The store is sound but has width 1 where the index says 2. Its c9 is not used, and c1 and c3
  // come from the earlier files again.
  EXPECT_EQ(load_all_embeddings(root.path(), index).size(), 2u);

  // A vector of another length is left out of the saved store.
  EmbeddingStore mixed(2);
  mixed.insert("x", std::vector<float>{1, 2});
  // The in-memory store takes a vector of any length; the width is enforced when saving. The count
  // in the header must be that of the entries written, 2 and not 3, or a reader would find the
  // file truncated.
  mixed.insert("y", std::vector<float>{1, 2, 3});
  mixed.insert("z", std::vector<float>{4, 5});
  ASSERT_TRUE(save_consolidated_embeddings(root.path(), mixed, 2));
  EXPECT_TRUE(validate_embeddings_header(root.path(), 2, 2));
  cleanup_legacy_embedding_files(root.path());
  cleanup_legacy_chunk_files(root.path());
  EXPECT_FALSE(fs::exists(embeddings_dir(root.path())));
}

TEST_F(StoreFixture, IndexFileReadsAndWrites) {
  const std::string chunk = R"({"id":"ab12cd34","heading":null,"start_line":0,"end_line":3,"char_count":10})";
  // Joins the header fields, given without braces, and a files object into one index text, so a
  // case spells out only the part it changes.
  auto index_text = [&](const std::string& header, const std::string& files) {
    return "{" + header + R"(,"files":)" + files + "}";
  };
  const std::string header = R"("version":1,"model_id":"all-MiniLM-L6-v2","embedding_dim":384,"updated_at":"","total_chunks":1)";
  const std::string entry = R"({"content_hash":"h","file_type":"markdown","indexed_at":"t","chunks":[)" + chunk + "]}";
  // Corrupt means the text cannot be read as an index: a warning goes to stderr and the file is no
  // longer at its path after the load. An index can also load as empty without being corrupt.
  struct Case {
    std::string what;
    std::string text;
    bool corrupt;
    std::size_t files;  // entries of the loaded index
  };
  // Unknown keys and a missing status or heading are accepted; a missing char_count, a fractional
  // or negative count and a repeated field are corrupt. A repeated path is no error, since paths
  // are map keys. Another version or model gives an empty index but leaves the file in place
  // without a warning.
  const std::vector<Case> cases = {
      {"no status", index_text(header, R"({"a.md":)" + entry + "}"), false, 1},
      {"heading missing", index_text(header, R"({"a.md":{"content_hash":"h","file_type":"markdown","indexed_at":"t","chunks":[{"id":"x","start_line":0,"end_line":0,"char_count":1}]}})"), false, 1},
      {"no char_count", index_text(header, R"({"a.md":{"content_hash":"h","file_type":"markdown","indexed_at":"t","chunks":[{"id":"x","start_line":0,"end_line":0}]}})"), true, 0},
      {"total_chunks 12.0", R"({"version":1,"model_id":"all-MiniLM-L6-v2","embedding_dim":384,"updated_at":"","total_chunks":12.0,"files":{}})", true, 0},
      {"total_chunks -1", R"({"version":1,"model_id":"all-MiniLM-L6-v2","embedding_dim":384,"updated_at":"","total_chunks":-1,"files":{}})", true, 0},
      {"a field twice", R"({"version":1,"version":1,"model_id":"all-MiniLM-L6-v2","embedding_dim":384,"updated_at":"","total_chunks":0,"files":{}})", true, 0},
      {"extra keys anywhere", index_text(header + R"(,"extra":[1])", R"({"a.md":{"x":1,"content_hash":"h","file_type":"markdown","indexed_at":"t","chunks":[]}})"), false, 1},
      {"a path twice keeps the later", index_text(header, R"({"a.md":{"content_hash":"first","file_type":"markdown","indexed_at":"t","chunks":[]},"a.md":)" + entry + "}"), false, 1},
      {"version 2", R"({"version":2,"model_id":"all-MiniLM-L6-v2","embedding_dim":384,"updated_at":"","total_chunks":0,"files":{"a.md":)" + entry + "}}", false, 0},
      {"another model", R"({"version":1,"model_id":"other","embedding_dim":384,"updated_at":"","total_chunks":0,"files":{"a.md":)" + entry + "}}", false, 0},
  };
  for (const auto& c : cases) {
    // A project of its own for each case, because loading a corrupt index takes the file away from
    // its path.
    TempDir project;
    project.write(".tuvek.nosync/semantic/index.json", c.text);
    testing::internal::CaptureStderr();
    auto index = load_semantic_index(project.path());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(index.files.size(), c.files) << c.what;
    EXPECT_EQ(index.status, "idle") << c.what;
    bool kept = fs::exists(index_path(project.path()));
    EXPECT_EQ(kept, !c.corrupt) << c.what;
    EXPECT_EQ(said.starts_with("Warning: Corrupt semantic index at "), c.corrupt) << c.what << said;
    // The first entry for the path has the hash "first" and the second has "h", so this shows
    // which one was kept.
    if (c.what == "a path twice keeps the later") EXPECT_EQ(index.files["a.md"].content_hash, "h");
    if (c.what == "no status" || c.what == "heading missing") EXPECT_EQ(index.files["a.md"].chunks[0].heading, std::nullopt);
  }

  TempDir project;
  types::SemanticIndex index;
  index.updated_at = "2025-01-02T03:04:05+00:00";
  index.total_chunks = 1;
  // The non-ASCII path must come out below as plain UTF-8, not as an escape. Version, model, width
  // and status are left unset here, so the expected text also fixes their defaults.
  index.files["d/é.md"] = {"h", "markdown", "2025-01-02T03:04:05+00:00", {{"ab12cd34", "Intro", 0, 3, 10}}};
  ASSERT_TRUE(save_semantic_index(project.path(), index));
  EXPECT_EQ(TempDir::read(index_path(project.path())), R"({
  "version": 1,
  "model_id": "all-MiniLM-L6-v2",
  "embedding_dim": 384,
  "updated_at": "2025-01-02T03:04:05+00:00",
  "total_chunks": 1,
  "status": "idle",
  "files": {
    "d/é.md": {
      "content_hash": "h",
      "file_type": "markdown",
      "indexed_at": "2025-01-02T03:04:05+00:00",
      "chunks": [
        {
          "id": "ab12cd34",
          "heading": "Intro",
          "start_line": 0,
          "end_line": 3,
          "char_count": 10
        }
      ]
    }
  }
})");
  EXPECT_EQ(load_semantic_index(project.path()), index);
}

// All 384 components of all vectors hold the same value, so one component is enough to tell which
// save a vector came from.
EmbeddingStore filled(std::size_t count, float value) {
  EmbeddingStore store(384);
  std::vector<float> vector(384, value);
  for (std::size_t i = 0; i < count; ++i) store.insert("id" + std::to_string(i), vector);
  return store;
}

// A store always reads back whole, old or new: with two savers at once,
// and when the saving process is killed part way.
TEST_F(StoreFixture, StoresAreReplacedWhole) {
  std::atomic<bool> failed = false;
  // The count runs from 20 to 26, so successive saves differ in file size, and a partly replaced
  // file would not fit its own header. Failures go through an atomic flag because two threads
  // report them.
  auto saver = [&](float value) {
    for (int i = 0; i < 200; ++i) {
      if (!save_consolidated_embeddings(root.path(), filled(20 + i % 7, value), 384)) failed = true;
    }
  };
  std::thread first(saver, 1.0f), second(saver, 2.0f);
  for (int i = 0; i < 200; ++i) {
    auto loaded = load_consolidated_embeddings(root.path());
    // Before the first save is finished there is no store yet, which is a success without a value
    // and is passed over. An error, though, would mean a half-written file was seen.
    if (loaded && *loaded) {
      // id0 is in every store, as the smallest has 20 entries. The last component of each vector
      // must equal its first, so a mix of the savers' 1.0 and 2.0 would be caught.
      float seen = (*loaded)->get("id0").value()[0];
      (*loaded)->for_each([&](const std::string&, std::span<const float> v) { EXPECT_EQ(v[383], seen); });
    } else if (!loaded) {
      ADD_FAILURE() << loaded.error();
    }
  }
  // Both savers have to end before the forks below: fork copies only the calling thread, and a
  // lock held by another would stay locked in the child. Each saver's last round is i = 199, so
  // the store left behind has 20 + 199 % 7 = 23 vectors.
  first.join();
  second.join();
  EXPECT_FALSE(failed);

  const auto big = filled(40'000, 3.0f);  // about 15 MB
  // A fixed seed gives the same series of delays in each run, though where a kill lands still
  // depends on the machine's speed.
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    pid_t child = ::fork();
    if (child == 0) {
      (void)save_consolidated_embeddings(root.path(), big, 384);
      ::_exit(0);
    }
    // Waits 0 to 59,999 microseconds, so the kill may come before, during or after the save.
    // SIGKILL cannot be caught, so the child gets no chance to tidy up. A child that has already
    // ended keeps its process id until waitpid collects it.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60'000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto loaded = load_consolidated_embeddings(root.path());
    ASSERT_TRUE(loaded) << loaded.error();
    // The threads above left a store, so there must be one after every round; a save that removed
    // the old file before the new one was ready could fail here.
    ASSERT_TRUE(loaded->has_value());
    // Either all 40,000 new vectors or the small store from the threads, which has fewer than 30.
    // Any other size would be a partial write.
    EXPECT_TRUE((*loaded)->size() == big.size() || (*loaded)->size() < 30) << (*loaded)->size();
  }
}

TEST(SemanticRenames, EntriesFollowTheirFiles) {
  TempDir root;
  auto handle = std::make_shared<state::Guarded<state::SemanticIndexSnapshot>>();
  const StoreWrites writes(std::make_shared<state::Guarded<types::SemanticIndexingStatus>>(),
                           std::make_shared<std::atomic<std::uint64_t>>(0), 0);
  // No index loaded: nothing written.
  migrate_semantic_entry(root.path(), handle, "a.md", "b.md", writes);
  EXPECT_FALSE(fs::exists(index_path(root.path())));

  // The hash is set to the entry's first key, so after a move it shows where the record came from.
  // The old time lets the end of the test see that it was renewed.
  auto entry = [](std::string hash) {
    return types::FileSemanticEntry{std::move(hash), "markdown", "2000-01-01T00:00:00+00:00", {}};
  };
  struct Case {
    std::string what;
    bool folder;
    std::string from, to;
    std::vector<std::string> keys_before, keys_after;
  };
  // A file moved onto an indexed one replaces that entry. A folder matches whole path parts only:
  // ab.md starts with "a" but is not inside a, so it stays. The expected keys are in sorted order,
  // as the loop over the index yields them.
  const std::vector<Case> cases = {
      {"file onto an indexed file", false, "a.md", "b.md", {"a.md", "b.md"}, {"b.md"}},
      {"file with no entry", false, "z.md", "y.md", {"a.md"}, {"a.md"}},
      {"folder", true, "a", "b", {"a/x.md", "a/sub/y.md", "ab.md"}, {"ab.md", "b/sub/y.md", "b/x.md"}},
      {"folder given with a slash", true, "a/", "b", {"a/x.md"}, {"b/x.md"}},
      {"file changes extension", false, "notes.md", "notes.txt", {"notes.md"}, {"notes.txt"}},
  };
  for (const auto& c : cases) {
    types::SemanticIndex index;
    for (const auto& key : c.keys_before) index.files[key] = entry(key);
    handle->set(std::make_shared<const types::SemanticIndex>(index));
    // Clears what the previous case wrote, so that an index.json found afterwards can only come
    // from this one.
    fs::remove_all(semantic_dir(root.path()));
    if (c.folder) {
      migrate_semantic_entries_under_prefix(root.path(), handle, c.from, c.to, writes);
    } else {
      migrate_semantic_entry(root.path(), handle, c.from, c.to, writes);
    }
    auto after = *handle->get();
    std::vector<std::string> keys;
    for (const auto& [key, e] : after.files) keys.push_back(key);
    EXPECT_EQ(keys, c.keys_after) << c.what;
    // The index must be written exactly when its keys changed: a rename of a file without an entry
    // leaves no index.json.
    bool moved = c.keys_before != c.keys_after;
    EXPECT_EQ(fs::exists(index_path(root.path())), moved) << c.what;
    if (moved) EXPECT_EQ(load_semantic_index(root.path()), after) << c.what;
  }
  // The moved entry keeps its record but gets a fresh time.
  auto moved = handle->get()->files.at("notes.txt");
  // The type is carried over, not worked out again from the new .txt extension.
  EXPECT_EQ(moved.file_type, "markdown");
  EXPECT_EQ(moved.content_hash, "notes.md");
  EXPECT_NE(moved.indexed_at, "2000-01-01T00:00:00+00:00");
}

TEST(SemanticRenames, PathsAreKeptInsideTheProject) {
  TempDir outside;
  // The project is a folder inside the temporary directory, so that there is a real file beside it
  // for the link to lead to.
  fs::path root = outside / "project";
  outside.write("project/docs/x.md", "x");
  outside.write("secret.md", "s");
  fs::create_symlink(outside / "secret.md", root / "link.md");
  struct Case {
    std::string path;
    std::optional<std::string> key;
  };
  // Absolute and relative forms of a path give the same key, and a file that is gone still gets
  // one, so its entry can be found. A path that climbs out has no key, even through a folder that
  // does not exist: a/../../x ends one level above the root. A link is judged by its target, not
  // by where it lies.
  const std::vector<Case> cases = {
      {(root / "docs/x.md").string(), "docs/x.md"},
      {"docs/x.md", "docs/x.md"},
      {"gone/deleted.md", "gone/deleted.md"},
      {"/etc/passwd", std::nullopt},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"link.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_to_relative(root, c.path), c.key) << c.path;
}

}  // namespace
