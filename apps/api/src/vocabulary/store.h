#pragma once
// The dictionary file: where it is, how it is read (missing means empty; the older plain form is
// still read; a damaged file is set aside) and how it is replaced atomically. One store per
// process; its lock is held across every load, change and save.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/sync.h"
#include "vocabulary/document.h"

namespace quorin::api {

struct VocabularyStore {
  // None when the program gave no absolute path; every use then answers the storage error.
  std::optional<std::filesystem::path> path;
  // Called after every successful save (the local-change signal of the synchronisation).
  std::function<void()> on_saved;
  const Clock* clock{&Clock::system()};
  // Held by every caller for the whole of a load, change and save sequence.
  mutable FifoMutex lock;
};

// The environment values the path is chosen from; the caller reads them.
struct VocabularyPathSources {
  std::optional<std::string> vocabulary_path;  // QUORIN_VOCABULARY_PATH, used as it stands
  std::optional<std::string> data_dir;         // QUORIN_DATA_DIR, + "vocabulary.json"
  std::optional<std::string> xdg_data_home;    // + "varnex-quorin/vocabulary.json"
  std::optional<std::string> home;             // + ".local/share/varnex-quorin/vocabulary.json"
};
// The first source that is set decides; a result that is not absolute is no path at all, so the
// dictionary never lands in whatever folder the process happens to run in.
std::optional<std::filesystem::path> vocabulary_path(const VocabularyPathSources& sources);

ApiError vocabulary_storage_error();

// Either form of the file: a document, or a plain vocabulary converted to one.
std::optional<VocabularyDocument> parse_vocabulary_file(std::string_view bytes);

// The stored dictionary; the caller holds the store's lock. A missing file is the empty document;
// a damaged one (too long, unreadable as either form, or over the limits) is renamed to
// "<name>.damaged-<unix ms>", logged, and read as empty.
ApiResult<VocabularyDocument> load_vocabulary(const VocabularyStore& store);
// Replaces the file with the document's compact JSON, creating missing folders first; the caller
// holds the lock and has validated the document.
ApiResult<void> save_vocabulary(const VocabularyStore& store, const VocabularyDocument& document);

}  // namespace quorin::api
