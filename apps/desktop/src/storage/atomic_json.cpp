#include "storage/atomic_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "storage/file_io.h"

namespace quorin::desktop::storage {

namespace fs = std::filesystem;

StoreResult<void> write_json_text_atomic(const fs::path& target, std::string_view compact_text) {
  // An absolute path keeps the rename and the folder flush on the same folder whatever the
  // working directory does meanwhile.
  if (target.empty()) return storage_failure();
  std::error_code ec;
  const fs::path absolute = fs::absolute(target, ec);
  if (ec || !absolute.has_filename()) return storage_failure();
  const fs::path temporary = api::temporary_path_for(absolute);

  auto file = create_new_file(temporary, O_WRONLY);
  if (!file) return storage_failure();  // nothing of ours to remove, the name may be another's
  auto discard = [&] {
    file->reset();
    ::unlink(temporary.c_str());
    return storage_failure();
  };
  if (!write_all_at(file->get(), as_bytes_span(std::span(compact_text)), 0)) return discard();
  if (::fsync(file->get()) != 0) return discard();
  file->reset();
  if (::rename(temporary.c_str(), absolute.c_str()) != 0) return discard();
  if (!api::sync_dir(absolute.parent_path())) return storage_failure();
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
