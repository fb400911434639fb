#include "storage/atomic_json.h"

#include "lib/store.h"

namespace quorin::desktop::storage {

namespace fs = std::filesystem;

StoreResult<void> write_json_text_atomic(const fs::path& target, std::string_view compact_text) {
  if (!api::write_store_text(target, compact_text, api::FailedTemporary::remove)) return storage_failure();
  return {};
}

StoreResult<void> write_json_atomic(const fs::path& target, const json::Value& document) {
  std::string text;
  try {
    text = document.dump();
  } catch (const json::Value::exception&) {
    return storage_failure();  // text that is not valid UTF-8 cannot be serialised
  }
  return write_json_text_atomic(target, text);
}

}  // namespace quorin::desktop::storage
