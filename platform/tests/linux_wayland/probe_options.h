#pragma once
// The options of a desktop or window host that a test opens: a name and id of its own, and the
// web data in the test's temporary folder.
#include <string>

#include "quorin/platform/desktop.h"
#include "test_support.h"

namespace quorin::platform::linux_desktop {

inline DesktopOptions probe_options(const quorin::testing::TempDir& tmp, std::string product_name,
                                    std::string application_id) {
  DesktopOptions options;
  options.product_name = std::move(product_name);
  options.application_id = std::move(application_id);
  options.web_data_dir = (tmp / "web").string();
  return options;
}

}  // namespace quorin::platform::linux_desktop
