#pragma once
// Simulated global shortcuts: registrations kept in memory, presses made by the test.
#include <mutex>
#include <vector>

#include "quorin/platform/shortcut_registrar.h"
#include "quorin/platform/sim/sim_loop.h"

namespace quorin::platform::sim {

class SimShortcutRegistrar final : public ShortcutRegistrar {
 public:
  explicit SimShortcutRegistrar(SimLoop& loop) : loop_(loop) {}
  void set_handler(std::function<void(KeyChord, ShortcutState)> handler) override;
  std::expected<void, std::string> add(KeyChord shortcut) override;
  void remove(KeyChord shortcut) override;
  void remove_all() override;

  // Test side.
  std::vector<KeyChord> registered() const;
  // Another program holds the combination: adding it fails.
  void hold_elsewhere(KeyChord shortcut);
  // The user presses or releases a combination; only registered ones reach the handler.
  void trigger(KeyChord shortcut, ShortcutState state);

 private:
  SimLoop& loop_;
  mutable std::mutex m_;
  std::function<void(KeyChord, ShortcutState)> handler_;
  std::vector<KeyChord> registered_;
  std::vector<KeyChord> held_elsewhere_;
};

}  // namespace quorin::platform::sim
