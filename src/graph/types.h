#pragma once

// Records of the link graph.

#include <cstdint>
#include <string>

namespace graph::types {

//! The link graph of one project. Default-built it is the empty index: the
//! index before anything was indexed and before any project is open.
//! Only the header fields are declared so far; the per-file maps, backlinks,
//! tag index and broken links join with the graph index file's format.
struct GraphIndex {
  std::uint32_t version = 1;
  //! Time of the last change; empty in the empty index.
  std::string updated_at;

  friend bool operator==(const GraphIndex&, const GraphIndex&) = default;
};

}  // namespace graph::types
