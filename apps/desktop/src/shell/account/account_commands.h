#pragma once
// The main window's account commands over the account service.
#include <memory>
#include <span>

#include "bridge/command_table.h"
#include "shell/account/account_service.h"

namespace quorin::desktop {

// What the account commands reach, bound by the composition root; the service exists once
// start-up has made it.
struct AccountContext {
  std::unique_ptr<AccountService>& service;
};

std::span<const AreaCommand<AccountContext>> account_commands();

}  // namespace quorin::desktop
