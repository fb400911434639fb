#include "quorin/platform/keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorin::platform {
namespace {

std::vector<std::uint32_t> syms(std::uint32_t vk) {
  auto s = x_keysyms_for_virtual_key(vk);
  return {s.begin(), s.end()};
}

TEST(KeysTest, VirtualKeysMapToKeysymsAndBack) {
  struct Case {
    std::uint32_t vk;
    std::vector<std::uint32_t> keysyms;
  };
  const Case cases[] = {
      {'A', {0x61}},
      {'Z', {0x7a}},
      {'0', {0x30}},
      {'9', {0x39}},
      {kVkF1, {0xffbe}},
      {kVkF1 + 11, {0xffc9}},
      {kVkF1 + 23, {0xffd5}},
      {kVkSpace, {0x20}},
      {kVkEscape, {0xff1b}},
      {kVkBackspace, {0xff08}},
      {kVkShift, {0xffe1, 0xffe2}},
      {kVkControl, {0xffe3, 0xffe4}},
      {kVkAlt, {0xffe9, 0xffea}},
      {kVkWin, {0xffeb, 0xffec}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(syms(c.vk), c.keysyms) << c.vk;
    for (auto sym : c.keysyms) EXPECT_EQ(virtual_key_for_x_keysym(sym), c.vk) << sym;
  }
  EXPECT_EQ(virtual_key_for_x_keysym('Q'), 'Q');  // the upper-case keysym names the same key
  EXPECT_TRUE(syms(13).empty());
  EXPECT_TRUE(syms(1000).empty());
  EXPECT_EQ(virtual_key_for_x_keysym(0xff0d), std::nullopt);  // Return is no shortcut key
}

TEST(KeysTest, ChordReading) {
  using M = KeyChord;
  struct Case {
    const char* text;
    std::optional<KeyChord> chord;
  };
  const Case cases[] = {
      {"Ctrl+Shift+F9", KeyChord{M::ctrl | M::shift, kVkF1 + 8}},
      {" shift + control + f9 ", KeyChord{M::ctrl | M::shift, kVkF1 + 8}},
      {"Super+Alt+a", KeyChord{M::super | M::alt, 'A'}},
      {"Ctrl+F24", KeyChord{M::ctrl, kVkF1 + 23}},
      {"Ctrl+F05", KeyChord{M::ctrl, kVkF1 + 4}},
      {"Ctrl+space", KeyChord{M::ctrl, kVkSpace}},
      {"Alt+Escape", KeyChord{M::alt, kVkEscape}},
      {"Alt+Backspace", KeyChord{M::alt, kVkBackspace}},
      {"Win+Shift+A", std::nullopt},  // the registration names the key Super
      {"Meta+A", std::nullopt},
      {"Ctrl+Control+A", std::nullopt},
      {"Ctrl++A", std::nullopt},
      {"Ctrl+A+", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+Esc", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_key_chord(c.text), c.chord) << c.text;
  EXPECT_EQ(parse_key_chord("Ctrl+Shift+F9"), parse_key_chord("Shift+Ctrl+F9"));
}

}  // namespace
}  // namespace quorin::platform
