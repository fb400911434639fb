#include "writing/engine/custom_model_routes.h"

#include "lib/product.h"
#include "lib/store.h"
#include "writing/engine/text_engine.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kMaxListBody = 2 * 1024 * 1024;
// The endpoint list is small; a reply beyond this is not one.
constexpr std::uint64_t kMaxHostReply = 4 * 1024 * 1024;
constexpr std::size_t kMaxHosts = 64;
constexpr auto kHostCacheAge = std::chrono::seconds(600);

ApiError invalid_body(std::string_view message) {
  return ApiError::permanent(ErrorCode::invalid_request, std::string(message));
}

ApiError host_list_error() {
  return ApiError::transient(ErrorCode::provider_unavailable,
                             "OpenRouter's host list could not be read. The model still works with automatic routing.");
}

std::string list_json(const std::vector<CustomModel>& models) {
  json::Writer w;
  w.begin_array();
  for (const auto& m : models) m.write(w);
  w.end_array();
  return w.take();
}

ApiResult<std::vector<CustomModel>> read_save_body(Request& req) {
  auto data = read_json_envelope(req, kMaxListBody);
  std::vector<CustomModel> models;
  bool ok = data && data->is_array();
  if (ok)
    for (const auto& item : *data) {
      auto model = CustomModel::from_json(item);
      if (!model) {
        ok = false;
        break;
      }
      models.push_back(std::move(*model));
    }
  if (!ok) return std::unexpected(invalid_body("Expected a version-one list of custom text models."));
  return models;
}

ApiResult<std::string> read_host_query(Request& req) {
  auto data = read_json_envelope(req, kMaxListBody);
  std::optional<std::string> model;
  if (data) {
    json::ObjectReader r(*data, "HostQuery", {"model"});
    auto text = r.string("model");
    if (r.finish()) model = std::move(text);
  }
  if (!model) return std::unexpected(invalid_body("Name the model whose hosts to list."));
  return std::move(*model);
}

std::string hosts_json(const std::vector<HostEntry>& hosts) {
  json::Writer w;
  w.begin_array();
  for (const auto& h : hosts) h.write(w);
  w.end_array();
  return w.take();
}

// The model id as path segments: each piece percent-encoded, its '/' kept as separators (the id
// holds no dot segment).
std::string model_path(std::string_view model) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto slash = model.find('/', start);
    out += model_path_segment(model.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

ApiResult<std::vector<HostEntry>> fetch_hosts(const CustomModelRoutesSetup& setup, const std::string& model) {
  auto client = HttpClient::create({.connect_timeout = setup.host_timeout, .request_timeout = setup.host_timeout});
  const auto base = setup.openrouter_base();
  if (!client || base.empty()) return std::unexpected(host_list_error());
  HttpRequest request;
  request.url = base + "/models/" + model_path(model) + "/endpoints";
  auto reply = (*client)->send(request, [](unsigned) { return kMaxHostReply; }, {});
  if (!reply || reply->status < 200 || reply->status > 299 || reply->body_over_limit || reply->body_failure)
    return std::unexpected(host_list_error());
  auto doc = json::parse_strict(reply->body);
  if (!doc || !doc->is_object() || !doc->contains("data") || !(*doc)["data"].is_object())
    return std::unexpected(host_list_error());
  const auto& data = (*doc)["data"];
  if (!data.contains("endpoints") || !data["endpoints"].is_array()) return std::unexpected(host_list_error());
  std::vector<HostEntry> hosts;
  for (const auto& endpoint : data["endpoints"]) {
    if (hosts.size() == kMaxHosts) break;
    if (auto entry = read_host_entry(endpoint)) hosts.push_back(std::move(*entry));
  }
  return hosts;
}

}  // namespace

Router custom_model_routes(CustomModelRoutesSetup setup) {
  auto shared = std::make_shared<const CustomModelRoutesSetup>(std::move(setup));
  Router router;
  router.get("/api/v1/modes/custom-models", [shared](Request&) -> ApiResult<Response> {
    return envelope_response(list_json(shared->state()->snapshot()));
  });
  router.put("/api/v1/modes/custom-models", [shared](Request& req) -> ApiResult<Response> {
    auto models = TRY(read_save_body(req));
    TRY(validate_custom_models(models));
    auto state = shared->state();
    if (!state->file_path())
      return std::unexpected(
          invalid_body(with_product_name<"Custom text models need a writable {product} data directory.">));
    std::lock_guard saving(state->save_lock());
    TRY(ensure_store_dir(state->file_path()->parent_path()));
    TRY(write_store_text(*state->file_path(), R"({"api_version":"1","data":)" + list_json(models) + "}"));
    state->replace(models);
    return envelope_response(list_json(models));
  });
  router.post("/api/v1/modes/custom-models/hosts", [shared](Request& req) -> ApiResult<Response> {
    auto model = TRY(read_host_query(req));
    if (!valid_model_id_chars(ProviderId::openrouter, model))
      return std::unexpected(invalid_body("Hosts are listed for OpenRouter model IDs."));
    auto state = shared->state();
    if (auto cached = state->cached_hosts(model);
        cached && shared->clock->monotonic() - cached->fetched < kHostCacheAge)
      return envelope_response(hosts_json(cached->hosts));
    auto hosts = TRY(fetch_hosts(*shared, model));
    state->cache_hosts(model, {shared->clock->monotonic(), hosts});
    return envelope_response(hosts_json(hosts));
  });
  return router;
}

}  // namespace quorin::api
