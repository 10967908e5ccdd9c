#include "state/app_state.h"

#include "graph/upkeep.h"
#include "semantic/index_writer.h"
#include "semantic/worker.h"

namespace state {

AppState::AppState()
    : graph_index(std::make_shared<Guarded<graph::types::GraphIndex>>()),
      graph_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      graph_upkeep(std::make_shared<graph::IndexUpkeep>(graph_index, graph_generation)),
      heartbeat_running(std::make_shared<std::atomic<bool>>(false)),
      semantic_index(std::make_shared<Guarded<SemanticIndexSnapshot>>()),
      embeddings(std::make_shared<Guarded<Embeddings>>()),
      chunk_texts(std::make_shared<Guarded<ChunkTexts>>()),
      indexing_status(std::make_shared<Guarded<semantic::types::SemanticIndexingStatus>>()),
      semantic_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      hot_queue(std::make_shared<Guarded<std::vector<std::string>>>()),
      semantic_index_writer(std::make_shared<semantic::IndexWriter>(semantic_generation, indexing_status)),
      semantic_worker(std::make_shared<semantic::Worker>(semantic_generation)) {}

AppState::~AppState() {
  // The running job ends at its next file; queued ones are dropped. Then
  // what is pending of index.json goes out.
  semantic_worker->stop();
  semantic_index_writer->flush();
}

void AppState::reset_semantic_state() {
  semantic_index_writer->flush();
  // The generation first: a semantic job still running for the old project
  // sees the change (under the lock of whatever it writes) and publishes
  // nothing more, before its data is dropped here.
  semantic_generation->fetch_add(1);
  semantic_index->set(nullptr);
  embeddings->set({});
  chunk_texts->set({});
  indexing_status->set({});
  hot_queue->set({});
}


}  // namespace state
