#pragma once
// Global shortcuts of a key with modifiers, reported when pressed and released wherever the
// focus is. Shortcuts made of modifiers only are the keyboard observer's business.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace quorin::platform {

// Bits of Shortcut::modifiers.
struct Modifier {
  static constexpr std::uint8_t shift = 1, ctrl = 2, alt = 4, super = 8;
};

struct Shortcut {
  std::uint8_t modifiers{0};  // Modifier bits
  std::uint32_t key{0};       // virtual-key code, as the shortcut parser gives it
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { pressed, released };

class ShortcutRegistrar {
 public:
  virtual ~ShortcutRegistrar() = default;
  // The one handler of every registered shortcut, called on the UI thread.
  virtual void set_handler(std::function<void(Shortcut, ShortcutState)> handler) = 0;
  // Fails when the key is unknown to the display or another program holds the combination.
  virtual std::expected<void, std::string> add(Shortcut shortcut) = 0;
  virtual void remove(Shortcut shortcut) = 0;
  virtual void remove_all() = 0;
};

}  // namespace quorin::platform
