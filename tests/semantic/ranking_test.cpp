// The ranking of query candidates.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "semantic/query.h"

namespace {

struct Candidate {
  int position;
  float score;
};

// Keeping the best few gives exactly what sorting every candidate stably
// and cutting gives: best first, equal scores in their scan order. Scores
// come from a few values so that ties are common.
TEST(SemanticRanking, TheBestFewComeInTheOrderOfAStableSort) {
  std::mt19937 rng(57);
  for (const std::size_t count : {0u, 1u, 7u, 100u, 5000u}) {
    for (const std::uint64_t limit : {0u, 1u, 3u, 20u, 99u, 100u, 101u, 100000u}) {
      std::vector<Candidate> candidates;
      std::uniform_int_distribution<int> level(0, 9);
      for (std::size_t i = 0; i < count; ++i) candidates.push_back({static_cast<int>(i), 0.25f + 0.05f * level(rng)});
      auto expected = candidates;
      std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
      if (expected.size() > limit) expected.resize(limit);

      semantic::rank_by_score(candidates, limit);
      ASSERT_EQ(candidates.size(), expected.size()) << count << " candidates, limit " << limit;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(candidates[i].position, expected[i].position) << count << " candidates, limit " << limit << ", #" << i;
        EXPECT_EQ(candidates[i].score, expected[i].score);
      }
    }
  }
}

}  // namespace
