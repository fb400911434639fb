#include "vocabulary/routes.h"

#include <mutex>

#include "lib/media_type.h"

namespace quorin::api {

namespace {

ApiError unreadable_envelope_error() {
  return ApiError::permanent(ErrorCode::invalid_request,
                             "Expected a v1 vocabulary JSON envelope within the 256 KiB request limit.");
}

// This route picks its own statuses and never sends retry-after.
Response error_reply(unsigned status, const ApiError& error) {
  return json_response(error_envelope_json(error), status);
}

Response document_reply(const VocabularyDocument& document) {
  auto r = envelope_response(to_json_text(document));
  r.set_header(http::field::etag, vocabulary_etag(document));
  return r;
}

enum class BodyFailure { too_large, unreadable };

Result<VocabularyDocument, BodyFailure> read_put_body(Request& req) {
  if (!is_json_media_type(req.header(http::field::content_type))) return std::unexpected(BodyFailure::unreadable);
  auto body = read_body(req, kMaxVocabularyBytes);
  if (!body)
    return std::unexpected(body.error().kind == BodyError::Kind::too_large ? BodyFailure::too_large
                                                                           : BodyFailure::unreadable);
  auto value = json::parse_strict(*body);
  if (!value) return std::unexpected(BodyFailure::unreadable);
  json::ObjectReader envelope(*value, "Envelope", {"api_version", "data"});
  const auto& version = envelope.any("api_version");
  const auto& data = envelope.any("data");
  if (!envelope.finish() || !version.is_string() || version.get_ref<const std::string&>() != "1")
    return std::unexpected(BodyFailure::unreadable);
  auto document = VocabularyDocument::from_json(data);
  if (!document) return std::unexpected(BodyFailure::unreadable);
  return std::move(*document);
}

bool valid_if_match(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

class VocabularyHandlers {
 public:
  explicit VocabularyHandlers(std::shared_ptr<const VocabularyStore> store) : store_(std::move(store)) {}

  Response get(Request&) const {
    std::unique_lock guard(store_->lock);
    auto loaded = load_vocabulary(*store_);
    if (!loaded) return error_reply(500, loaded.error());
    auto reply = *loaded;
    // Entries without identity (an older file, or a synchronised one) get theirs now, unless
    // the identities would push the document past its limits.
    if (assign_missing_entry_ids(reply)) {
      if (validate_vocabulary_document(reply)) {
        if (auto saved = save_vocabulary(*store_, reply); !saved) return error_reply(500, saved.error());
      } else {
        reply = std::move(*loaded);
      }
    }
    guard.unlock();
    return document_reply(reply);
  }

  Response put(Request& req) const {
    auto received = read_put_body(req);
    std::optional<std::string> if_match;
    if (auto it = req.headers.find(http::field::if_match); it != req.headers.end()) {
      if (!valid_if_match(it->value()))
        return error_reply(400, ApiError::permanent(ErrorCode::invalid_request, "Invalid If-Match header."));
      if_match = std::string(it->value());
    }
    if (!received)
      return error_reply(received.error() == BodyFailure::too_large ? 413 : 400, unreadable_envelope_error());
    if (auto valid = validate_vocabulary_document(*received); !valid) return error_reply(422, valid.error());

    std::unique_lock guard(store_->lock);
    // Loading also sets a damaged file aside, so an unconditional replacement never overwrites
    // one; only a conditional replacement depends on what was read.
    auto stored = load_vocabulary(*store_);
    if (if_match) {
      if (!stored) return error_reply(500, stored.error());
      if (vocabulary_etag(*stored) != *if_match)
        return error_reply(412, ApiError::permanent(ErrorCode::idempotency_conflict,
                                                    "The dictionary changed since it was loaded; nothing was saved."));
    }
    auto document = std::move(*received);
    assign_missing_entry_ids(document);
    if (auto valid = validate_vocabulary_document(document); !valid) return error_reply(500, valid.error());
    if (auto saved = save_vocabulary(*store_, document); !saved) return error_reply(500, saved.error());
    auto reply = document_reply(document);
    guard.unlock();
    return reply;
  }

 private:
  std::shared_ptr<const VocabularyStore> store_;
};

}  // namespace

Router vocabulary_routes(std::shared_ptr<const VocabularyStore> store) {
  auto handlers = std::make_shared<VocabularyHandlers>(std::move(store));
  Router router;
  router.get("/api/v1/vocabulary", [handlers](Request& req) { return handlers->get(req); });
  router.put("/api/v1/vocabulary", [handlers](Request& req) { return handlers->put(req); });
  return router;
}

}  // namespace quorin::api
