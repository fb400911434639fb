// Model weights reaching the models folder: downloads (resumed where possible), verification on
// request or after a download, cancellation, and the import of a file the user chose.
#include <charconv>

#include <quorin/platform/file_io.h>

#include "lib/store.h"
#include "lib/uuid.h"
#include "local_stt/download_client.h"
#include "local_stt/managed.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

bool is_transferring(const InstallState& s) {
  return std::holds_alternative<install_state::Downloading>(s) || std::holds_alternative<install_state::Verifying>(s);
}

bool exists_no_follow(const fs::path& p) { return platform::path_info(p, false).has_value(); }

// Content-Range of a resumed reply: "bytes <from>-<total-1>/<total or *>".
bool content_range_matches(std::string_view value, std::uint64_t from, std::uint64_t total) {
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) return false;
  value.remove_prefix(unit.size());
  auto number = [&](std::uint64_t& out) {
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    if (ec != std::errc()) return false;
    value.remove_prefix(static_cast<std::size_t>(p - value.data()));
    return true;
  };
  std::uint64_t first = 0, last = 0, size = 0;
  if (!number(first) || !value.starts_with('-')) return false;
  value.remove_prefix(1);
  if (!number(last) || !value.starts_with('/')) return false;
  value.remove_prefix(1);
  bool size_ok = value == "*" || (number(size) && value.empty() && size == total);
  return size_ok && first == from && last + 1 == total;
}

bool allowed_source(const std::string& url) {
  auto parts = parse_absolute_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" &&
         (parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "[::1]" || parts->host == "::1");
}

void remove_partial(const fs::path& partial) {
  std::error_code ec;
  fs::remove(partial, ec);
}

// One GET of the weights into the partial file, continuing it from `resume` bytes when that is
// more than zero.
struct PartialWrite {
  const fs::path& partial;
  std::uint64_t resume, total;
  bool may_restart;
  std::atomic<std::uint64_t>& progress;
  UniqueFd fd{};
  std::uint64_t written = 0;
  std::optional<std::string> code{};
  bool body_too_long = false, already_complete = false, restart = false;

  bool head(const DownloadHead& reply) {
    namespace open = platform::open_flags;
    unsigned flags = open::write | open::create | open::no_follow;
    if (reply.status == 200) {
      written = 0;
      progress.store(0);
      flags |= open::truncate;
    } else if (reply.status == 206 && resume > 0) {
      if (!reply.content_range || !content_range_matches(*reply.content_range, resume, total)) {
        restart = may_restart;
        code = "source_rejected";
        return false;
      }
      written = resume;
      flags |= open::append;
    } else if (reply.status == 416 && resume == total) {
      already_complete = true;
      return false;
    } else {
      code = "source_rejected";
      return false;
    }
    // Refused before the file is opened, so a wrong length leaves no empty partial file behind.
    if (reply.content_length && written + *reply.content_length != total) {
      code = "size_mismatch";
      return false;
    }
    fd = UniqueFd(platform::open_file(partial, flags));
    if (!fd) {
      code = "storage_failed";
      return false;
    }
    return true;
  }

  bool piece(std::string_view bytes) {
    written += bytes.size();
    if (written > total) {
      body_too_long = true;
      code = "size_mismatch";
      return false;
    }
    if (!write_all(fd.get(), bytes)) {
      code = "storage_failed";
      return false;
    }
    progress.store(written);
    return true;
  }

  // The failure code of a transfer that ended so; none when the partial file holds the weights.
  std::optional<std::string> outcome(DownloadEnd end) {
    switch (end) {
      case DownloadEnd::canceled:
        code = code.value_or("download_canceled");
        break;
      case DownloadEnd::unreachable:
        return "source_unreachable";
      case DownloadEnd::interrupted:
        code = code.value_or("download_interrupted");
        break;
      case DownloadEnd::stalled:
        code = code.value_or("download_stalled");
        break;
      case DownloadEnd::stopped_by_sink:
      case DownloadEnd::complete:
        break;
    }
    bool synced = !fd || platform::sync_file(fd.get());
    fd.reset();
    if (body_too_long) {
      remove_partial(partial);
      progress.store(0);
      return "size_mismatch";
    }
    if (code) return code;
    if (!synced) return "storage_failed";
    if (written != total) return "download_incomplete";
    return std::nullopt;
  }
};

