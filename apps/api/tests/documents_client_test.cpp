// The document client against the store fake: the account document and its consent, the
// request's failures and what it refuses to send.
#include <atomic>

#include "documents_support.h"

namespace quorin::api::documents {
namespace {

using fakes::DocumentFault;
using fakes::DocumentOperation;
using testing::DocumentStoreTest;
using testing::kUid;

using AccountDocuments = DocumentStoreTest;

TEST_F(AccountDocuments, ConsentIsWrittenAndReadBack) {
  auto c = client();
  auto none = c->get_account_document();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto created = c->write_consent();
  ASSERT_TRUE(created) << account_sync::remote_error_name(created.error());
  EXPECT_TRUE(created->active);
  EXPECT_EQ(created->account_epoch, 1u);
  EXPECT_EQ(created->consent, fresh_consent(kUid));
  auto fields = stored(name());
  EXPECT_EQ(fields["schema_version"], 1);
  EXPECT_EQ(fields["account_state"], "active");
  EXPECT_EQ(fields["consent"], account_sync::consent_document_json(fresh_consent(kUid)));
  EXPECT_EQ(store.document(name())->fields["account_epoch"], json::Value({{"integerValue", "1"}}));

  auto next = account_sync::set_category_enabled(created->consent, account_sync::Category::settings, true);
  auto changed = c->write_consent_checked(next);
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ((*changed)->consent, next);
  fields = stored(name());
  EXPECT_EQ(fields["consent"]["settings"], json::Value({{"enabled", true}, {"generation", 2}}));
  EXPECT_EQ(fields["account_state"], "active");  // only the consent was replaced
  EXPECT_EQ(fields["schema_version"], 1);

  // Creating again finds the document: one refused commit, the stored consent comes back.
  auto commits = store.count(DocumentOperation::commit);
  auto again = client()->write_consent();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->consent, next);
  EXPECT_EQ(store.count(DocumentOperation::commit), commits + 1);
}

TEST_F(AccountDocuments, CheckedWriteNeedsTheNextRevisionAndAnUnchangedDocument) {
  auto c = client();
  auto created = c->write_consent();
  ASSERT_TRUE(created);
  auto commits = store.count(DocumentOperation::commit);
  for (std::uint64_t revision : {1u, 3u}) {
    auto consent = created->consent;
    consent.revision = revision;
    auto r = c->write_consent_checked(consent);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(store.count(DocumentOperation::commit), commits);

  // Another device changes the consent between this read and this commit.
  auto theirs = account_sync::set_category_enabled(created->consent, account_sync::Category::dictionary, true);
  auto mine = account_sync::set_category_enabled(created->consent, account_sync::Category::settings, true);
  store.fault({.operation = DocumentOperation::commit, .before = [&] {
                 auto fields = store.document(name())->fields;
                 fields["consent"] = to_firestore_value(account_sync::consent_document_json(theirs));
                 store.put(name(), fields);
               }});
  auto raced = c->write_consent_checked(mine);
  ASSERT_TRUE(raced);
  EXPECT_FALSE(*raced);
  auto now = c->get_account_document();
  ASSERT_TRUE(now && *now);
  EXPECT_EQ((*now)->consent, theirs);

  store.remove(name());
  auto gone = c->write_consent_checked(mine);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), RemoteError::permission_denied);
}

TEST_F(AccountDocuments, AnUnreadableDocumentIsAnInvalidResponse) {
  seed(name(), {{"account_epoch", 1}, {"consent", account_sync::consent_document_json(fresh_consent(kUid))}});
  auto r = client()->get_account_document();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RemoteError::invalid_response);
}

TEST_F(AccountDocuments, StoreFailuresBecomeRemoteErrors) {
  struct Case {
    DocumentFault fault;
    RemoteError error;
  };
  const Case cases[] = {
      {{.status = 409, .error_status = "ABORTED"}, RemoteError::busy},
      {{.status = 400, .error_status = "FAILED_PRECONDITION"}, RemoteError::permission_denied},
      {{.status = 401, .error_status = "UNAUTHENTICATED"}, RemoteError::reauth_required},
      {{.status = 403, .error_status = "PERMISSION_DENIED"}, RemoteError::permission_denied},
      {{.status = 429, .error_status = "RESOURCE_EXHAUSTED"}, RemoteError::busy},
      {{.status = 503, .error_status = "UNAVAILABLE"}, RemoteError::offline},
      {{.status = 418}, RemoteError::invalid_response},
      {{.cut_body = true}, RemoteError::offline},
      {{.oversized = kMaxReplyBytes + 1}, RemoteError::invalid_response},
  };
  ASSERT_TRUE(client()->write_consent());
  auto c = client();
  for (const auto& k : cases) {
    store.fault(k.fault);
    auto r = c->get_account_document();
    ASSERT_FALSE(r) << account_sync::remote_error_name(k.error);
    EXPECT_EQ(r.error(), k.error);
  }
  ASSERT_TRUE(c->get_account_document());
}

TEST_F(AccountDocuments, AReplyOfExactlyTheLimitIsRead) {
  auto c = client();
  store.fault({.oversized = kMaxReplyBytes});
  auto r = c->query_records();  // an array without documents: no records
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST_F(AccountDocuments, AStoreThatNeverAnswersIsOffline) {
  auto c = client(std::string(kUid), std::chrono::milliseconds(300));
  store.fault({.hang = true});
  auto r = c->get_account_document();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RemoteError::offline);
}

TEST_F(AccountDocuments, TokensAndAccountsAreChecked) {
  auto c = client();
  ASSERT_TRUE(c->write_consent());
  auto request = store.requests().back();
  EXPECT_TRUE(request.authorization.starts_with("Bearer ")) << request.authorization;
  EXPECT_EQ(identity.token_uid(request.authorization.substr(7)), std::string(kUid));

  auto transport = *document_transport();
  auto forged = DocumentClient::create(store.base_url(), "fake-project", kUid, "not-a-token", transport);
  EXPECT_EQ(forged->get_account_document().error(), RemoteError::reauth_required);
  // Another user's token reaches only that user's documents.
  auto intruder =
      DocumentClient::create(store.base_url(), "fake-project", kUid, identity.issue_id_token("mallory"), transport);
  EXPECT_EQ(intruder->get_account_document().error(), RemoteError::permission_denied);
}

TEST_F(AccountDocuments, TheUidStaysOneSegmentOfThePath) {
  const std::string uid = "a b?#%2F";
  auto c = client(uid);
  ASSERT_TRUE(c->write_consent());
  EXPECT_EQ(store.requests().front().path, store.documents_root() + ":commit");
  EXPECT_TRUE(store.document(store.documents_root() + "/users/" + uid));
  EXPECT_EQ(store.requests().back().path, store.documents_root() + "/users/" + uid);
}

TEST_F(AccountDocuments, AnAccountNoLongerSignedInIsSuperseded) {
  auto c = client();
  bool current = false;
  c->with_account_check([&] { return current; });
  EXPECT_EQ(c->get_account_document().error(), RemoteError::superseded);
  EXPECT_EQ(store.count(DocumentOperation::any), 0u);

  // Signed out while the request was in flight: its answer is not used.
  current = true;
  std::atomic<bool> signed_in{true};
  c->with_account_check([&] { return signed_in.load(); });
  store.fault({.before = [&] { signed_in = false; }});
  EXPECT_EQ(c->write_consent().error(), RemoteError::superseded);
  EXPECT_EQ(store.count(DocumentOperation::any), 1u);
}

}  // namespace
}  // namespace quorin::api::documents
