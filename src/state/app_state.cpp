#include "state/app_state.h"

#include "graph/upkeep.h"

namespace state {

AppState::AppState()
    : graph_index(std::make_shared<Guarded<graph::types::GraphIndex>>()),
      graph_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      graph_upkeep(std::make_shared<graph::IndexUpkeep>(graph_index, graph_generation)),
      heartbeat_running(std::make_shared<std::atomic<bool>>(false)),
      semantic_index(std::make_shared<Guarded<std::optional<semantic::types::SemanticIndex>>>()),
      embeddings(std::make_shared<Guarded<Embeddings>>()),
      chunk_texts(std::make_shared<Guarded<ChunkTexts>>()),
      indexing_status(std::make_shared<Guarded<semantic::types::SemanticIndexingStatus>>()),
      semantic_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      hot_queue(std::make_shared<Guarded<std::vector<std::string>>>()) {}


}  // namespace state
