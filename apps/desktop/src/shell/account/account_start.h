#pragma once
// The account service as the program starts it: events to the main window, the system browser.
#include <filesystem>
#include <memory>
#include <string>

#include "lib/result.h"
#include "quorin/platform/desktop.h"
#include "shell/account/account_service.h"

namespace quorin::desktop {

// Only https addresses reach the browser; http only on 127.0.0.1 (the identity fakes of tests).
bool browser_may_open(std::string_view address);

// Made with the account's configuration and the program's sealer; its restore starts at once.
Result<std::unique_ptr<AccountService>, std::string> start_account_service(
    platform::Desktop& desktop, const std::filesystem::path& data_root, std::shared_ptr<platform::SecretSealer> sealer,
    std::shared_ptr<const DocumentStorePort> documents, AccountConfig config);

}  // namespace quorin::desktop
