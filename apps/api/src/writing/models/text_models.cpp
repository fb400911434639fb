#include "writing/models/text_models.h"

#include <algorithm>
#include <mutex>

#include "lib/log.h"
#include "lib/product.h"
#include "lib/record.h"
#include "lib/store.h"

namespace quorin::api {

namespace {

constexpr std::string_view kReasoningNames[] = {"provider_default", "off", "minimal", "low", "medium", "high"};

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An OpenRouter endpoint tag: 1 to 64 bytes of letters, digits, '-', '.', '/', '_', without "..".
bool valid_host_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
  return true;
}

ApiError invalid(std::string message) { return ApiError::permanent(ErrorCode::invalid_request, std::move(message)); }

// An absent list is an empty one.
struct HostList {
  static std::vector<std::string> read(json::ObjectReader& r, std::string_view key) {
    std::vector<std::string> hosts;
    const auto* v = r.get(key);
    if (!v || !r.ok()) return hosts;
    if (!v->is_array() || !std::all_of(v->begin(), v->end(), [](const json::Value& h) { return h.is_string(); })) {
      r.fail("a host list must be an array of strings");
      return hosts;
    }
    for (const auto& item : *v) hosts.push_back(item.get<std::string>());
    return hosts;
  }
  static void write(json::Writer& w, std::string_view key, const std::vector<std::string>& hosts) {
    json::ListCodec<json::TextItem>::write(w, key, hosts);
  }
};

Result<Reasoning, std::string> read_reasoning(const json::Value& v) {
  if (v.is_string())
    for (std::size_t i = 0; i < std::size(kReasoningNames); ++i)
      if (kReasoningNames[i] == v.get_ref<const std::string&>()) return static_cast<Reasoning>(i);
  return std::unexpected("unknown reasoning " + v.dump());
}
std::string_view reasoning_name(Reasoning r) { return kReasoningNames[static_cast<std::size_t>(r)]; }

using ReasoningName = json::ValueCodec<Reasoning, read_reasoning, reasoning_name>;

using M = CustomModel;
constexpr auto kCustomModelForm = json::form<M>(
    "CustomModel", {}, json::field<&M::provider, ProviderName>("provider"), json::field<&M::model>("model"),
    json::field<&M::fast, ReasoningName>("fast"), json::field<&M::balanced, ReasoningName>("balanced"),
    json::field<&M::only_hosts, HostList>("only_hosts"), json::field<&M::ignore_hosts, HostList>("ignore_hosts"));

}  // namespace

void TextModelOption::write(json::Writer& w) const {
  w.begin_object().key("selection");
  selection.write(w);
  w.member("configured", configured).member("execution_location", execution_location_name(execution_location));
  if (custom)
    w.key("custom")
        .begin_object()
        .member("fast", reasoning_name(custom->first))
        .member("balanced", reasoning_name(custom->second))
        .end_object();
  w.end_object();
}

bool is_builtin_cloud_text_model(const ModelSelection& selection) {
  for (const auto& row : kBuiltinCloudTextModels)
    if (row.provider == selection.provider && row.model == selection.model) return true;
  return false;
}

void CustomModel::write(json::Writer& w) const { kCustomModelForm.write(w, *this); }

Result<CustomModel, std::string> CustomModel::from_json(const json::Value& v) { return kCustomModelForm.read(v); }

void HostEntry::write(json::Writer& w) const {
  w.begin_object().member("tag", tag).member("name", name).key("uptime");
  if (uptime)
    w.value(*uptime);
  else
    w.null();
  w.key("quantization");
  if (quantization)
    w.value(*quantization);
  else
    w.null();
  w.end_object();
}

std::optional<HostEntry> read_host_entry(const json::Value& endpoint) {
  if (!endpoint.is_object() || !endpoint.contains("tag") || !endpoint["tag"].is_string()) return std::nullopt;
  HostEntry entry;
  entry.tag = endpoint["tag"].get<std::string>();
  if (!valid_host_name(entry.tag)) return std::nullopt;
  const auto name = endpoint.find("provider_name");
  entry.name = name != endpoint.end() && name->is_string() ? name->get<std::string>() : entry.tag;
  const auto uptime = endpoint.find("uptime_last_30m");
  if (uptime != endpoint.end() && uptime->is_number()) entry.uptime = uptime->get<double>();
  const auto quantization = endpoint.find("quantization");
  if (quantization != endpoint.end() && quantization->is_string() && quantization->get<std::string>() != "unknown")
    entry.quantization = quantization->get<std::string>();
  return entry;
}

