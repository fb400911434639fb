#pragma once
// A device for the sync engine's tests: its settings in a file, a dictionary store and a mode store
// in a temporary folder, model answers the test sets, and the sync context over them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "lib/store.h"
#include "sync_engine/context.h"
#include "sync_support.h"
#include "test_support.h"

namespace quorin::api::sync_engine::testing {

namespace fs = std::filesystem;
using account_sync::DictionaryEntry;
using account_sync::EntryKind;
using account_sync::RecordContent;
using account_sync::SettingContent;
using account_sync::SettingValue;
using account_sync::TextSetting;

// A dictionary word's record, another device, and both synced categories.
inline const Uuid kWord = account_sync::testing::id("5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d");
inline const Uuid kOther = account_sync::testing::id("9b1d3f5a-7c9e-4b2d-8f6a-0c2e4a6b8d0f");
inline const std::vector<account_sync::Category> kBoth{account_sync::Category::settings,
                                                       account_sync::Category::dictionary};

struct FakeModels final : ModelAvailability {
  std::map<std::string, int> speech;  // model id to code; others usable
  int text_key{0};
  std::function<bool(const TranscriptionOptions&)> language = [](const TranscriptionOptions&) { return true; };
  int check_speech_model(const ModelSelection& s) const override {
    auto it = speech.find(s.model);
    return it == speech.end() ? 0 : it->second;
  }
  int check_text_model_key(const ModelSelection& s) const override {
    return s.provider == ProviderId::local ? 2 : text_key;
  }
  bool supports_language(const TranscriptionOptions& o) const override { return language(o); }
};

// The settings document as a plain file, so a killed child leaves it on disk as it was.
inline Settings read_settings_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return default_settings();
  auto v = json::parse_strict(*text);
  auto s = v ? Settings::from_json(*v) : std::unexpected(std::string("unreadable"));
  EXPECT_TRUE(s) << "the settings file is torn";
  return s.value_or(default_settings());
}

inline DeviceDocuments file_documents(const fs::path& root) {
  DeviceDocuments d;
  fs::path settings = root / "settings.json";
  d.current_settings = [settings] { return read_settings_file(settings); };
  d.save_settings = [settings](const Settings& s) { return write_store_text(settings, settings_json(s)); };
  d.vocabulary = std::make_shared<VocabularyStore>();
  d.vocabulary->path = root / "vocabulary.json";
  auto modes = modes::open_mode_store(root / "modes");
  EXPECT_TRUE(modes);
  if (modes) d.modes = *modes;
  return d;
}

inline DictionaryEntry hint(std::string text, bool enabled = true) {
  return {EntryKind::hint, enabled, std::move(text), ""};
}
inline DictionaryEntry correction(std::string from, std::string to) {
  return {EntryKind::correction, true, std::move(from), std::move(to)};
}
inline SettingContent theme(std::string kind) { return {TextSetting<SettingKey::theme>{std::move(kind)}}; }
inline SettingContent ui_language(std::string text) { return {TextSetting<SettingKey::ui_language>{std::move(text)}}; }

// The sync context over the device files below `root`, as a start of the program opens it.
inline ApiResult<std::shared_ptr<SyncContext>> open_file_context(const fs::path& root) {
  return open_sync_context(root / "State/account-sync", file_documents(root), std::make_shared<FakeModels>());
}

// One device: its folder, its stores and its sync context.
struct Device {
  quorin::testing::TempDir dir;
  std::shared_ptr<FakeModels> models = std::make_shared<FakeModels>();
  std::shared_ptr<SyncContext> context;
  fs::path root = dir.path() / "device";
  int devices{0};

  Device() { reopen(); }
  // Another device, with nothing on it yet.
  void fresh_device() {
    root = dir.path() / ("device-" + std::to_string(++devices));
    models = std::make_shared<FakeModels>();
    reopen();
  }
  void reopen() {
    context.reset();
    fs::create_directories(root);
    auto opened = open_sync_context(root / "State/account-sync", file_documents(root), models);
    ASSERT_TRUE(opened) << opened.error().message;
    context = *opened;
  }
  LocalSyncContext& device() { return *context->device; }
  Local load() {
    auto l = device().documents.load();
    EXPECT_TRUE(l);
    return l.value_or(Local{});
  }
  void save(const Local& target) { ASSERT_TRUE(device().documents.apply(load(), target)); }
  LocalSyncState image() {
    auto s = read_local_sync_state(device());
    EXPECT_TRUE(s);
    return s.value_or(LocalSyncState{});
  }
  LocalSnapshot snapshot() {
    auto s = prepare_local_snapshot(device());
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s.value_or(LocalSnapshot{});
  }
  // The device's own record of `id`, none when it has none.
  RecordContent record(const Uuid& id) {
    auto s = snapshot();
    auto it = s.records.find(id);
    if (it == s.records.end()) return std::nullopt;
    return it->second;
  }
};

class DeviceTest : public ::testing::Test, public Device {};

// A crash trial's child: runs `body` with the writing end of a pipe (it never returns); the
// parent keeps the reading end.
struct CrashChild {
  pid_t pid{-1};
  int from{-1};
};
template <class Body>
CrashChild fork_crash_child(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}
// Kills the child, hands `drain` the pipe's end to read what it still wrote, and tells whether
// the kill is what ended it.
template <class Drain>
bool kill_crash_child(const CrashChild& child, Drain drain) {
  ::kill(child.pid, SIGKILL);
  drain(child.from);
  ::close(child.from);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return WIFSIGNALED(status);
}

// The device's documents as the start after a killed child finds them: the journal gone and the
// local record, once there is one, in step with them. None (and a failure) when they do not load.
inline std::optional<Local> local_after_crash(const fs::path& root) {
  auto context = open_file_context(root);
  if (!context) {
    ADD_FAILURE() << "the sync context does not open: " << context.error().message;
    return std::nullopt;
  }
  auto& device = *(*context)->device;
  EXPECT_FALSE(fs::exists(device.journal_path()));
  auto local = device.documents.load();
  auto image = read_local_sync_state(device);
  if (!local || !image) {
    ADD_FAILURE() << "the documents or the local record do not load";
    return std::nullopt;
  }
  if (!image->digest.empty()) {
    EXPECT_EQ(image->digest, local_digest(*local, image->theme, image->shadow));
  }
  return *local;
}

}  // namespace quorin::api::sync_engine::testing
