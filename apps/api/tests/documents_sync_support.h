#pragma once
// Records, envelopes and account documents of one account in the store fake.
#include "documents_support.h"

namespace quorin::api::documents::testing {

using account_sync::Category;
using account_sync::DerivedTranscript;
using account_sync::DictionaryEntry;
using account_sync::EntryKind;
using account_sync::OriginalTranscript;
using account_sync::RecordContent;
using account_sync::testing::id;

inline const Uuid kDevice = id("6c1e3f5a-7b9d-4c2e-8f4a-6b8d0f2a4c6e");
inline const Uuid kEnrollment = id("4d6f8a0c-2e4a-4c6e-9a1c-3e5a7c9e1b3d");

inline Uuid fresh_id() { return Uuid::generate_v4(); }

inline DictionaryEntry hint(std::string text) { return {EntryKind::hint, true, std::move(text), ""}; }

inline OriginalTranscript original(const Uuid& attempt) {
  return {"שלום",
          attempt,
          1765700000000,
          "he",
          OutputLanguage::preserve(),
          ModelSelection{ProviderId::openai, "whisper-1"}};
}
inline DerivedTranscript derived(const Uuid& original_id, const Uuid& parent) {
  return {"edited", "שלום!", original_id, parent, 1765700001000};
}

class SyncStoreTest : public DocumentStoreTest {
 protected:
  // Every category on, at generation 1, transcripts enrolled as kEnrollment.
  account_sync::Consent consent() const {
    auto c = fresh_consent(kUid);
    c.settings = {true, 1};
    c.dictionary = {true, 1};
    c.transcripts = {{"enabled", true},
                     {"generation", std::uint64_t{1}},
                     {"history", {{"mode", "future_only"}, {"enrollment_id", kEnrollment.str()}}}};
    return c;
  }
  void seed_account(std::string_view state = "active", std::uint64_t epoch = 1) {
    seed(name(), {{"schema_version", 1},
                  {"account_epoch", epoch},
                  {"account_state", state},
                  {"consent", account_sync::consent_document_json(consent())}});
  }
  std::string record_name(const Uuid& record) const { return name("/records/" + record.str()); }
  std::string family_name(const Uuid& original_id) const { return name("/families/" + original_id.str()); }

  void seed_record(const Uuid& record, Category category, RecordContent content, std::uint64_t revision = 1,
                   Uuid origin = kDevice) {
    SyncedRecord r{record, origin, category, revision, std::move(content)};
    seed(record_name(record), record_document_json({r, fresh_id(), 1}));
  }
  void seed_family(const Uuid& original_id, const std::vector<Uuid>& members, bool deleted) {
    auto ids = json::Value::array();
    for (const auto& m : members) ids.push_back(m.str());
    seed(family_name(original_id), {{"member_ids", ids}, {"deleted", deleted}});
  }

  RecordEnvelope envelope(Category category, const Uuid& record, RecordContent content, std::uint64_t base = 0) const {
    std::optional<Uuid> enrollment;
    if (category == Category::transcripts) enrollment = kEnrollment;
    return {std::string(kUid),  1,         1, category, fresh_id(), kDevice, record, kDevice, base,
            std::move(content), enrollment};
  }
};

}  // namespace quorin::api::documents::testing
