#include "fake_document_store.h"

namespace quorin::desktop::testing {

namespace {

using api::account_sync::AccountDocument;
using api::account_sync::RemoteError;
using api::account_sync::RemoteResult;

class FakeDocumentRemote final : public api::account_sync::SyncRemote {
 public:
  FakeDocumentRemote(std::shared_ptr<FakeDocumentStore::Shared> state, std::string account, std::string uid,
                     std::function<bool()> still_current)
      : state_(std::move(state)),
        account_(std::move(account)),
        uid_(std::move(uid)),
        still_current_(std::move(still_current)) {}

  RemoteResult<std::optional<AccountDocument>> get_account_document() override {
    TRY(current());
    std::lock_guard l(state_->m);
    auto it = state_->documents.find(account_);
    if (it == state_->documents.end()) return std::optional<AccountDocument>{};
    return std::optional(it->second);
  }
  RemoteResult<AccountDocument> write_consent() override {
    TRY(current());
    std::lock_guard l(state_->m);
    auto [it, made] = state_->documents.try_emplace(account_);
    if (made) {
      auto& c = it->second.consent;
      it->second.active = true;
      c.binding = {uid_, 1};
      c.settings = c.dictionary = {false, 1};
      c.transcripts = {{"enabled", false}, {"generation", std::uint64_t{1}}, {"history", {{"mode", "off"}}}};
    }
    return it->second;
  }
  RemoteResult<std::optional<AccountDocument>> write_consent_checked(
      const api::account_sync::Consent& consent) override {
    TRY(current());
    std::lock_guard l(state_->m);
    auto it = state_->documents.find(account_);
    if (it == state_->documents.end()) return std::unexpected(RemoteError::permission_denied);
    if (consent.revision != it->second.consent.revision + 1) return std::optional<AccountDocument>{};
    it->second.consent = consent;
    return std::optional(it->second);
  }
  RemoteResult<std::vector<api::account_sync::SyncedRecord>> query_records() override {
    TRY(current());
    std::lock_guard l(state_->m);
    return state_->records;
  }
  RemoteResult<api::account_sync::CloudTranscriptPage> query_transcripts(const std::optional<Uuid>&) override {
    TRY(current());
    return api::account_sync::CloudTranscriptPage{};
  }
  RemoteResult<api::account_sync::PushOutcome> push_changes(const api::account_sync::RecordEnvelope&) override {
    TRY(current());
    return std::unexpected(RemoteError::offline);
  }

 private:
  RemoteResult<void> current() const {
    if (still_current_ && !still_current_()) return std::unexpected(RemoteError::superseded);
    return {};
  }
  std::shared_ptr<FakeDocumentStore::Shared> state_;
  std::string account_, uid_;
  std::function<bool()> still_current_;
};

}  // namespace

std::unique_ptr<api::account_sync::SyncRemote> FakeDocumentStore::connect(const std::string& base_url,
                                                                          const std::string& project_id,
                                                                          const std::string& uid, std::string,
                                                                          std::function<bool()> still_current) const {
  auto account = project_id + "/" + uid;
  {
    std::lock_guard l(state->m);
    state->connected.push_back(base_url + " " + account);
  }
  return std::make_unique<FakeDocumentRemote>(state, std::move(account), uid, std::move(still_current));
}

}  // namespace quorin::desktop::testing
