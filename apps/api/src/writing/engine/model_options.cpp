#include "writing/engine/model_options.h"

#include "lib/api_error.h"
#include "writing/local_text/state.h"

namespace quorin::api {

std::vector<TextModelOption> cloud_text_model_options(std::shared_ptr<const CustomModelState> custom,
                                                      const ProviderKeyLookup& keys) {
  // Listing sends nothing, so the client needs no service addresses and no HTTP connection.
  TextClient client(TextBases{}, std::move(custom), keys, nullptr);
  return client.cloud_text_models();
}

std::vector<TextModelOption> text_model_options(std::shared_ptr<const CustomModelState> custom,
                                                const LocalTextState* local, const ProviderKeyLookup& keys) {
  auto options = cloud_text_model_options(std::move(custom), keys);
  for (auto& option : local_text_model_options(local)) options.push_back(std::move(option));
  return options;
}

Response text_model_options_reply(const std::vector<TextModelOption>& options) {
  json::Writer w;
  w.begin_array();
  for (const auto& option : options) option.write(w);
  w.end_array();
  return envelope_response(w.str());
}

}  // namespace quorin::api