// Completes the partial file from the model's source; the failure code, none once it holds all bytes.
std::optional<std::string> fetch_weights(const ManagedModel& model, const fs::path& partial, std::uint64_t resume,
                                         std::stop_token cancel, std::atomic<std::uint64_t>& progress,
                                         std::chrono::milliseconds stall) {
  const std::uint64_t total = model.bytes;
  if (resume > total) {
    remove_partial(partial);
    return "partial_file_invalid";
  }
  if (!allowed_source(model.source_url)) return "source_invalid";
  // A resumed reply whose Content-Range does not continue our file starts over from zero, once.
  for (int attempt = 0;; ++attempt) {
    PartialWrite write{partial, resume, total, attempt == 0, progress};
    DownloadSink sink{[&](const DownloadHead& head) { return write.head(head); },
                      [&](std::string_view piece) { return write.piece(piece); }};
    auto result =
        download_get(model.source_url, resume > 0 ? std::optional(resume) : std::nullopt, sink, cancel, stall);
    if (write.already_complete) return std::nullopt;
    if (!write.restart) return write.outcome(result.end);
    remove_partial(partial);
    resume = 0;
    progress.store(0);
  }
}

}  // namespace

std::optional<std::uint64_t> regular_file_size(const fs::path& p) {
  auto st = platform::path_info(p, false);
  if (!st || st->kind != platform::FileKind::file) return std::nullopt;
  return st->size;
}

ApiResult<void> ManagedRuntime::start_download(std::string_view id) {
  const auto* model = find_catalog_model(id);
  if (!model) return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Unknown local model."));
  if (installed_weights(id)) return {};
  if (exists_no_follow(weights_path(*model))) return start_verification(id);
  auto share = model_change_.try_shared();
  if (!share) return std::unexpected(model_change_busy_error());
  Transfer transfer;
  {
    std::lock_guard lock(m_);
    if (auto it = install_states_.find(id); it != install_states_.end() && is_transferring(it->second)) return {};
    transfer.progress->store(partial_download_size(*model).value_or(0));
    transfers_.insert_or_assign(std::string(id), transfer);
    install_states_.insert_or_assign(std::string(id),
                                     install_state::Downloading{transfer.progress->load(), model->bytes});
  }
  change_.notify_one();
  auto held = std::make_shared<ModelChangeLock::Guard>(std::move(*share));
  spawn_task([this, model, held, token = transfer.cancel.get_token(), progress = transfer.progress](std::stop_token) {
    download_weights(*model, std::move(*held), token, progress);
  });
  return {};
}

void ManagedRuntime::download_weights(const ManagedModel& model, [[maybe_unused]] ModelChangeLock::Guard share,
                                      std::stop_token cancel, std::shared_ptr<std::atomic<std::uint64_t>> progress) {
  const auto partial = partial_path(model);
  auto outcome = fetch_weights(model, partial, partial_download_size(model).value_or(0), cancel, *progress,
                               config_.download_stall);
  if (!outcome) {
    std::error_code ec;
    fs::rename(partial, weights_path(model), ec);
    if (ec) outcome = "storage_failed";
  }
  {
    std::lock_guard lock(m_);
    transfers_.erase(model.id);
  }
  if (outcome) {
    set_install_state(model.id, install_state::Failed{*outcome, partial_download_size(model)});
    return;
  }
  set_install_state(model.id, install_state::Verifying{model.bytes});
  verify_model_weights(model, "download");
}

ApiResult<void> ManagedRuntime::start_verification(std::string_view id) {
  const auto* model = find_catalog_model(id);
  if (!model) return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Unknown local model."));
  {
    std::lock_guard lock(m_);
    if (auto it = install_states_.find(id); it != install_states_.end() && is_transferring(it->second)) return {};
  }
  auto guard = model_change_.try_exclusive();
  if (!guard) return std::unexpected(model_change_busy_error());
  auto size = regular_file_size(weights_path(*model));
  if (!size) {
    set_install_state(model->id, install_state::Failed{"weights_file_missing", partial_download_size(*model)});
    return {};
  }
  set_install_state(model->id, install_state::Verifying{*size});
  auto held = std::make_shared<ModelChangeLock::Guard>(std::move(*guard));
  spawn_task([this, model, held](std::stop_token) {
    stop_worker();
    if (!guard_model_change())
      set_install_state(model->id, install_state::Failed{"worker_stop_timeout", std::nullopt});
    else
      verify_model_weights(*model, "import");
    held->release();
  });
  return {};
}

