#include "commands/model.h"

#include "json/codec.h"
#include "support/command_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A temporary home and resource folder with the five shipped files.
class ModelInstall : public testing::Test {
 protected:
  ModelInstall() : m_home_guard(m_home.path()) { m_app->set_resource_dir(m_resources.path()); }

  void ship(std::size_t model_bytes, bool with_special_tokens = true) {
    m_resources.write("models/all-MiniLM-L6-v2/model.onnx", std::string(model_bytes, 'm'));
    for (const char* name : {"tokenizer.json", "config.json", "tokenizer_config.json"})
      m_resources.write(std::string("models/all-MiniLM-L6-v2/") + name, std::string("shipped ") + name);
    if (with_special_tokens) m_resources.write("models/all-MiniLM-L6-v2/special_tokens_map.json", "{}");
  }
  fs::path installed() const { return m_home.path() / ".tuvek" / "models" / "all-MiniLM-L6-v2"; }
  fs::path shipped(const char* name) const { return m_resources.path() / "models" / "all-MiniLM-L6-v2" / name; }

  TempDir m_home;
  TempDir m_resources;
  testing_support::ScopedHome m_home_guard;
  std::shared_ptr<testing_support::RecordingHandle> m_app = std::make_shared<testing_support::RecordingHandle>();
};

TEST_F(ModelInstall, CopiesOnceAndMarksTheCopyLast) {
  ship(1'000'001);
  auto path = commands::ensure_model_available(m_app);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, installed().string());
  EXPECT_EQ(TempDir::read(installed() / "version.txt"), "all-MiniLM-L6-v2-q-v4");
  EXPECT_EQ(fs::file_size(installed() / "onnx" / "model.onnx"), 1'000'001u);
  EXPECT_EQ(TempDir::read(installed() / "config.json"), "shipped config.json");

  // The command replies with the folder's path.
  testing_support::CommandClient client;
  client.app().set_resource_dir(m_resources.path());
  EXPECT_EQ(client.call("ensure_model_available"), "ok:" + json::to_compact(installed().string()));

  // Installed: a second call copies nothing, even when the resources change.
  m_resources.write("models/all-MiniLM-L6-v2/config.json", "changed");
  ASSERT_EQ(commands::ensure_model_available(m_app), path);
  EXPECT_EQ(TempDir::read(installed() / "config.json"), "shipped config.json");

  // A marker with trailing white space still counts; a missing file does not.
  m_home.write(".tuvek/models/all-MiniLM-L6-v2/version.txt", "all-MiniLM-L6-v2-q-v4\n  ");
  ASSERT_EQ(commands::ensure_model_available(m_app), path);
  EXPECT_EQ(TempDir::read(installed() / "config.json"), "shipped config.json");
  fs::remove(installed() / "config.json");
  ASSERT_EQ(commands::ensure_model_available(m_app), path);
  EXPECT_EQ(TempDir::read(installed() / "config.json"), "changed");
  EXPECT_EQ(TempDir::read(installed() / "version.txt"), "all-MiniLM-L6-v2-q-v4");
}

TEST_F(ModelInstall, APlaceholderModelIsRefusedAfterItsCopy) {
  ship(134);
  auto path = commands::ensure_model_available(m_app);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(),
            "model.onnx appears to be a Git LFS pointer (134 bytes) rather than the actual model (~86 MB). "
            "Ensure Git LFS files are pulled before building.");
  EXPECT_EQ(fs::file_size(installed() / "model.onnx"), 134u);
  EXPECT_FALSE(fs::exists(installed() / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(installed() / "version.txt"));
}

// The copy accepts a model of a million bytes, but the folder counts as
// installed only above that size, so every call copies again.
TEST_F(ModelInstall, AModelOfExactlyAMillionBytesIsCopiedEveryTime) {
  ship(1'000'000);
  auto path = commands::ensure_model_available(m_app);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(TempDir::read(installed() / "version.txt"), "all-MiniLM-L6-v2-q-v4");
  m_resources.write("models/all-MiniLM-L6-v2/config.json", "changed");
  ASSERT_EQ(commands::ensure_model_available(m_app), path);
  EXPECT_EQ(TempDir::read(installed() / "config.json"), "changed");
}

TEST_F(ModelInstall, AFileInTheWayOfAFolderIsReported) {
  ship(1'000'001);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".tuvek/models/all-MiniLM-L6-v2", "Failed to create model directory: File exists (os error 17)"},
      {".tuvek/models/all-MiniLM-L6-v2/onnx", "Failed to create onnx directory: File exists (os error 17)"},
  };
  for (const auto& [file, want] : cases) {
    fs::remove_all(m_home.path() / ".tuvek");
    m_home.write(file, "a file");
    auto path = commands::ensure_model_available(m_app);
    ASSERT_FALSE(path) << file;
    EXPECT_EQ(path.error(), want);
    EXPECT_FALSE(fs::exists(installed() / "version.txt")) << file;
  }
}

TEST_F(ModelInstall, AMissingResourceNamesItsPathAndTheTarget) {
  ship(1'000'001, false);
  auto path = commands::ensure_model_available(m_app);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().rfind("Model resource not found in bundle: \"" + shipped("special_tokens_map.json").string() + "\". ", 0), 0u)
      << path.error();
  EXPECT_TRUE(path.error().ends_with(" \"" + installed().string() + "\"")) << path.error();
  EXPECT_TRUE(fs::exists(installed() / "tokenizer_config.json"));
  EXPECT_FALSE(fs::exists(installed() / "version.txt"));
}

// An install whose tokenizer definition is not the shipped one (made before
// the shipped file changed its window) is copied again, the marker last;
// while a copy is incomplete the folder does not count as installed.
TEST_F(ModelInstall, AnOutdatedTokenizerIsCopiedAgain) {
  ship(1'000'001);
  auto path = commands::ensure_model_available(m_app);
  ASSERT_TRUE(path) << path.error();
  m_resources.write("models/all-MiniLM-L6-v2/tokenizer.json", "shipped with a window of 256");
  m_resources.write("models/all-MiniLM-L6-v2/config.json", "changed");
  ASSERT_EQ(commands::ensure_model_available(m_app), path);
  EXPECT_EQ(TempDir::read(installed() / "tokenizer.json"), "shipped with a window of 256");
  EXPECT_EQ(TempDir::read(installed() / "config.json"), "changed");
  EXPECT_EQ(TempDir::read(installed() / "version.txt"), "all-MiniLM-L6-v2-q-v4");

  // A copy that fails on the way leaves no marker behind.
  m_resources.write("models/all-MiniLM-L6-v2/tokenizer.json", "newer still");
  fs::remove(shipped("special_tokens_map.json"));
  EXPECT_FALSE(commands::ensure_model_available(m_app));
  EXPECT_FALSE(fs::exists(installed() / "version.txt"));
  m_resources.write("models/all-MiniLM-L6-v2/special_tokens_map.json", "{}");
  ASSERT_EQ(commands::ensure_model_available(m_app), path);

  // Without shipped files an installed model stays as it is.
  fs::remove_all(m_resources.path() / "models");
  ASSERT_EQ(commands::ensure_model_available(m_app), path);
  EXPECT_EQ(TempDir::read(installed() / "tokenizer.json"), "newer still");
}

}  // namespace
