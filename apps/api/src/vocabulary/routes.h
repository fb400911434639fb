#pragma once
// "/api/v1/vocabulary": GET and PUT of the dictionary in a version-one envelope, with an entity
// tag in "ETag" and an optional "If-Match" that refuses a replacement made from a stale copy.
#include <memory>

#include "lib/router.h"
#include "vocabulary/store.h"

namespace quorin::api {

Router vocabulary_routes(std::shared_ptr<const VocabularyStore> store);

}  // namespace quorin::api
