#pragma once

// What changed in an index, change by change, so that a reader holding an
// earlier state (the page's copy of the graph) learns just that instead of
// reading the whole index again. The journal lives beside the index, under
// the graph lock, and is never written: a copy of the index, or an index
// replaced whole, starts without one, and so does an index whose derived
// data were made whole again (a change not followed key by key). A reader
// whose generation names another journal, or a state older than the journal
// keeps, reads the whole index.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "graph/types.h"

namespace graph::index {

//! The keys one change touched: entries of `files`, lists of `backlinks`
//! and of `tags_index`, and the sources whose broken links changed.
struct ChangedKeys {
  std::set<std::string> files;
  std::set<std::string> backlinks;
  std::set<std::string> tags;
  std::set<std::string> broken_sources;

  bool empty() const { return files.empty() && backlinks.empty() && tags.empty() && broken_sources.empty(); }
  std::size_t size() const { return files.size() + backlinks.size() + tags.size() + broken_sources.size(); }
  void merge(const ChangedKeys& other);
};

class ChangeJournal {
 public:
  //! A journal under a fresh random name, at generation 0.
  ChangeJournal();

  //! Counts one change with the keys it touched.
  void record(ChangedKeys keys);
  //! The generation of the state now: "{journal name}:{changes counted}".
  std::string generation() const;
  //! Every key changed after `generation`, or none when this journal cannot
  //! tell (another journal's generation, or one older than it keeps).
  std::optional<ChangedKeys> since(std::string_view generation) const;

 private:
  std::string m_name;
  std::uint64_t m_count = 0;
  //! The oldest generation whose later changes are all still kept.
  std::uint64_t m_oldest = 0;
  std::deque<std::pair<std::uint64_t, ChangedKeys>> m_entries;
  std::size_t m_kept_keys = 0;
};

//! Counts a change of `index` in its journal, when it keeps one.
void record_change(types::GraphIndex& index, ChangedKeys keys);
//! Drops the journal of `index`: its next reader reads it whole.
void forget_changes(types::GraphIndex& index);

}  // namespace graph::index
