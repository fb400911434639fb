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

namespace {

// The writing modes document names a provider by its text alone.
Result<ProviderId, std::string> read_provider_text(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(std::string("field `provider` must be a provider name"));
  return read_provider_id(v);
}

using S = ModelSelection;
constexpr auto kWireForm = json::form<S>("ModelSelection", {}, json::field<&S::provider, ProviderName>("provider"),
                                         json::field<&S::model>("model"));
constexpr auto kDocumentForm = json::form<S>(
    "ModelSelection", {.allow_array = true, .min_positional = 2},
    json::field<&S::provider, json::ValueCodec<ProviderId, read_provider_text, provider_id_name>>("provider"),
    json::field<&S::model>("model"));

}  // namespace

void ModelSelection::write(json::Writer& w) const { kWireForm.write(w, *this); }

Result<ModelSelection, std::string> ModelSelection::from_json(const json::Value& v, Form form) {
  return form == Form::modes_document ? kDocumentForm.read(v) : kWireForm.read(v);
}

}  // namespace quorin::api