bool valid_model_id_chars(ProviderId provider, std::string_view model) {
  if (model.empty() || model.size() > 128 || model.find("..") != std::string_view::npos) return false;
  const bool openrouter = provider == ProviderId::openrouter;
  if (!ascii_alnum(model.front()) && !(openrouter && model.front() == '~')) return false;
  for (char c : model) {
    bool allowed = ascii_alnum(c) || c == '.' || c == '_' || c == ':' || c == '-';
    if (openrouter) allowed = allowed || c == '~' || c == '/';
    if (!allowed) return false;
  }
  if (!openrouter) return true;
  if (model.find('/') == std::string_view::npos) return false;
  // Pieces between the slashes are path segments of the provider's address: none may be empty
  // or a lone ".", which an address would drop and so name another model.
  for (std::size_t start = 0;;) {
    auto slash = model.find('/', start);
    auto piece = model.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == ".") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

ApiResult<void> validate_custom_models(const std::vector<CustomModel>& models) {
  if (models.size() > 50) return std::unexpected(invalid("At most 50 custom text models are supported."));
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& m = models[i];
    if (m.provider == ProviderId::local)
      return std::unexpected(invalid("Local text models are downloaded in Text processing, not added by ID."));
    if (!valid_model_id_chars(m.provider, m.model))
      return std::unexpected(invalid(
          m.provider == ProviderId::openrouter
              ? "Enter the OpenRouter model ID as publisher/model, for example mistralai/mistral-medium-3-5."
              : "Enter the model ID exactly as the provider's API names it, using letters, digits, '.', '_', ':' "
                "and '-'."));
    if (is_builtin_cloud_text_model({m.provider, m.model}))
      return std::unexpected(invalid(with_product_name<"That model is already in {product}'s list.">));
    for (std::size_t j = 0; j < i; ++j)
      if (models[j].provider == m.provider && models[j].model == m.model)
        return std::unexpected(invalid("That custom model is already added."));
    if (!m.only_hosts.empty() && !m.ignore_hosts.empty())
      return std::unexpected(invalid("Choose the hosts to use or the hosts to avoid, not both."));
    if ((!m.only_hosts.empty() || !m.ignore_hosts.empty()) && m.provider != ProviderId::openrouter)
      return std::unexpected(invalid("Only OpenRouter models are served by several hosts."));
    bool hosts_ok = m.only_hosts.size() + m.ignore_hosts.size() <= 20;
    for (const auto* list : {&m.only_hosts, &m.ignore_hosts})
      for (const auto& host : *list) hosts_ok = hosts_ok && valid_host_name(host);
    if (!hosts_ok)
      return std::unexpected(invalid("Choose at most 20 hosts, named as OpenRouter's endpoint list spells them."));
  }
  return {};
}

std::optional<CustomModel> CustomModelState::find(const ModelSelection& selection) const {
  if (selection.provider == ProviderId::local) return std::nullopt;
  std::shared_lock lock(m_);
  for (const auto& m : models_)
    if (m.provider == selection.provider && m.model == selection.model) return m;
  return std::nullopt;
}

std::vector<CustomModel> CustomModelState::snapshot() const {
  std::shared_lock lock(m_);
  return models_;
}

void CustomModelState::replace(std::vector<CustomModel> models) {
  std::unique_lock lock(m_);
  models_ = std::move(models);
}

std::optional<CustomModelState::CachedHosts> CustomModelState::cached_hosts(const std::string& model) const {
  std::lock_guard lock(hosts_m_);
  auto it = host_cache_.find(model);
  if (it == host_cache_.end()) return std::nullopt;
  return it->second;
}

void CustomModelState::cache_hosts(const std::string& model, CachedHosts entry) {
  std::lock_guard lock(hosts_m_);
  host_cache_.insert_or_assign(model, std::move(entry));
}

std::shared_ptr<CustomModelState> load_custom_models(std::optional<std::filesystem::path> file_path,
                                                     const Clock& clock) {
  if (!file_path) return std::make_shared<CustomModelState>(std::nullopt);
  auto text = read_file(*file_path);
  if (!text) return std::make_shared<CustomModelState>(std::move(file_path));
  auto read = [&]() -> Result<std::vector<CustomModel>, std::string> {
    auto value = TRY(json::parse_strict(*text));
    json::ObjectReader r(value, "Envelope", {"api_version", "data"});
    const auto& version = r.any("api_version");
    const auto& data = r.any("data");
    if (r.ok() && (!version.is_string() || version.get<std::string>() != "1")) r.fail("unknown version");
    if (r.ok() && !data.is_array()) r.fail("field `data` must be an array");
    TRY(r.finish());
    std::vector<CustomModel> models;
    for (const auto& item : data) models.push_back(TRY(CustomModel::from_json(item)));
    if (auto valid = validate_custom_models(models); !valid) return std::unexpected(valid.error().message);
    return models;
  };
  auto models = read();
  if (models) return std::make_shared<CustomModelState>(std::move(file_path), std::move(*models));
  // Kept beside, never overwritten by the next save; the list starts empty.
  // When it cannot be moved, no save may replace it either.
  if (set_aside_damaged(*file_path, clock.now_ms())) {
    log::warn("The custom text model list could not be read and was set aside.");
    return std::make_shared<CustomModelState>(std::move(file_path));
  }
  log::warn("The custom text model list could not be read or set aside; it is left as it is.");
  return std::make_shared<CustomModelState>(std::nullopt);
}

ApiResult<void> check_text_model(const CustomModelState& custom, const ModelSelection& selection) {
  bool supported = false;
  if (selection.provider == ProviderId::local) {
    for (auto id : kLocalTextModelIds) supported = supported || id == selection.model;
  } else {
    supported = is_builtin_cloud_text_model(selection) || custom.find(selection).has_value();
  }
  if (supported) return {};
  return std::unexpected(
      ApiError::permanent(ErrorCode::unsupported_capability, "Choose a supported text-processing model."));
}

}  // namespace quorin::api
