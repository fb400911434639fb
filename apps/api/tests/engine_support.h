#pragma once
// A managed speech engine over a temporary folder, with models whose "weights" are scripts for
// the stand-in worker, so every start path runs without real weights.
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/crypto.h"
#include "local_stt/managed.h"
#include "test_support.h"

namespace quorin::api::testing {

using quorin::testing::eventually;

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline ManagedModel model_of(const std::string& id, const std::string& file_name, const std::string& content,
                             std::string source_url = "https://models.invalid/x") {
  return ManagedModel{id,
                      id,
                      file_name,
                      std::move(source_url),
                      "test/models",
                      sha256_hex(content),
                      "mit",
                      "Test model.",
                      "auto",
                      content.size()};
}

struct EngineFixture {
  quorin::testing::TempDir dir;
  std::vector<ManagedModel> models;
  std::map<std::string, std::string> contents;

  std::filesystem::path models_dir() const { return dir.path() / "Models"; }
  std::filesystem::path state_dir() const { return dir.path() / "State"; }

  // A catalog model whose weights file is a stand-in script (not yet in the models folder).
  ManagedModel add_stand_in(const std::string& id, nlohmann::json script = nlohmann::json::object()) {
    contents[id] = script.dump();
    models.push_back(model_of(id, id + ".bin", contents[id]));
    return models.back();
  }

  ManagedRuntimeConfig config(bool supervisor = false) const {
    ManagedRuntimeConfig c;
    c.models_dir = models_dir();
    c.state_dir = state_dir();
    c.runtime_dir = std::filesystem::path(STAND_IN_RUNTIME_DIR);
    c.converter = dir.path() / "ffmpeg";
    write_file(*c.converter, "converter");
    // Long enough for a start on a busy machine; the time-out cases set their own.
    c.start_limit = std::chrono::seconds(15);
    c.supervise_interval = std::chrono::milliseconds(50);
    c.stop_wait = std::chrono::seconds(3);
    c.download_stall = std::chrono::milliseconds(1000);
    c.start_supervisor = supervisor;
    return c;
  }

  std::shared_ptr<ManagedRuntime> open(ManagedRuntimeConfig c) {
    auto r = ManagedRuntime::open(std::move(c), std::make_shared<const std::vector<ManagedModel>>(models));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : nullptr;
  }
  std::shared_ptr<ManagedRuntime> open(bool supervisor = false) { return open(config(supervisor)); }

  // Imports the model's weights from a file outside the models folder. A supervisor pass that
  // holds the model-change lock refuses the import for its moment, so a refusal is tried again.
  void install(ManagedRuntime& engine, const std::string& id) {
    auto source = dir.path() / (id + ".source");
    write_file(source, contents.at(id));
    ApiResult<void> done;
    eventually([&] { return (done = engine.import_model_weights(id, source)).has_value(); });
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  static std::string state_of(const ManagedRuntime& engine) { return runtime_state_json(engine.status()); }
};

}  // namespace quorin::api::testing
