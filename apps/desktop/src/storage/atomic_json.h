#pragma once
// Whole-document replacement for the shell's small JSON files: a reader, or the next start
// after a crash or power loss, finds the complete old document or the complete new one.
#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "storage/storage_error.h"

namespace quorin::desktop::storage {

// The service's atomic write (api::write_store_text), its failure mapped to the shell's; a
// failed write leaves no temporary file. The folder must exist; nothing is created above it.
StoreResult<void> write_json_text_atomic(const std::filesystem::path& target, std::string_view compact_text);

// A free-form document, written compact.
StoreResult<void> write_json_atomic(const std::filesystem::path& target, const json::Value& document);

// A record written by its own serialiser, members in declared order: `to_json_text(document)`.
template <class T>
requires requires(const T& t) {
  { to_json_text(t) } -> std::convertible_to<std::string>;
}
StoreResult<void> write_json_atomic(const std::filesystem::path& target, const T& document) {
  return write_json_text_atomic(target, to_json_text(document));
}

}  // namespace quorin::desktop::storage
