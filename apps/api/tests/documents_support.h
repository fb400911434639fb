#pragma once
// The document store fake with the identity fake's tokens, and clients of its accounts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "documents/client.h"
#include "documents/values.h"
#include "documents_fake.h"
#include "identity_fake.h"
#include "sync_support.h"

namespace quorin::api::documents::testing {

inline constexpr std::string_view kUid = "uid-ada";

class DocumentStoreTest : public ::testing::Test {
 protected:
  fakes::IdentityFake identity;
  fakes::DocumentStoreFake store{{"fake-project", [this](std::string_view t) { return identity.token_uid(t); }}};

  std::unique_ptr<DocumentClient> client(std::string uid = std::string(kUid),
                                         std::chrono::milliseconds timeout = kRequestTimeout) {
    auto transport = document_transport(timeout);
    EXPECT_TRUE(transport);
    auto c = DocumentClient::create(store.base_url(), "fake-project", uid, identity.issue_id_token(uid), *transport);
    EXPECT_TRUE(c);
    return c;
  }

  std::string name(std::string_view rest = {}) const {
    return store.documents_root() + "/users/" + std::string(kUid) + std::string(rest);
  }
  // The plain fields of a stored document.
  json::Value stored(const std::string& document) const {
    auto d = store.document(document);
    return d ? read_document_fields(&d->fields) : json::Value();
  }
  void seed(const std::string& document, const json::Value& plain) { store.put(document, document_fields(plain)); }
};

}  // namespace quorin::api::documents::testing
