// Watches the Wayland selection through the compositor's data control, as a clipboard manager
// does: one line for each selection the compositor announces, "offer" or "empty".
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tool.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quorin::testing::desktop {

namespace {

struct Globals {
  wl_seat* seat{nullptr};
  zwlr_data_control_manager_v1* manager{nullptr};
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
    g->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}

void destroy_offer(zwlr_data_control_offer_v1* offer) {
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}

}  // namespace

int selection_watch() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::fputs("desktop-tool: no Wayland compositor\n", stderr), 1;
  Globals g;
  static const wl_registry_listener registry_listener{on_global, [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, &g);
  wl_display_roundtrip(display);
  if (!g.seat || !g.manager) return std::fputs("desktop-tool: no data control\n", stderr), 1;
  static const zwlr_data_control_device_v1_listener listener{
      [](void*, auto*, zwlr_data_control_offer_v1*) {},
      [](void*, auto*, zwlr_data_control_offer_v1* offer) {
        std::printf("%s\n", offer ? "offer" : "empty");
        std::fflush(stdout);
        destroy_offer(offer);
      },
      [](void*, auto*) {}, [](void*, auto*, zwlr_data_control_offer_v1* offer) { destroy_offer(offer); }};
  zwlr_data_control_device_v1_add_listener(zwlr_data_control_manager_v1_get_data_device(g.manager, g.seat), &listener,
                                           nullptr);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}

}  // namespace quorin::testing::desktop
