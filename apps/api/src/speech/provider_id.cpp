#include "speech/provider_id.h"

namespace quorin::api {

namespace {
constexpr std::string_view kLocationNames[] = {"cloud", "self_hosted_server"};
}  // namespace

std::string_view provider_id_name(ProviderId id) { return kProviderIdNames[static_cast<int>(id)]; }
std::string_view provider_display_name(ProviderId id) { return kProviderDisplayNames[static_cast<int>(id)]; }
std::string_view execution_location_name(ExecutionLocation l) { return kLocationNames[static_cast<int>(l)]; }

Result<ProviderId, std::string> read_provider_id(const json::Value& v) {
  return read_enum<ProviderId>(v, kProviderIdNames, "provider");
}

Result<ExecutionLocation, std::string> read_execution_location(const json::Value& v) {
  return read_enum<ExecutionLocation>(v, kLocationNames, "execution location");
}

void ModelSelection::write(json::Writer& w) const {
  w.begin_object().member("provider", provider_id_name(provider)).member("model", model).end_object();
}

Result<ModelSelection, std::string> ModelSelection::from_json(const json::Value& v, Form form) {
  const bool document = form == Form::modes_document;
  json::ObjectReader r(v, "ModelSelection", {"provider", "model"}, document, document ? 2 : 0);
  ModelSelection s;
  const auto& p = r.any("provider");
  if (r.ok()) {
    if (document && !p.is_string())
      r.fail("field `provider` must be a provider name");
    else if (auto id = read_provider_id(p))
      s.provider = *id;
    else
      r.fail(id.error());
  }
  s.model = r.string("model");
  TRY(r.finish());
  return s;
}

}  // namespace quorin::api
