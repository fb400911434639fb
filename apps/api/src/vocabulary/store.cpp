#include "vocabulary/store.h"

#include <cerrno>

#include <quorin/platform/file_io.h>

#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

enum class ReadFailure { not_found, too_long, io };

// The whole file, refusing to read more than the limit allows.
Result<std::string, ReadFailure> read_limited(const fs::path& path) {
  UniqueFd fd(platform::open_file(path, platform::open_flags::read));
  if (!fd) return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadFailure::not_found : ReadFailure::io);
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = platform::read_some(fd.get(), buf, sizeof buf);
    if (n < 0) return std::unexpected(ReadFailure::io);
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxVocabularyBytes) return std::unexpected(ReadFailure::too_long);
  }
}

}  // namespace

std::optional<fs::path> vocabulary_path(const VocabularyPathSources& s) {
  fs::path path;
  if (s.vocabulary_path)
    path = *s.vocabulary_path;
  else if (s.data_dir)
    path = fs::path(*s.data_dir) / "vocabulary.json";
  else if (s.xdg_data_home)
    path = fs::path(*s.xdg_data_home) / "varnex-quorin/vocabulary.json";
  else if (s.home)
    path = fs::path(*s.home) / ".local/share/varnex-quorin/vocabulary.json";
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

ApiError vocabulary_storage_error() {
  return ApiError::transient(
      ErrorCode::storage_failed,
      "Vocabulary storage is unavailable; previously saved settings were not intentionally removed.");
}

std::optional<VocabularyDocument> parse_vocabulary_file(std::string_view bytes) {
  auto value = json::parse_strict(bytes);
  if (!value) return std::nullopt;
  if (auto document = VocabularyDocument::from_json(*value)) return std::move(*document);
  if (auto plain = Vocabulary::from_json(*value)) return document_from_vocabulary(*plain);
  return std::nullopt;
}

ApiResult<VocabularyDocument> load_vocabulary(const VocabularyStore& store) {
  if (!store.path) return std::unexpected(vocabulary_storage_error());
  const auto& path = *store.path;
  auto bytes = read_limited(path);
  if (!bytes && bytes.error() == ReadFailure::not_found) return VocabularyDocument{};
  if (!bytes && bytes.error() == ReadFailure::io) return std::unexpected(vocabulary_storage_error());
  if (bytes) {
    auto document = parse_vocabulary_file(*bytes);
    if (document && validate_vocabulary_document(*document)) return std::move(*document);
  }
  // Damaged: kept beside for the user, and the dictionary starts again empty.
  auto aside = set_aside_damaged(path, store.clock->now_ms());
  if (!aside) return std::unexpected(vocabulary_storage_error());
  log::warn("damaged vocabulary file set aside as {}; the dictionary starts empty", aside->string());
  return VocabularyDocument{};
}

ApiResult<void> save_vocabulary(const VocabularyStore& store, const VocabularyDocument& document) {
  if (!store.path) return std::unexpected(vocabulary_storage_error());
  TRY(ensure_store_dir(store.path->parent_path()));
  TRY(write_store_text(*store.path, to_json_text(document)));
  if (store.on_saved) store.on_saved();
  return {};
}

}  // namespace quorin::api
