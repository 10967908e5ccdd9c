/*
 * Keeps recent changes as numbered key sets and merges those a reader has not seen. The generation
 * text joins the journal's random name to the change counter, which lets since() turn down text
 * from another journal. Old changes leave from the front, and m_oldest then limits how far back
 * since() can answer.
 */
#include "graph/change_journal.h"

#include <charconv>

#include "util/ids.h"

namespace graph::index {

namespace {

// A reader asks every project poll (2 s) while the graph changes, so a few
// hundred changes cover any pause of the page; a change of more keys than
// the limit is kept alone.
constexpr std::size_t k_max_entries = 256;
constexpr std::size_t k_max_kept_keys = 100'000;

}  // namespace

void ChangedKeys::merge(const ChangedKeys& other) {
  files.insert(other.files.begin(), other.files.end());
  backlinks.insert(other.backlinks.begin(), other.backlinks.end());
  tags.insert(other.tags.begin(), other.tags.end());
  broken_sources.insert(other.broken_sources.begin(), other.broken_sources.end());
}

ChangeJournal::ChangeJournal() : m_name(util::short_uuid(16)) {}

void ChangeJournal::record(ChangedKeys keys) {
  // An empty change is not counted, so the generation stays the same.
  if (keys.empty()) return;
  m_kept_keys += keys.size();
  m_entries.emplace_back(++m_count, std::move(keys));
  while (m_entries.size() > 1 && (m_entries.size() > k_max_entries || m_kept_keys > k_max_kept_keys)) {
    // When change 257 arrives, change 1 is dropped and m_oldest becomes 1: a reader at 1 still
    // finds 2 to 257, one at 0 gets none.
    m_oldest = m_entries.front().first;
    m_kept_keys -= m_entries.front().second.size();
    m_entries.pop_front();
  }
}

std::string ChangeJournal::generation() const { return m_name + ":" + std::to_string(m_count); }

std::optional<ChangedKeys> ChangeJournal::since(std::string_view generation) const {
  auto colon = generation.rfind(':');
  if (colon == std::string_view::npos || generation.substr(0, colon) != m_name) return std::nullopt;
  std::string_view digits = generation.substr(colon + 1);
  std::uint64_t count = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // A count equal to m_count passes and gives an empty set, meaning nothing changed, which differs
  // from none.
  if (count < m_oldest || count > m_count) return std::nullopt;
  ChangedKeys keys;
  for (const auto& [number, changed] : m_entries) {
    if (number > count) keys.merge(changed);
  }
  return keys;
}

void record_change(types::GraphIndex& index, ChangedKeys keys) {
  if (index.kept.journal) index.kept.journal->record(std::move(keys));
}

void forget_changes(types::GraphIndex& index) { index.kept.journal.reset(); }

}  // namespace graph::index
