#pragma once
// The text models a client may choose, as they stand at the moment of asking.
#include <memory>
#include <vector>

#include "lib/http.h"
#include "writing/engine/text_engine.h"
#include "writing/local_text/state.h"
#include "writing/models/text_models.h"

namespace quorin::api {

// The built-in cloud models, then the custom ones of `custom`; "configured" follows `keys`.
std::vector<TextModelOption> cloud_text_model_options(std::shared_ptr<const CustomModelState> custom,
                                                      const ProviderKeyLookup& keys);
// The cloud models, then the two local models, configured only when `local` has them ready.
std::vector<TextModelOption> text_model_options(std::shared_ptr<const CustomModelState> custom,
                                                const LocalTextState* local, const ProviderKeyLookup& keys);

// The 200 envelope of a list of options.
Response text_model_options_reply(const std::vector<TextModelOption>& options);

}  // namespace quorin::api
