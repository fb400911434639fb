#pragma once
// The main window's page request hook: "/api/v1/" goes to the in-process service, "/native/"
// serves captured audio; both only for the program's own origin. Also the windows' navigation
// guards.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/router.h"
#include "lib/uuid.h"
#include "quorin/platform/desktop.h"
#include "shell/core/capture_store_port.h"
#include "shell/recorder/recorder.h"

namespace quorin::desktop {

// 1 GiB + 64 KiB: the most of an answer body held in memory.
inline constexpr std::uint64_t kPageBodyLimit = 1'073'807'360;

struct PageRequestContext {
  RecorderHandle recorder;
  std::shared_ptr<CaptureStorePort> captures;
  std::shared_ptr<const api::Router> router;
};

// Paths the hook looks at; everything else is the embedded assets' alone.
bool page_request_claims(std::string_view path);
// The hook's answer, or none to leave the request to the embedded assets.
std::optional<platform::PageResponse> serve_page_request(const PageRequestContext& context,
                                                         platform::PageRequest request);
platform::RequestHook page_request_hook(PageRequestContext context);

// One call of the router with the whole body; an answer body over the limit or failing is an error.
std::expected<platform::PageResponse, std::string> forward_api_request(const api::Router& router,
                                                                       platform::PageRequest request);
// GET of a recording's service audio; a body that cannot be collected is left empty.
platform::PageResponse call_router(const api::Router& router, const Uuid& recording);

bool main_navigation_allowed(std::string_view url);
bool overlay_navigation_allowed(std::string_view url);
bool tray_navigation_allowed(std::string_view url);

}  // namespace quorin::desktop
