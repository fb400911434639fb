#pragma once
// The language view of the local speech model catalog: id, input languages and notes.
#include <string>
#include <vector>

#include "speech/language.h"

namespace quorin::api {

struct LocalModelEntry {
  std::string id;
  std::vector<InputLanguage> input_languages;
  std::string notes;
};

// Read once per process; the same list for every caller.
const std::vector<LocalModelEntry>& local_model_catalog();

}  // namespace quorin::api
