#pragma once
// The document store port over the service's one document client.
#include <memory>

#include "shell/core/ports/document_store_port.h"

namespace quorin::desktop {

std::shared_ptr<const DocumentStorePort> document_store_port();

}  // namespace quorin::desktop
