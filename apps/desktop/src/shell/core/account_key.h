#pragma once
// The shell names a signed-in account by the service's own key, so no port converts it.
#include "account_sync/account_key.h"

namespace quorin::desktop {

using AccountKey = api::account_sync::AccountKey;

}  // namespace quorin::desktop
