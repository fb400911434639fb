#pragma once
// The document store's typed values: every value is an object whose one member names its type.
// Plain JSON goes in and comes back out; integers travel as decimal text.
#include "lib/json.h"

namespace quorin::api::documents {

json::Value to_firestore_value(const json::Value& plain);
// Lenient: a value of no known form reads as null.
json::Value from_firestore_value(const json::Value& typed);
// The typed "fields" of a document holding `plain`; {} for anything but an object.
json::Value document_fields(const json::Value& plain);
// A document's "fields" member back to a plain object; {} when it is not an object.
json::Value read_document_fields(const json::Value* fields);

}  // namespace quorin::api::documents
