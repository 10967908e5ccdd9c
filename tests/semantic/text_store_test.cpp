// The chunk-text store lets go of the texts it no longer shows.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "semantic/store.h"

namespace {

// A chunk replaced again and again (one note saved over and over) does not
// pile up its old texts; the live ones, loaded or added, still read back.
TEST(SemanticTextStore, ReplacedTextsAreLetGoAndLiveOnesStay) {
  auto buffer = std::make_shared<const std::string>("loaded first|loaded second");
  semantic::ChunkTextStore store(buffer);
  store.add_slice("l1", std::string_view(*buffer).substr(0, 12));
  store.add_slice("l2", std::string_view(*buffer).substr(13));
  store.insert("kept", "a text added once");
  const std::string page(4096, 'p');
  for (int version = 0; version < 2000; ++version) {
    store.insert("edited", page + std::to_string(version));
    store.insert("another" + std::to_string(version), page);
    store.erase("another" + std::to_string(version));
  }
  EXPECT_LT(store.held_bytes(), std::size_t{3} << 20);
  EXPECT_EQ(store.size(), 4u);
  EXPECT_EQ(store.get("l1"), "loaded first");
  EXPECT_EQ(store.get("l2"), "loaded second");
  EXPECT_EQ(store.get("kept"), "a text added once");
  EXPECT_EQ(store.get("edited"), page + "1999");
  EXPECT_FALSE(store.get("another5"));

  // A copy taken before further changes keeps reading its own texts.
  semantic::ChunkTextStore copy = store;
  for (int version = 0; version < 600; ++version) store.insert("edited", page + "later" + std::to_string(version));
  EXPECT_EQ(copy.get("edited"), page + "1999");
  EXPECT_EQ(copy.get("l2"), "loaded second");
  EXPECT_EQ(store.get("edited"), page + "later599");
}

}  // namespace
