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
  void set_handler(std::function<void(Shortcut, ShortcutState)> handler) override;
  std::expected<void, std::string> add(Shortcut shortcut) override;
  void remove(Shortcut shortcut) override;
  void remove_all() override;

  // Test side.
  std::vector<Shortcut> registered() const;
  // Another program holds the combination: adding it fails.
  void hold_elsewhere(Shortcut shortcut);
  // The user presses or releases a combination; only registered ones reach the handler.
  void trigger(Shortcut shortcut, ShortcutState state);

 private:
  SimLoop& loop_;
  mutable std::mutex m_;
  std::function<void(Shortcut, ShortcutState)> handler_;
  std::vector<Shortcut> registered_;
  std::vector<Shortcut> held_elsewhere_;
};

}  // namespace quorin::platform::sim
