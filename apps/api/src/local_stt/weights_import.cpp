// The import of a weights file the user chose: copied into the models folder while its SHA-256 is
// taken, shown and canceled as a download is, then judged against the catalog (or, for an entry
// without a published digest, by whether the engine loads it) and recorded.
#include <cerrno>
#include <cstring>

#include <quorin/platform/file_io.h>

#include "lib/crypto.h"
#include "lib/store.h"
#include "lib/uuid.h"
#include "local_stt/managed.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

ApiError refused(std::string_view message) {
  return ApiError::permanent(ErrorCode::invalid_request, std::string(message));
}

constexpr std::string_view kMismatch = "Imported file size or SHA-256 does not match this model.";
constexpr std::string_view kNotAFile =
    "The chosen item is a folder or a link, not a file. Nothing was imported; choose the weights file itself.";
constexpr std::string_view kChanged =
    "The chosen file changed while it was copied. Nothing was imported; import it again once nothing writes to it.";
constexpr std::string_view kNoSpace =
    "The models folder ran out of space while the file was copied. Nothing was kept; free some space and import "
    "again.";
constexpr std::string_view kCanceled = "Import canceled. Nothing was kept.";
// Entries without a published digest are the local text models, whose weights are GGUF files.
constexpr std::string_view kWrongSize =
    "The chosen file is not the size of this model's weights. Nothing was imported; choose this model's GGUF file.";
constexpr std::string_view kNotAModel =
    "The chosen file is not a GGUF model file. Nothing was imported; choose this model's GGUF file.";
constexpr std::string_view kNotLoadable =
    "The local text engine could not load the chosen file. Nothing was imported; choose an intact copy of this "
    "model's GGUF file.";
constexpr std::string_view kNoEngine =
    "The local text CPU runtime that checks the file is not installed. Nothing was imported; repair the "
    "installation.";

bool all_zero(std::span<const std::uint8_t> bytes) {
  return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

bool out_of_space() { return errno == ENOSPC || errno == EFBIG || errno == EDQUOT; }

bool write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    auto n = platform::write_some_at(fd, bytes.data(), bytes.size(), at);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Copies exactly `size` bytes of `from` (an open regular file) to `to`, taking their SHA-256 on the
// way; the refusal when the copy did not end so. Blocks of zeros are left as holes, so a file
// padded with zeros takes no space for them.
ApiResult<FileDigest> copy_hashing(int from, int to, std::uint64_t size, std::stop_token cancel,
                                   std::atomic<std::uint64_t>& progress) {
  auto write_failure = [] {
    return std::unexpected(out_of_space() ? ApiError::transient(ErrorCode::storage_failed, std::string(kNoSpace))
                                          : model_storage_error());
  };
  std::vector<std::uint8_t> block(1 << 20);
  Sha256 hash;
  std::uint64_t at = 0;
  for (;;) {
    if (cancel.stop_requested()) return std::unexpected(refused(kCanceled));
    auto n = platform::read_some(from, block.data(), block.size());
    if (n < 0) return std::unexpected(model_storage_error());
    if (n == 0) break;
    std::span<const std::uint8_t> piece(block.data(), static_cast<std::size_t>(n));
    if (at + piece.size() > size) return std::unexpected(refused(kChanged));
    hash.update(piece);
    if (!all_zero(piece) && !write_all_at(to, piece, at)) return write_failure();
    at += piece.size();
    progress.store(at);
  }
  auto after = platform::file_info(from);
  if (at != size || !after || after->size != size) return std::unexpected(refused(kChanged));
  if (!platform::set_file_size(to, size) || !platform::sync_file(to)) return write_failure();
  return FileDigest{size, hash.finish_hex()};
}

}  // namespace

