#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quorin/platform/sim/sim_desktop.h"

namespace quorin::platform::sim {
namespace {

TEST(SimClipboardTest, SecretContentReadsAsEmptyAndEveryChangeCounts) {
  SimClipboard clipboard;
  auto start = clipboard.sequence();
  EXPECT_FALSE(clipboard.read_text());

  clipboard.copy_from_other_program({{kTextFormat, "hunter2"}, {kSecretHintFormat, kSecretHintValue}});
  EXPECT_FALSE(clipboard.read_text());
  ASSERT_TRUE(clipboard.write_text("dictated", true));
  EXPECT_FALSE(clipboard.read_text());  // the program's private copy is marked the same way
  ASSERT_TRUE(clipboard.write_text("dictated", false));
  EXPECT_EQ(clipboard.read_text(), "dictated");
  EXPECT_EQ(clipboard.sequence(), start + 3);

  ClipboardSnapshot before{{"image/png", std::string("\x89PNG\0", 5)}, {kTextFormat, "old"}};
  clipboard.copy_from_other_program(before);
  auto snapshot = clipboard.snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(clipboard.write_text("new", false));
  ASSERT_TRUE(clipboard.restore(*snapshot));
  EXPECT_EQ(clipboard.content(), before);
  clipboard.set_unreadable(true);
  EXPECT_FALSE(clipboard.snapshot());
}

TEST(SimInputTest, PasteLandsInTheFocusedWindowAndTellsTheReader) {
  SimClipboard clipboard;
  SimSyntheticInput input(clipboard);
  const TargetWindow editor{0x2a, 4100, 77}, reused{0x2a, 4100, 78};
  input.open(editor, {"Notes", "Dear ", std::string("selected"), true});
  input.focus(reused);  // same window and pid, another process
  EXPECT_FALSE(input.still_exists(reused));
  ASSERT_TRUE(input.activate(editor));
  EXPECT_EQ(input.focused_window(), editor);
  EXPECT_EQ(input.window_title(editor), "Notes");
  EXPECT_EQ(input.focused_text(editor), (FocusedText{"entry", "Dear ", "selected", ""}));

  std::atomic<std::uint32_t> reader{0};
  ASSERT_TRUE(clipboard.write_text("Sam", false, [&](ClipboardRead r) { reader = r.reader_pid; }));
  EXPECT_TRUE(input.send_paste());
  EXPECT_EQ(reader.load(), 4100u);
  EXPECT_EQ(input.focused_text(editor), (FocusedText{"entry", "Dear Sam", "", ""}));

  input.refuse_input(true);
  EXPECT_FALSE(input.send_paste());
  EXPECT_FALSE(input.tap_key(0xE8));
  input.close(editor);
  EXPECT_FALSE(input.focused_window());
  EXPECT_FALSE(input.activate(editor));
}

TEST(SimAudioCaptureTest, StreamDeliversBlocksUntilDroppedOrFailed) {
  SimAudioCapture audio;
  auto device = audio.default_input();
  ASSERT_TRUE(device);
  auto config = audio.default_config(*device);
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (StreamConfig{16000, 1, SampleFormat::i16}));

  std::size_t bytes = 0;
  std::string error;
  auto stream = audio.build_input_stream(
      *device, *config,
      {[&](std::span<const std::byte> b) { bytes += b.size(); }, [&](std::string e) { error = std::move(e); }});
  ASSERT_TRUE(stream);
  const std::int16_t samples[] = {0, -32768, 32767};
  EXPECT_FALSE(audio.feed_samples(samples));  // built, not started
  ASSERT_TRUE((*stream)->start());
  EXPECT_TRUE(audio.feed_samples(samples));
  EXPECT_EQ(bytes, sizeof samples);
  EXPECT_TRUE(audio.fail_stream("unplugged"));
  EXPECT_EQ(error, "unplugged");
  stream->reset();
  EXPECT_FALSE(audio.streaming());
  EXPECT_FALSE(audio.feed_samples(samples));

  audio.set_devices({}, *config);
  EXPECT_FALSE(audio.default_input());
  EXPECT_FALSE(audio.build_input_stream(*device, *config, {}));
}

TEST(SimShortcutsTest, OnlyRegisteredCombinationsReachTheHandler) {
  SimLoop loop(false);  // not running: handlers run on the caller's thread
  SimShortcutRegistrar shortcuts(loop);
  const KeyChord record{KeyChord::ctrl | KeyChord::shift, 'K'}, taken{KeyChord::alt, ' '};
  std::vector<std::pair<KeyChord, ShortcutState>> seen;
  shortcuts.set_handler([&](KeyChord s, ShortcutState st) { seen.emplace_back(s, st); });
  shortcuts.hold_elsewhere(taken);
  EXPECT_FALSE(shortcuts.add(taken));
  ASSERT_TRUE(shortcuts.add(record));
  shortcuts.trigger(taken, ShortcutState::pressed);
  shortcuts.trigger(record, ShortcutState::pressed);
  shortcuts.trigger(record, ShortcutState::released);
  shortcuts.remove_all();
  shortcuts.trigger(record, ShortcutState::pressed);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, record);
  EXPECT_EQ(seen[1].second, ShortcutState::released);
}

TEST(SimDuckingTest, VolumesOfLiveSessionsOnly) {
  SimAudioDucking ducking;
  ducking.play("player", 0.8f);
  ASSERT_TRUE(ducking.set_volume("player", 0.16f));
  EXPECT_EQ(ducking.volume("player"), 0.16f);
  ducking.stop("player");
  EXPECT_FALSE(ducking.set_volume("player", 0.8f));
  EXPECT_TRUE(ducking.sessions()->empty());
}

TEST(SimDesktopTest, HandsOutEveryCapabilityAndRunsTasksOnItsLoop) {
  SimConfig config;
  config.tray_available = false;
  SimDesktop desktop({}, config);
  EXPECT_TRUE(desktop.clipboard() && desktop.input() && desktop.shortcuts() && desktop.audio_capture() &&
              desktop.audio_ducking() && desktop.notifications() && desktop.keyboard_observer());
  EXPECT_FALSE(desktop.tray()->install({}, "Quorin", [](TrayClick) {}));

  std::thread::id ran_on;
  auto code = desktop.run([&]() -> std::expected<void, std::string> {
    std::thread([&] {
      desktop.post([&] {
        ran_on = std::this_thread::get_id();
        desktop.exit(3);
      });
    }).join();
    return {};
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorin::platform::sim