ApiResult<void> ManagedRuntime::cancel_transfer(std::string_view id) {
  if (!find_catalog_model(id))
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Unknown local model."));
  std::lock_guard lock(m_);
  if (auto it = transfers_.find(id); it != transfers_.end()) it->second.cancel.request_stop();
  return {};
}

ApiResult<void> ManagedRuntime::delete_model(std::string_view id) {
  const auto* model = find_catalog_model(id);
  if (!model) return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Unknown local model."));
  auto guard = TRY(acquire_model_change_guard());
  stop_worker();
  TRY(guard_model_change());
  std::lock_guard registry_lock(registry_lock_);
  Registry updated;
  {
    std::lock_guard lock(m_);
    updated = registry_;
  }
  updated.version = 1;
  updated.models.erase(model->id);
  // The registry forgets the model first, so a file that cannot be removed is never listed.
  TRY(write_registry(updated));
  {
    std::lock_guard lock(m_);
    registry_ = std::move(updated);
  }
  for (const auto& path : {weights_path(*model), partial_path(*model)}) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return std::unexpected(model_storage_error());
  }
  set_install_state(model->id, std::nullopt);
  return {};
}

ApiResult<void> ManagedRuntime::write_registry(const Registry& registry) {
  TRY(ensure_store_dir(config_.state_dir));
  return write_store_text(config_.state_dir / "models.json", registry_json(registry));
}

std::optional<std::string> ManagedRuntime::digest_failure(const ManagedModel& model, const FileDigest& digest) const {
  if (!model.sha256.empty() || !config_.unpublished_check)
    return digest.sha256 == model.sha256 ? std::nullopt : std::optional<std::string>("checksum_mismatch");
  // Without a published digest, the one recorded when the file was imported; a file never
  // recorded is judged as an import would judge it.
  std::optional<std::string> recorded;
  {
    std::lock_guard lock(m_);
    if (auto it = registry_.models.find(model.id); it != registry_.models.end()) recorded = it->second.sha256;
  }
  if (recorded) return *recorded == digest.sha256 ? std::nullopt : std::optional<std::string>("copy_changed");
  switch (config_.unpublished_check(weights_path(model), shutdown_.get_token())) {
    case UnpublishedWeights::accepted:
      return std::nullopt;
    case UnpublishedWeights::not_a_model:
      return "not_a_model";
    case UnpublishedWeights::not_loadable:
      return "model_unloadable";
    case UnpublishedWeights::no_engine:
      return "engine_missing";
    case UnpublishedWeights::stopped:
      break;
  }
  return "check_stopped";
}

void ManagedRuntime::verify_model_weights(const ManagedModel& model, const std::string& origin) {
  auto path = weights_path(model);
  // A link in place of the weights is refused like an unreadable file.
  auto digest =
      regular_file_size(path) ? sha256_file(path) : std::unexpected(std::make_error_code(std::errc::io_error));
  std::optional<std::string> failure;
  if (!digest)
    failure = "weights_unreadable";
  else if (digest->bytes != model.bytes)
    failure = "size_mismatch";
  else
    failure = digest_failure(model, *digest);
  if (!failure) return record_weights(model, *digest, origin);

  std::lock_guard registry_lock(registry_lock_);
  // A file that could not be judged is kept for a later Verify.
  if (*failure != "engine_missing" && *failure != "check_stopped") {
    std::error_code ec;
    fs::remove(path, ec);
    std::lock_guard lock(m_);
    registry_.models.erase(model.id);
  }
  set_install_state(model.id, install_state::Failed{*failure, std::nullopt});
}

void ManagedRuntime::record_weights(const ManagedModel& model, const FileDigest& digest, const std::string& origin) {
  std::lock_guard registry_lock(registry_lock_);
  Registry updated;
  {
    std::lock_guard lock(m_);
    updated = registry_;
  }
  updated.version = 1;
  updated.models.insert_or_assign(
      model.id, InstalledWeights{model.file_name, digest.bytes, digest.sha256, clock_.now_ms(), origin});
  if (!write_registry(updated)) {
    set_install_state(model.id, install_state::Failed{"registry_unwritable", std::nullopt});
    return;
  }
  {
    std::lock_guard lock(m_);
    registry_ = std::move(updated);
    install_states_.erase(model.id);
  }
  change_.notify_one();
}

}  // namespace quorin::api
