#include "cleanup/provider/processing_scope.h"

namespace quorin::api {

namespace {
thread_local ProcessingScope* t_scope = nullptr;
}

ProcessingScope::ProcessingScope(std::mutex& lock, modes::Diagnostics& diagnostics)
    : lock_(lock), diagnostics_(diagnostics), outer_(t_scope) {
  t_scope = this;
}

ProcessingScope::~ProcessingScope() { t_scope = outer_; }

bool ProcessingScope::update(const std::function<void(modes::Diagnostics&)>& change) {
  auto* scope = t_scope;
  if (!scope) return false;
  std::lock_guard held(scope->lock_);
  change(scope->diagnostics_);
  return true;
}

}  // namespace quorin::api
