#include "semantic/jobs.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "engine/thread_pool.h"
#include "file_types.h"
#include "semantic/embedder.h"
#include "semantic/index_writer.h"
#include "semantic/persistence.h"
#include "semantic/renames.h"
#include "semantic/store_writes.h"
#include "semantic/worker.h"
#include "util/diagnostics.h"
#include "util/ids.h"
#include "util/time.h"
#include "versions/content_hash.h"

namespace semantic {

namespace fs = std::filesystem;
using types::SemanticIndex;
using types::SemanticIndexingStatus;
using types::SemanticStatus;

SharedSemantic SharedSemantic::of(state::AppState& state) {
  return {state.semantic_index, state.embeddings, state.chunk_texts,           state.indexing_status,
          state.semantic_generation, state.hot_queue, state.semantic_index_writer, state.semantic_worker};
}

namespace {

using Clock = std::chrono::steady_clock;

//! How often a full rebuild publishes its growing state to readers and
//! hands index.json to the writer. Each publication makes the next change
//! copy what it changes, so doing it per file would cost quadratic time.
constexpr auto k_publish_interval = std::chrono::seconds(1);
//! How often a full rebuild saves the two binary stores while it runs
//! (set_store_interval).
std::atomic<std::int64_t> g_store_interval_ms{30'000};
//! How far a full rebuild embeds ahead of the file it handles: files of
//! a few chunks each would leave most workers idle one file at a time.
constexpr std::size_t k_chunks_ahead_per_worker = 4;
constexpr std::size_t k_files_ahead = 64;

const std::string k_project_changed = "Project changed during rebuild";
const std::string k_stopped = "The application is closing";

std::string now_text() { return util::format_rfc3339(util::now(), util::UtcSuffix::Offset); }

// Runs `change` on the status unless the project changed since the job
// started (checked under the status lock, where resets happen too).
template <typename Change>
bool update_status(const SharedSemantic& shared, std::uint64_t generation, Change&& change) {
  auto locked = shared.status->lock();
  if (shared.generation->load() != generation) return false;
  change(*locked);
  return true;
}

// A job's own value that it may publish: after a publication the next
// change works on a copy, so a published snapshot never changes.
template <typename T>
class CopyOnWrite {
 public:
  explicit CopyOnWrite(std::shared_ptr<const T> initial) : m_shared(std::move(initial)) {
    if (!m_shared) m_shared = std::make_shared<const T>();
  }
  const T& get() const { return m_own ? *m_own : *m_shared; }
  T& mutate() {
    if (!m_own) {
      m_own = std::make_shared<T>(*m_shared);
      m_shared.reset();
    }
    return *m_own;
  }
  std::shared_ptr<const T> snapshot() {
    if (m_own) m_shared = std::move(m_own);
    return m_shared;
  }

 private:
  std::shared_ptr<const T> m_shared;
  std::shared_ptr<T> m_own;
};

// Replaces the named shared values under the three map locks, in their
// order, unless the project changed. The replaced snapshots are released
// after the locks.
struct Publication {
  std::optional<state::Embeddings> vectors;
  std::optional<state::ChunkTexts> texts;
  std::optional<state::SemanticIndexSnapshot> index;
};
bool publish(const SharedSemantic& shared, std::uint64_t generation, Publication publication) {
  bool done = false;
  {
    auto vectors = shared.embeddings->lock();
    auto texts = shared.texts->lock();
    auto index = shared.index->lock();
    if (shared.generation->load() == generation) {
      if (publication.vectors) std::swap(*vectors, *publication.vectors);
      if (publication.texts) std::swap(*texts, *publication.texts);
      if (publication.index) std::swap(*index, *publication.index);
      done = true;
    }
  }
  return done;
}

template <typename T>
std::shared_ptr<const T> snapshot_of(const state::SharedGuarded<std::shared_ptr<const T>>& field) {
  return field->get();
}

SemanticIndex fresh_index(const embedder::EmbeddingProvider& provider) {
  SemanticIndex index;
  index.model_id = provider.model_id();
  index.embedding_dim = provider.dim();
  index.updated_at = now_text();
  index.status = "indexing";
  return index;
}

// One chunk's outcome: the error text, or its vector (none when the
// provider returned no vector for it).
using ChunkVector = util::Result<std::optional<std::vector<float>>>;

// Whether the job should end now (the application closes, or another
// project was opened).
using StopTest = std::function<bool()>;

// Embeds a file's chunks side by side, each alone: the engine is fastest
// with several callers of one thread each. With fewer chunks than threads
// each call gets a share of the threads; one CPU stays with the window.
// Once `stopped` holds, the chunks not yet begun are skipped: a large
// document must not hold up a close.
std::vector<ChunkVector> embed_chunks(const embedder::EmbeddingProvider& provider,
                                      const std::vector<chunker::Chunk>& chunks, const StopTest& stopped) {
  std::vector<ChunkVector> results(chunks.size());
  if (chunks.empty()) return results;
  int threads = engine::background_threads();
  int callers = static_cast<int>(std::min<std::size_t>(threads, chunks.size()));
  int per_call = std::max(1, threads / callers);
  engine::parallel_for(static_cast<std::int64_t>(chunks.size()), callers, [&](std::int64_t i) {
    if (stopped()) return;
    std::string_view text = chunks[i].text;
    auto embedded = provider.embed(std::span<const std::string_view>(&text, 1), per_call);
    if (!embedded) {
      results[i] = util::fail(std::move(embedded).error());
    } else if (embedded->empty()) {
      results[i] = std::optional<std::vector<float>>();
    } else {
      results[i] = std::optional<std::vector<float>>(std::move((*embedded)[0]));
    }
  });
  return results;
}

// Gives every chunk an id that `taken` does not hold (nor an earlier chunk
// of the list): a random 8-digit id collides with another of a large index
// often enough to matter, and two chunks must never share a vector.
template <typename Taken>
void draw_unused_ids(std::vector<chunker::Chunk>& chunks, Taken&& taken) {
  std::unordered_set<std::string> own;
  for (auto& chunk : chunks) {
    while (taken(chunk.id) || own.contains(chunk.id)) chunk.id = util::short_uuid(chunker::k_id_length);
    own.insert(chunk.id);
  }
}

types::ChunkMetadata metadata_of(const chunker::Chunk& chunk) {
  return {chunk.id, chunk.heading, chunk.start_line, chunk.end_line, chunk.char_count};
}

// Whether every chunk of the entry has a vector: only then can the entry
// be kept as it is (a lost vector store must not leave search empty).
bool has_every_vector(const types::FileSemanticEntry& entry, const EmbeddingStore& vectors) {
  return std::all_of(entry.chunks.begin(), entry.chunks.end(),
                     [&](const types::ChunkMetadata& chunk) { return vectors.contains(chunk.id); });
}

// The chunks of a new or changed file, embedded: the entry's metadata and
// the vectors and texts to add. A chunk that fails to embed is left out.
struct EmbeddedFile {
  types::FileSemanticEntry entry;
  std::vector<std::pair<std::string, std::vector<float>>> vectors;
  std::vector<std::pair<std::string, std::string>> texts;
};

// Several files' chunks embedded in one go, so that the workers stay busy
// across files of a few chunks each; every chunk gets an id that `taken`
// does not hold. The results come in the files' order; none when the job
// was stopped meanwhile (some chunks were then never embedded).
template <typename Taken>
std::optional<std::vector<EmbeddedFile>> embed_files(const embedder::EmbeddingProvider& provider,
                                                     const std::vector<const IndexableFile*>& files,
                                                     std::vector<std::string> hashes, Taken&& taken,
                                                     const StopTest& stopped) {
  std::vector<chunker::Chunk> chunks;
  std::vector<std::size_t> ends;
  for (const auto* file : files) {
    auto own = chunk_source(file->source, file->path);
    chunks.insert(chunks.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    ends.push_back(chunks.size());
  }
  draw_unused_ids(chunks, taken);
  auto results = embed_chunks(provider, chunks, stopped);
  if (stopped()) return std::nullopt;
  std::vector<EmbeddedFile> out(files.size());
  std::size_t i = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    auto& embedded = out[f];
    embedded.entry.content_hash = std::move(hashes[f]);
    embedded.entry.file_type = std::string(file_type_name(files[f]->source.kind));
    for (; i < ends[f]; ++i) {
      if (!results[i]) {
        util::print_diagnostic("Failed to embed chunk " + chunks[i].id + " in " + files[f]->path + ": " +
                               results[i].error());
        continue;
      }
      embedded.entry.chunks.push_back(metadata_of(chunks[i]));
      if (*results[i]) {
        embedded.vectors.emplace_back(chunks[i].id, std::move(**results[i]));
        embedded.texts.emplace_back(chunks[i].id, std::move(chunks[i].text));
      }
    }
    embedded.entry.indexed_at = check_time(files[f]->stamp);
  }
  return out;
}

template <typename Taken>
std::optional<EmbeddedFile> embed_file(const embedder::EmbeddingProvider& provider, const IndexableFile& file,
                                       std::string hash, Taken&& taken, const StopTest& stopped) {
  auto embedded = embed_files(provider, {&file}, {std::move(hash)}, taken, stopped);
  if (!embedded) return std::nullopt;
  return std::move(embedded->front());
}

// Saves the two binary stores, the second also when the first failed; the
// first failure.
util::Status save_stores(const fs::path& root, const EmbeddingStore& vectors, std::uint64_t dim,
                         const ChunkTextStore& texts) {
  auto vectors_saved = persistence::save_consolidated_embeddings(root, vectors, dim);
  if (!vectors_saved) util::print_diagnostic("Failed to save consolidated embeddings: " + vectors_saved.error());
  auto texts_saved = persistence::save_consolidated_chunks(root, texts);
  if (!texts_saved) util::print_diagnostic("Failed to save consolidated chunks: " + texts_saved.error());
  return vectors_saved ? texts_saved : vectors_saved;
}

StoreWrites writes_of(const SharedSemantic& shared, std::uint64_t generation) {
  return {shared.status, shared.generation, generation};
}

// Writes the whole store: the two binary stores, then index.json, each
// also when one before it failed. The first failure is the result, and is
// owed until a later whole write succeeds.
util::Status save_whole_store(const fs::path& root, const SharedSemantic& shared, std::uint64_t generation,
                              const EmbeddingStore& vectors, std::uint64_t dim, const ChunkTextStore& texts,
                              const IndexWriter::Snapshot& index) {
  auto stores = save_stores(root, vectors, dim, texts);
  auto saved = shared.writer->save_now(root, index);
  util::Status written = stores ? saved : stores;
  writes_of(shared, generation).note_whole(written);
  return written;
}

// The status when a job ends: one job fewer; Error with the text when it
// failed; else, once it was the last, Idle, or Error with the reason of a
// write of the store that is still owed.
void end_job(SemanticIndexingStatus& status, const util::Status& result) {
  std::uint64_t before = status.active_jobs;
  status.active_jobs = before > 0 ? before - 1 : 0;
  if (!result) {
    status.status = SemanticStatus::Error;
    status.error = result.error();
    return;
  }
  status.error.reset();
  if (before > 1) return;
  status.status = status.unsaved ? SemanticStatus::Error : SemanticStatus::Idle;
  status.error = status.unsaved;
}

// The start of an incremental update in the status (held locked).
void begin_incremental(SemanticIndexingStatus& status, std::size_t paths) {
  status.status = SemanticStatus::Indexing;
  if (status.active_jobs == 0) {
    status.progress_current = 0;
    status.progress_total = paths;
  } else {
    status.progress_total += paths;
  }
  ++status.active_jobs;
}

void queue_incremental(const fs::path& root, const fs::path& model_dir, std::vector<std::string> paths,
                       const SharedSemantic& shared, JobEvents events, std::uint64_t generation);

// ---------------------------------------------------------------------------
// The full rebuild

class Rebuild {
 public:
  Rebuild(fs::path root, fs::path model_dir, SharedSemantic shared, JobEvents events, std::uint64_t generation)
      : m_root(std::move(root)),
        m_model_dir(std::move(model_dir)),
        m_shared(std::move(shared)),
        m_events(std::move(events)),
        m_generation(generation),
        m_vectors(nullptr),
        m_texts(nullptr),
        m_index(nullptr) {}

  void run() {
    SemanticIndex stored = preload();
    util::Status result = rebuild(stored);
    if (!result && (result.error() == k_stopped || result.error() == k_project_changed)) save_progress(stored);
    finish(result);
  }

 private:
  bool current() const { return m_shared.generation->load() == m_generation; }

  // Why the job has to end now, if it has to.
  std::optional<std::string> stop_reason() const {
    if (m_shared.worker->stopping()) return k_stopped;
    if (!current()) return k_project_changed;
    return std::nullopt;
  }
  StopTest stop_test() const {
    return [this] { return stop_reason().has_value(); };
  }

  // Reads the stored vectors and texts of the loaded index into the shared
  // state, and gives the index whose unchanged files may be reused: those
  // whose chunks the stores hold, even when the stores and index.json were
  // left out of step by an abrupt end.
  SemanticIndex preload() {
    auto loaded = snapshot_of(m_shared.index);
    if (!loaded) return SemanticIndex{};
    auto reusable = persistence::load_reusable_store(m_root, *loaded);
    if (!loaded->files.empty())
      publish(m_shared, m_generation, {.vectors = std::make_shared<const EmbeddingStore>(std::move(reusable.vectors))});
    if (reusable.texts)
      publish(m_shared, m_generation, {.texts = std::make_shared<const ChunkTextStore>(std::move(*reusable.texts))});
    persistence::cleanup_legacy_embedding_files(m_root);
    persistence::cleanup_legacy_chunk_files(m_root);
    return std::move(reusable.index);
  }

  util::Status rebuild(const SemanticIndex& stored) {
    auto provider = TRY(embedder::get_or_init_embedder(m_model_dir));
    m_provider = provider;
    for (auto& file : discover_indexable_files(m_root)) {
      m_work.paths.insert(file.path);
      m_work.files.push_back(std::move(file));
    }
    if (m_events.scan_paths) {
      std::vector<std::string> paths;
      for (const auto& file : m_work.files) paths.push_back(file.path);
      m_events.scan_paths(paths);
    }
    update_status(m_shared, m_generation, [&](auto& s) { s.progress_total = m_work.files.size(); });

    {
      auto fresh = std::make_shared<const SemanticIndex>(fresh_index(*provider));
      m_index = CopyOnWrite<SemanticIndex>(fresh);
    }
    m_vectors = CopyOnWrite<EmbeddingStore>(snapshot_of(m_shared.embeddings));
    if (m_vectors.get().dim() != provider->dim() && m_vectors.get().empty())
      m_vectors = CopyOnWrite<EmbeddingStore>(std::make_shared<const EmbeddingStore>(provider->dim()));
    m_texts = CopyOnWrite<ChunkTextStore>(snapshot_of(m_shared.texts));
    m_store_timer = Clock::now();
    m_publish_timer = Clock::now();

    for (std::size_t position = 0; position < m_work.files.size();) {
      if (auto reason = stop_reason()) return util::fail(*reason);
      // The drain may append to the list: take a copy of this file's data.
      IndexableFile file = std::move(m_work.files[position]);
      m_work.files[position].path = file.path;
      ++position;
      const std::uint64_t n = position;

      if (!path_exists(m_root / fs::path(file.path))) {
        update_status(m_shared, m_generation, [&](auto& s) { s.progress_current = n; });
        indexed(file.path);
        m_done.insert_or_assign(file.path, std::nullopt);
        drain();
        continue;
      }
      if (m_events.file_started) m_events.file_started(file.path);
      update_status(m_shared, m_generation, [&](auto& s) { s.progress_current = n; });
      if (!refresh(file)) {
        indexed(file.path);
        m_done.insert_or_assign(file.path, file.stamp);
        drain();
        continue;
      }
      std::string hash = versions::storage::compute_content_hash(file.source.text);

      auto old = stored.files.find(file.path);
      if (old != stored.files.end() && old->second.content_hash == hash && has_every_vector(old->second, m_vectors.get())) {
        auto entry = old->second;
        entry.indexed_at = check_time(file.stamp);
        for (const auto& chunk : entry.chunks) m_live.insert(chunk.id);
        auto& index = m_index.mutate();
        index.total_chunks += entry.chunks.size();
        index.files.insert_or_assign(file.path, std::move(entry));
      } else {
        auto taken = take_embedded(file, std::move(hash), position, stored);
        if (!taken) return util::fail(stop_reason().value_or(k_stopped));
        auto& embedded = *taken;
        for (const auto& chunk : embedded.entry.chunks) m_live.insert(chunk.id);
        if (!embedded.vectors.empty()) {
          auto& vectors = m_vectors.mutate();
          for (const auto& [id, vector] : embedded.vectors) vectors.insert(id, vector);
          auto& texts = m_texts.mutate();
          for (auto& [id, text] : embedded.texts) texts.insert(id, std::move(text));
        }
        auto& index = m_index.mutate();
        index.total_chunks += embedded.entry.chunks.size();
        index.files.insert_or_assign(file.path, std::move(embedded.entry));
      }
      indexed(file.path);
      if (!current()) return util::fail(k_project_changed);
      after_file();
      m_done.insert_or_assign(file.path, file.stamp);
      drain();
    }

    prune_to_live();
    if (!current()) return util::fail(k_project_changed);
    m_index.mutate().status = "idle";
    auto final_index = m_index.snapshot();
    auto written = save_whole_store(m_root, m_shared, m_generation, m_vectors.get(), provider->dim(), m_texts.get(),
                                    final_index);
    // What was built is searched as it is, written or not.
    publish(m_shared, m_generation, {m_vectors.snapshot(), m_texts.snapshot(), final_index});
    return written;
  }

  void indexed(const std::string& path) {
    if (m_events.file_indexed) m_events.file_indexed(path);
  }

  // The file as it is at its turn: read again when its modification time
  // or size changed since discovery, so that a save made meanwhile is never
  // indexed from the old text. False when it has no indexable content now.
  bool refresh(IndexableFile& file) {
    auto now = stamp_of(m_root / fs::path(file.path));
    if (now == file.stamp) return true;
    auto again = read_indexable_file(m_root, file.path, text_cache::load_index(m_root));
    if (!again) {
      file.stamp = now;
      return false;
    }
    file = std::move(*again);
    return true;
  }

  // Keeps in the job's vectors and texts only the chunks of the new index.
  void prune_to_live() {
    std::vector<std::string> dead;
    m_vectors.get().for_each([&](const std::string& id, auto) {
      if (!m_live.contains(id)) dead.push_back(id);
    });
    if (!dead.empty()) {
      auto& vectors = m_vectors.mutate();
      for (const auto& id : dead) vectors.erase(id);
    }
    dead.clear();
    m_texts.get().for_each([&](const std::string& id, std::string_view) {
      if (!m_live.contains(id)) dead.push_back(id);
    });
    if (!dead.empty()) {
      auto& texts = m_texts.mutate();
      for (const auto& id : dead) texts.erase(id);
    }
  }

  // A rebuild stopped by a close or a project switch saves the files it
  // finished, and the stored entries of those it had not reached whose
  // vectors and texts it still holds: the two stores and index.json then
  // agree, and the next open reuses all of them.
  void save_progress(const SemanticIndex& stored) {
    if (!m_provider) return;
    auto& index = m_index.mutate();
    for (const auto& [path, entry] : stored.files) {
      if (m_done.contains(path) || index.files.contains(path)) continue;
      const bool whole = std::all_of(entry.chunks.begin(), entry.chunks.end(), [&](const types::ChunkMetadata& chunk) {
        return m_vectors.get().contains(chunk.id) && m_texts.get().contains(chunk.id);
      });
      if (!whole) continue;
      for (const auto& chunk : entry.chunks) m_live.insert(chunk.id);
      index.total_chunks += entry.chunks.size();
      index.files.emplace(path, entry);
    }
    index.updated_at = now_text();
    prune_to_live();
    (void)save_whole_store(m_root, m_shared, m_generation, m_vectors.get(), m_provider->dim(), m_texts.get(),
                           m_index.snapshot());
  }

  // A file to embed, with the next files of the work list that will need
  // embedding too (up to a few chunks per worker): their chunks are embedded
  // together now and kept until their turn comes, when their events are
  // sent as usual. `next` is the work-list position after this file.
  std::optional<EmbeddedFile> take_embedded(const IndexableFile& file, std::string hash, std::size_t next,
                                            const SemanticIndex& stored) {
    if (auto ready = m_prepared.find(file.path); ready != m_prepared.end()) {
      if (ready->second.entry.content_hash == hash) {
        EmbeddedFile embedded = std::move(ready->second);
        m_prepared.erase(ready);
        embedded.entry.indexed_at = check_time(file.stamp);
        return embedded;
      }
      m_prepared.erase(ready);
    }
    const std::size_t wanted = k_chunks_ahead_per_worker * static_cast<std::size_t>(engine::background_threads());
    std::vector<const IndexableFile*> batch = {&file};
    std::vector<std::string> hashes = {std::move(hash)};
    std::size_t bytes = file.source.text.size();
    for (std::size_t j = next; j < m_work.files.size() && batch.size() < k_files_ahead; ++j) {
      if (bytes >= wanted * chunker::k_max_chunk_bytes) break;
      const IndexableFile& ahead = m_work.files[j];
      if (m_prepared.contains(ahead.path)) continue;
      std::string ahead_hash = versions::storage::compute_content_hash(ahead.source.text);
      auto old = stored.files.find(ahead.path);
      if (old != stored.files.end() && old->second.content_hash == ahead_hash &&
          has_every_vector(old->second, m_vectors.get()))
        continue;  // reused at its turn
      batch.push_back(&ahead);
      hashes.push_back(std::move(ahead_hash));
      bytes += ahead.source.text.size();
    }
    auto embedded = embed_files(
        *m_provider, batch, std::move(hashes),
        [&](const std::string& id) {
          return m_live.contains(id) || m_reserved.contains(id) || m_vectors.get().contains(id) ||
                 m_texts.get().contains(id);
        },
        stop_test());
    if (!embedded) return std::nullopt;
    for (std::size_t f = 1; f < batch.size(); ++f) {
      for (const auto& chunk : (*embedded)[f].entry.chunks) m_reserved.insert(chunk.id);
      m_prepared.emplace(batch[f]->path, std::move((*embedded)[f]));
    }
    return std::move(embedded->front());
  }

  // After each file that was read: the index to the writer and the state to
  // readers at most once a second; the stores every 30 seconds.
  void after_file() {
    auto now = Clock::now();
    if (now - m_store_timer >= m_store_interval) {
      writes_of(m_shared, m_generation).note(save_stores(m_root, m_vectors.get(), m_provider->dim(), m_texts.get()));
      m_store_timer = Clock::now();
    }
    if (now - m_publish_timer >= k_publish_interval || m_first_publication) {
      m_first_publication = false;
      m_index.mutate().updated_at = now_text();
      auto index = m_index.snapshot();
      m_shared.writer->request_save(m_root, m_generation, index);
      publish(m_shared, m_generation, {m_vectors.snapshot(), m_texts.snapshot(), index});
      m_publish_timer = now;
    }
  }

  void drain() {
    for (const auto& path : drain_hot_queue(m_root, m_shared, m_generation, m_work, m_done)) indexed(path);
  }

  // The end of the job: the rebuild flag cleared and the hot queue's
  // leftovers taken in one step, then handed to an incremental update with
  // the paths saved again after their turn.
  void finish(const util::Status& result) {
    if (!result && result.error() == k_stopped) return;
    std::vector<std::string> leftovers;
    {
      auto queue = m_shared.hot_queue->lock();
      auto status = m_shared.status->lock();
      if (m_shared.generation->load() != m_generation) return;
      status->rebuild_running = false;
      if (!result && result.error() == k_project_changed) {
        status->active_jobs = status->active_jobs > 0 ? status->active_jobs - 1 : 0;
      } else {
        end_job(*status, result);
      }
      if (!result && result.error() != k_project_changed)
        util::print_diagnostic("Semantic index rebuild failed: " + result.error());
      leftovers = std::move(m_work.deferred);
      leftovers.insert(leftovers.end(), queue->begin(), queue->end());
      queue->clear();
      if (!leftovers.empty()) begin_incremental(*status, leftovers.size());
    }
    if (!leftovers.empty())
      queue_incremental(m_root, m_model_dir, std::move(leftovers), m_shared,
                        {{}, m_events.file_started, m_events.file_indexed}, m_generation);
  }

  fs::path m_root;
  fs::path m_model_dir;
  SharedSemantic m_shared;
  JobEvents m_events;
  std::uint64_t m_generation;
  std::shared_ptr<const embedder::EmbeddingProvider> m_provider;
  WorkList m_work;
  HandledFiles m_done;
  std::unordered_set<std::string> m_live;
  CopyOnWrite<EmbeddingStore> m_vectors;
  CopyOnWrite<ChunkTextStore> m_texts;
  CopyOnWrite<SemanticIndex> m_index;
  Clock::time_point m_store_timer;
  const std::chrono::milliseconds m_store_interval{g_store_interval_ms.load()};
  Clock::time_point m_publish_timer;
  bool m_first_publication = true;
  //! Files embedded ahead of their turn, and the ids their chunks hold.
  std::unordered_map<std::string, EmbeddedFile> m_prepared;
  std::unordered_set<std::string> m_reserved;
};

// ---------------------------------------------------------------------------
// The incremental update

util::Status run_incremental_update(const fs::path& root, const fs::path& model_dir,
                                    const std::vector<std::string>& paths, const SharedSemantic& shared,
                                    const JobEvents& events, std::uint64_t generation) {
  auto provider = TRY(embedder::get_or_init_embedder(model_dir));
  auto loaded = snapshot_of(shared.index);
  SemanticIndex index = loaded ? *loaded : fresh_index(*provider);
  auto vectors_before = snapshot_of(shared.embeddings);
  auto texts_before = snapshot_of(shared.texts);

  std::unordered_set<std::string> ids_in_index;
  for (const auto& [path, entry] : index.files)
    for (const auto& chunk : entry.chunks) ids_in_index.insert(chunk.id);
  EmbeddingStore new_vectors(provider->dim());
  std::unordered_map<std::string, std::string> new_texts;
  // The paths whose entry this job replaced, re-stamped or dropped.
  std::set<std::string> handled;
  auto take_out = [&](const std::string& path) {
    handled.insert(path);
    auto old = index.files.find(path);
    if (old == index.files.end()) return;
    index.total_chunks -= std::min<std::uint64_t>(index.total_chunks, old->second.chunks.size());
    index.files.erase(old);
  };
  auto has_vector = [&](const std::string& id) {
    return new_vectors.contains(id) || (vectors_before && vectors_before->contains(id));
  };
  auto cache = text_cache::load_index(root);
  const StopTest stopped = [&] { return shared.worker->stopping() || shared.generation->load() != generation; };

  std::uint64_t k = 0;
  for (const auto& given : paths) {
    if (shared.worker->stopping()) return util::fail(k_stopped);
    ++k;
    auto relative = normalize_to_relative(root, given);
    update_status(shared, generation, [&](auto& s) { s.progress_current = k; });
    // A path that lies outside the project, or that every command refuses,
    // is never read; an entry an older index holds under it goes.
    if (!relative) {
      if (index.files.contains(given)) take_out(given);
      if (events.file_indexed) events.file_indexed(given);
      continue;
    }
    if (events.file_started) events.file_started(*relative);
    // Gone, moved where the project walk does not go, or without indexable
    // content now (a text file turned binary, a document whose text is not
    // cached): the change scan does not count it, so neither does the
    // index. A Markdown file that cannot be read just now keeps its entry.
    const bool reachable = path_exists(root / fs::path(*relative)) && is_indexable_location(*relative);
    std::optional<IndexableFile> file;
    if (reachable) file = read_indexable_file(root, *relative, cache);
    if (!file) {
      if (!reachable || file_types::get_viewer_type(*relative) != file_types::ViewerType::markdown)
        take_out(*relative);
      if (events.file_indexed) events.file_indexed(*relative);
      continue;
    }
    std::string hash = versions::storage::compute_content_hash(file->source.text);
    auto old = index.files.find(*relative);
    if (old != index.files.end() && old->second.content_hash == hash &&
        std::all_of(old->second.chunks.begin(), old->second.chunks.end(),
                    [&](const types::ChunkMetadata& chunk) { return has_vector(chunk.id); })) {
      old->second.indexed_at = check_time(file->stamp);
      handled.insert(*relative);
      if (events.file_indexed) events.file_indexed(*relative);
      continue;
    }
    take_out(*relative);
    auto taken = embed_file(
        *provider, *file, std::move(hash),
        [&](const std::string& id) {
          return ids_in_index.contains(id) || new_texts.contains(id) || has_vector(id) ||
                 (texts_before && texts_before->contains(id));
        },
        stopped);
    if (!taken) return util::fail(shared.worker->stopping() ? k_stopped : k_project_changed);
    auto& embedded = *taken;
    for (const auto& chunk : embedded.entry.chunks) ids_in_index.insert(chunk.id);
    for (const auto& [id, vector] : embedded.vectors) new_vectors.insert(id, vector);
    for (auto& [id, text] : embedded.texts) new_texts.insert_or_assign(id, std::move(text));
    index.total_chunks += embedded.entry.chunks.size();
    index.files.insert_or_assign(*relative, std::move(embedded.entry));
    if (events.file_indexed) events.file_indexed(*relative);
  }

  // The shared index, vectors and texts change once, together, and only
  // for the handled paths: a rename that moved entries while this job
  // embedded keeps its keys, and the vectors and texts they name. An entry
  // is put in only for a file that is still there.
  state::Embeddings vectors;
  state::ChunkTexts texts;
  std::shared_ptr<const SemanticIndex> snapshot;
  {
    auto shared_vectors = shared.embeddings->lock();
    auto shared_texts = shared.texts->lock();
    auto shared_index = shared.index->lock();
    if (shared.generation->load() != generation) return util::fail(k_project_changed);
    auto merged = std::make_shared<SemanticIndex>(*shared_index ? **shared_index : fresh_index(*provider));
    std::unordered_set<std::string> dropped;
    std::unordered_set<std::string> kept;
    for (const auto& path : handled) {
      if (auto old = merged->files.find(path); old != merged->files.end()) {
        for (const auto& chunk : old->second.chunks) dropped.insert(chunk.id);
        merged->total_chunks -= std::min<std::uint64_t>(merged->total_chunks, old->second.chunks.size());
        merged->files.erase(old);
      }
      auto mine = index.files.find(path);
      if (mine == index.files.end() || !path_exists(root / fs::path(path))) continue;
      for (const auto& chunk : mine->second.chunks) kept.insert(chunk.id);
      merged->total_chunks += mine->second.chunks.size();
      merged->files.insert_or_assign(path, std::move(mine->second));
    }
    merged->updated_at = now_text();
    auto next_vectors = *shared_vectors ? std::make_shared<EmbeddingStore>(**shared_vectors)
                                        : std::make_shared<EmbeddingStore>(provider->dim());
    auto next_texts = *shared_texts ? std::make_shared<ChunkTextStore>(**shared_texts) : std::make_shared<ChunkTextStore>();
    for (const auto& id : dropped) {
      if (kept.contains(id)) continue;
      next_vectors->erase(id);
      next_texts->erase(id);
    }
    new_vectors.for_each([&](const std::string& id, std::span<const float> vector) {
      if (kept.contains(id)) next_vectors->insert(id, vector);
    });
    for (auto& [id, text] : new_texts) {
      if (kept.contains(id)) next_texts->insert(id, std::move(text));
    }
    vectors = std::move(next_vectors);
    texts = std::move(next_texts);
    snapshot = std::move(merged);
    *shared_vectors = vectors;
    *shared_texts = texts;
    *shared_index = snapshot;
  }
  return save_whole_store(root, shared, generation, *vectors, snapshot->embedding_dim, *texts, snapshot);
}

void queue_incremental(const fs::path& root, const fs::path& model_dir, std::vector<std::string> paths,
                       const SharedSemantic& shared, JobEvents events, std::uint64_t generation) {
  auto job = [root, model_dir, paths = std::move(paths), shared, events = std::move(events), generation] {
    auto result = run_incremental_update(root, model_dir, paths, shared, events, generation);
    if (!result && (result.error() == k_stopped || result.error() == k_project_changed)) return;
    if (!result) util::print_diagnostic("Semantic incremental update failed: " + result.error());
    update_status(shared, generation, [&](auto& s) { end_job(s, result); });
  };
  auto dropped = [shared, generation] {
    update_status(shared, generation, [](auto& s) { end_job(s, {}); });
  };
  shared.worker->submit(generation, std::move(job), std::move(dropped));
}

}  // namespace

// ---------------------------------------------------------------------------

void set_store_interval(std::chrono::milliseconds interval) { g_store_interval_ms = interval.count(); }

void start_rebuild(const fs::path& root, const fs::path& model_dir, const SharedSemantic& shared, JobEvents events) {
  std::uint64_t generation = shared.generation->load();
  update_status(shared, generation, [](auto& s) {
    s.status = SemanticStatus::Indexing;
    s.rebuild_running = true;
    s.progress_current = 0;
    s.progress_total = 0;
    s.error.reset();
    ++s.active_jobs;
  });
  auto rebuild = std::make_shared<Rebuild>(root, model_dir, shared, std::move(events), generation);
  auto dropped = [shared, generation] {
    update_status(shared, generation, [](auto& s) {
      s.rebuild_running = false;
      end_job(s, {});
    });
  };
  shared.worker->submit(generation, [rebuild] { rebuild->run(); }, std::move(dropped));
}

void start_incremental_update(const fs::path& root, const fs::path& model_dir, std::vector<std::string> paths,
                              const SharedSemantic& shared, JobEvents events) {
  std::uint64_t generation = shared.generation->load();
  update_status(shared, generation, [&](auto& s) { begin_incremental(s, paths.size()); });
  queue_incremental(root, model_dir, std::move(paths), shared, std::move(events), generation);
}

void start_fast_load(const fs::path& root, const SharedSemantic& shared) {
  std::uint64_t generation = shared.generation->load();
  update_status(shared, generation, [](auto& s) {
    s.status = SemanticStatus::Indexing;
    s.progress_current = 0;
    s.progress_total = 0;
    s.error.reset();
    ++s.active_jobs;
  });
  auto job = [root, shared, generation] {
    auto index = snapshot_of(shared.index);
    if (index && !index->files.empty()) {
      auto vectors = std::make_shared<const EmbeddingStore>(persistence::load_all_embeddings(root, *index));
      publish(shared, generation, {.vectors = vectors});
    }
    auto texts = persistence::load_consolidated_chunks(root);
    if (texts && *texts)
      publish(shared, generation, {.texts = std::make_shared<const ChunkTextStore>(std::move(**texts))});
    persistence::cleanup_legacy_embedding_files(root);
    persistence::cleanup_legacy_chunk_files(root);
    if (shared.worker->stopping()) return;
    update_status(shared, generation, [](auto& s) { end_job(s, {}); });
  };
  auto dropped = [shared, generation] {
    update_status(shared, generation, [](auto& s) { end_job(s, {}); });
  };
  shared.worker->submit(generation, std::move(job), std::move(dropped));
}

bool enqueue_for_rebuild(const SharedSemantic& shared, const std::vector<std::string>& paths) {
  auto queue = shared.hot_queue->lock();
  auto status = shared.status->lock();
  if (!status->rebuild_running) return false;
  queue->insert(queue->end(), paths.begin(), paths.end());
  status->progress_total += paths.size();
  return true;
}

std::vector<std::string> drain_hot_queue(const fs::path& root, const SharedSemantic& shared, std::uint64_t generation,
                                         WorkList& work, const HandledFiles& done) {
  std::vector<std::string> taken;
  {
    auto queue = shared.hot_queue->lock();
    if (queue->empty()) return {};
    taken.swap(*queue);
  }
  std::vector<std::string> finished;
  std::size_t added = 0;
  std::optional<text_cache::TextCacheIndex> cache;
  for (const auto& given : taken) {
    auto relative = normalize_to_relative(root, given);
    if (!relative || !is_indexable_location(*relative)) {
      finished.push_back(relative.value_or(given));
      continue;
    }
    // Handled already: finished when the file is as it was then; saved
    // again since, it is left to the update after the rebuild. One still
    // waiting is read at its turn as it is then.
    if (auto handled = done.find(*relative); handled != done.end()) {
      if (stamp_of(root / fs::path(*relative)) == handled->second) {
        finished.push_back(*relative);
      } else if (std::find(work.deferred.begin(), work.deferred.end(), *relative) == work.deferred.end()) {
        work.deferred.push_back(*relative);
      }
      continue;
    }
    if (work.paths.contains(*relative)) continue;
    if (!path_exists(root / fs::path(*relative))) {
      finished.push_back(*relative);
      continue;
    }
    if (!cache) cache = text_cache::load_index(root);
    auto file = read_indexable_file(root, *relative, *cache);
    if (!file) {
      finished.push_back(*relative);
      continue;
    }
    work.paths.insert(*relative);
    work.files.push_back(std::move(*file));
    ++added;
  }
  if (added > 0 || !finished.empty()) {
    update_status(shared, generation, [&](auto& s) {
      s.progress_total = work.files.size();
      s.progress_current = std::min(s.progress_current, s.progress_total);
    });
  }
  return finished;
}

}  // namespace semantic