ApiResult<void> ManagedRuntime::import_model_weights(std::string_view id, const fs::path& source) {
  const auto* model = find_catalog_model(id);
  if (!model) return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Unknown local model."));
  auto guard = TRY(acquire_model_change_guard());
  auto target = weights_path(*model);
  if (platform::path_info(target, false))
    return std::unexpected(refused("Model weights already exist. Verify or delete the managed copy first."));
  stop_worker();
  TRY(guard_model_change());
  TRY(ensure_store_dir(config_.models_dir));

  // The chosen file must be a file, not a folder or a link to one; it is opened so that what is
  // checked is what is copied.
  auto chosen = platform::path_info(source, false);
  if (!chosen) return std::unexpected(model_storage_error());
  if (chosen->kind != platform::FileKind::file) return std::unexpected(refused(kNotAFile));
  UniqueFd from(platform::open_file(
      source, platform::open_flags::read | platform::open_flags::no_follow | platform::open_flags::non_blocking));
  auto opened = from ? platform::file_info(from.get()) : std::nullopt;
  if (!opened) return std::unexpected(errno == ELOOP ? refused(kNotAFile) : model_storage_error());
  if (opened->kind != platform::FileKind::file) return std::unexpected(refused(kNotAFile));
  // Without a published digest (nor a way to judge the file) the digest rule stands, and refuses it.
  const bool by_digest = !model->sha256.empty() || !config_.unpublished_check;
  if (opened->size != model->bytes) return std::unexpected(refused(by_digest ? kMismatch : kWrongSize));

  auto stem = target.stem().string();
  auto import_file = config_.models_dir / (stem + "." + Uuid::generate_v4().str() + ".import");
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } cleanup{import_file};
  namespace open = platform::open_flags;
  UniqueFd to(platform::open_file(import_file, open::write | open::create | open::exclusive | open::no_follow));
  if (!to) return std::unexpected(model_storage_error());

  // While it copies, the import reads as a download of the model and is canceled as one.
  Transfer transfer;
  std::optional<InstallState> before;
  {
    std::lock_guard lock(m_);
    if (auto it = install_states_.find(id); it != install_states_.end()) before = it->second;
    transfers_.insert_or_assign(std::string(id), transfer);
    install_states_.insert_or_assign(std::string(id), install_state::Downloading{0, model->bytes});
  }
  change_.notify_one();
  struct Shown {
    ManagedRuntime& store;
    std::string id;
    std::optional<InstallState> before;
    bool done{false};
    ~Shown() {
      {
        std::lock_guard lock(store.m_);
        store.transfers_.erase(id);
      }
      if (!done) store.set_install_state(id, before);
    }
  } shown{*this, model->id, before};
  const auto cancel = transfer.cancel.get_token();

  auto digest = TRY(copy_hashing(from.get(), to.get(), model->bytes, cancel, *transfer.progress));
  to.reset();
  if (by_digest) {
    if (digest.sha256 != model->sha256) return std::unexpected(refused(kMismatch));
  } else {
    set_install_state(model->id, install_state::Verifying{model->bytes});
    switch (config_.unpublished_check(import_file, cancel)) {
      case UnpublishedWeights::accepted:
        break;
      case UnpublishedWeights::not_a_model:
        return std::unexpected(refused(kNotAModel));
      case UnpublishedWeights::not_loadable:
        return std::unexpected(refused(kNotLoadable));
      case UnpublishedWeights::no_engine:
        return std::unexpected(ApiError::transient(ErrorCode::provider_unavailable, std::string(kNoEngine)));
      case UnpublishedWeights::stopped:
        return std::unexpected(refused(kCanceled));
    }
  }
  // A hard link never replaces a file that appeared meanwhile.
  if (!platform::link_file(import_file, target)) return std::unexpected(model_storage_error());
  shown.done = true;
  // A published digest is checked once more on the file in place; the file's own digest is the
  // record of an entry without one.
  if (by_digest)
    verify_model_weights(*model, "import");
  else
    record_weights(*model, digest, "import");
  if (!installed_weights(id))
    return std::unexpected(refused("Import verification could not be persisted. Retry Verify."));
  return {};
}

}  // namespace quorin::api
