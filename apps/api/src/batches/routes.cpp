#include "batches/routes.h"

#include "batches/planning.h"
#include "batches/runner.h"
#include "lib/media_type.h"
#include "lib/store.h"
#include "writing/modes/records/document.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kMaxBatchBody = 4 * 1024 * 1024;

Response plain(unsigned status, std::string text) {
  Response r(status, std::move(text));
  r.set_header(http::field::content_type, "text/plain; charset=utf-8");
  return r;
}

// A reason of the record readers ("the batch plan is missing \"id\"") as the sentence answered.
std::string sentence(std::string reason) {
  if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
  return reason + ".";
}

// The enveloped JSON body of a record, refused in plain text as JSON extraction refuses: 415
// without a JSON content type, 400 for text that is not one JSON value, 422 for the wrong shape,
// saying what is wrong with it.
template <class T, class Read>
Result<T, Response> enveloped_body(Request& req, Read read) {
  if (!is_json_media_type(req.header(http::field::content_type)))
    return std::unexpected(plain(415, "Expected request with `Content-Type: application/json`"));
  auto body = read_body(req, kMaxBatchBody);
  if (!body)
    return std::unexpected(body.error().kind == BodyError::Kind::too_large
                               ? plain(413, "Request body is too large.")
                               : plain(400, "Failed to read the request body."));
  auto value = json::parse_strict(*body);
  if (!value) return std::unexpected(plain(400, "Failed to parse the request body as JSON: " + value.error()));
  auto data = read_envelope(*value);
  if (!data) return std::unexpected(plain(422, sentence(data.error())));
  auto record = read(*data);
  if (!record) return std::unexpected(plain(422, sentence(record.error())));
  return std::move(*record);
}
template <class T>
Result<T, Response> enveloped_body(Request& req) {
  return enveloped_body<T>(req, [](const json::Value& v) { return T::from_json(v); });
}

Result<Uuid, Response> path_id(Request& req) {
  auto id = Uuid::parse(req.param("id"));
  if (!id) return std::unexpected(plain(400, "Invalid URL: the batch id is not a UUID."));
  return *id;
}

Response batch_reply(const Batch& batch) { return envelope_response(batch.serialize()); }

ApiResult<Response> list(const BatchContext& context) {
  json::Writer w;
  w.begin_array();
  for (const auto& batch :
       TRY(load_batch_records(context.store->dir, context.store->read_profile, *context.store->clock)))
    batch.write(w);
  w.end_array();
  return envelope_response(w.str());
}

ApiResult<Response> remove(const BatchContext& context, const Uuid& id) {
  auto& store = *context.store;
  std::lock_guard held(store.lock);
  if (store.active() == id)
    return std::unexpected(ApiError::transient(ErrorCode::rate_limited, "Cancel and wait before deleting this batch."));
  TRY(read_batch_record(store, id));
  std::error_code ec;
  if (!std::filesystem::remove(batch_record_path(store.dir, id), ec))
    return std::unexpected(storage_io_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  return envelope_response(R"({"deleted":true})");
}

}  // namespace

Router batches_router(BatchContextSource source) {
  Router router;
  router.get("/api/v1/batches", [source](Request&) -> ApiResult<Response> { return list(TRY(source())); });
  router.post("/api/v1/batches", [source](Request& req) -> ApiResult<Response> {
    auto plan = enveloped_body<PlanRequest>(
        req, [](const json::Value& v) { return read_plan_request(v, modes::read_profile_text); });
    if (!plan) return std::move(plan.error());
    return batch_reply(TRY(create_batch_plan(TRY(source()), *plan)));
  });
  router.del("/api/v1/batches/{id}", [source](Request& req) -> ApiResult<Response> {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    return remove(TRY(source()), *id);
  });
  router.post("/api/v1/batches/{id}/start", [source](Request& req) -> ApiResult<Response> {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    auto start = enveloped_body<BatchStart>(req);
    if (!start) return std::move(start.error());
    return batch_reply(TRY(start_batch(TRY(source()), *id, *start)));
  });
  router.post("/api/v1/batches/{id}/cancel", [source](Request& req) -> ApiResult<Response> {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    return batch_reply(TRY(cancel_batch(TRY(source()), *id)));
  });
  return router;
}

}  // namespace quorin::api
