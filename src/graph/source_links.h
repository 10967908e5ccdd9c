#pragma once

// Inside the graph index: what the links of one file give once resolved,
// the backlinks they bring to other files and the links that lead nowhere
// (a same-file anchor that names no heading among them).

#include <string>
#include <utility>
#include <vector>

#include "graph/resolution.h"
#include "graph/types.h"

namespace graph::index::detail {

struct Found {
  std::vector<std::pair<std::string, types::BacklinkEntry>> arriving;
  std::vector<types::BrokenLink> broken;
};

// The backlinks and broken links that the links of `source` give, in link
// order.
void resolve_source(Resolver& resolver, const std::string& source, const types::FileGraphEntry& entry, bool backlinks,
                    bool broken, Found& out);

}  // namespace graph::index::detail
