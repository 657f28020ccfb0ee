// Where an engine is found: names, the CUDA marker, the model's size, the order of the roots.

#include "native_engine/engine_layout.hpp"

#include "engine_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using testing::sparse_file;
using testing::TempDir;

constexpr std::uint64_t kModelMin = 104857600;

struct Placed {
  const char* root;  // "data" or "resources"
  const char* path;  // under its engine folder
  std::uint64_t bytes;
};

TEST(LocateNativeEngine, Table) {
  const struct {
    const char* name;
    std::vector<Placed> files;
    // Expected: root and server path under the engine folder, and device; empty root when not installed.
    const char* root;
    const char* server;
    const char* device;
  } cases[] = {
      {"nothing", {}, "", "", ""},
      {"server without model", {{"data", "whisper-server", 70000}}, "", "", ""},
      {"model one byte short",
       {{"data", "whisper-server", 70000}, {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin - 1}},
       "",
       "",
       ""},
      {"model of the smallest size",
       {{"data", "whisper-server", 70000}, {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "data",
       "whisper-server",
       "cpu"},
      {"model without server", {{"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin}}, "", "", ""},
      {"marker makes a cpu server cuda",
       {{"data", "whisper-server", 70000},
        {"data", "cuda.marker", 4},
        {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "data",
       "whisper-server",
       "cuda"},
      {"cuda build without marker",
       {{"data", "whisper-server-cuda", 70000}, {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "data",
       "whisper-server-cuda",
       "cuda"},
      {"cuda name wins over the plain one",
       {{"data", "whisper-server", 70000},
        {"data", "bin/whisper-server-cuda", 70000},
        {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "data",
       "bin/whisper-server-cuda",
       "cuda"},
      {"stray Windows servers are not this platform's",
       {{"data", "whisper-server", 70000},
        {"data", "whisper-server.exe", 70000},
        {"data", "whisper-server-cuda.exe", 70000},
        {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "data",
       "whisper-server",
       "cpu"},
      {"only a Windows server",
       {{"data", "whisper-server.exe", 70000}, {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "",
       "",
       ""},
      {"server in a sub-folder",
       {{"data", "build/bin/whisper-server", 70000}, {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "data",
       "build/bin/whisper-server",
       "cpu"},
      {"model in a sub-folder does not count",
       {{"data", "whisper-server", 70000}, {"data", "models/ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "",
       "",
       ""},
      {"resources when the data folder's model is short",
       {{"data", "whisper-server", 70000},
        {"data", "ggml-large-v3-turbo-q8_0.bin", 10},
        {"resources", "whisper-server", 70000},
        {"resources", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "resources",
       "whisper-server",
       "cpu"},
      {"data folder first",
       {{"data", "whisper-server", 70000},
        {"data", "ggml-large-v3-turbo-q8_0.bin", kModelMin},
        {"resources", "whisper-server-cuda", 70000},
        {"resources", "ggml-large-v3-turbo-q8_0.bin", kModelMin}},
       "data",
       "whisper-server",
       "cpu"},
  };
  const Settings settings;
  for (const auto& c : cases) {
    const TempDir dir;
    const EngineRoots roots{dir.path() / "data", dir.path() / "resources"};
    for (const auto& file : c.files) {
      sparse_file(engine_folder(settings, dir.path() / file.root) / file.path, file.bytes);
    }
    const auto layout = locate_native_engine(settings, roots);
    if (std::string(c.root).empty()) {
      ASSERT_FALSE(layout) << c.name;
      EXPECT_EQ(layout.failure().text, "backend nativo whisper.cpp não instalado") << c.name;
      continue;
    }
    ASSERT_TRUE(layout) << c.name;
    const fs::path folder = engine_folder(settings, dir.path() / c.root);
    EXPECT_EQ(layout->server, folder / c.server) << c.name;
    EXPECT_EQ(layout->model, folder / settings.native_model_file) << c.name;
    EXPECT_EQ(layout->device, c.device) << c.name;
  }
}

TEST(LocateNativeEngine, LinksAndFoldersAreNotFiles) {
  const Settings settings;
  const TempDir dir;
  const fs::path folder = engine_folder(settings, dir.path());
  sparse_file(dir.path() / "elsewhere.bin", kModelMin);
  sparse_file(folder / "whisper-server", 70000);
  fs::create_symlink(dir.path() / "elsewhere.bin", folder / settings.native_model_file);
  EXPECT_FALSE(locate_native_engine(settings, {dir.path(), {}})) << "a linked model";

  fs::remove(folder / settings.native_model_file);
  sparse_file(folder / settings.native_model_file, kModelMin);
  fs::create_directory(folder / "cuda.marker");
  const auto layout = locate_native_engine(settings, {dir.path(), {}});
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->device, "cpu") << "a marker folder is no marker";
  EXPECT_FALSE(locate_native_engine(settings, {{}, {}})) << "no root resolved";
}

}  // namespace
}  // namespace varnet
