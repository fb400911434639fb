#include "sync_engine/pass.h"

#include <set>

#include "account_sync/wire.h"
#include "sync_engine/apply.h"

namespace quorin::api::sync_engine {
namespace {

using account_sync::AccountReset;
using account_sync::CategoryStopped;
using account_sync::ConflictState;
using account_sync::PlanRefusal;
using account_sync::RecordContent;
using account_sync::RecordEnvelope;
using account_sync::SyncedRecord;
using account_sync::Toggle;

using PassResult = Result<bool, SyncError>;

std::optional<SyncedRecord> known_record(const AccountState& state, const Uuid& id) {
  auto it = state.known.find(id);
  if (it == state.known.end()) return std::nullopt;
  auto record = account_sync::read_synced_record(it->second);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::vector<RecordEnvelope> decode_outbox(const std::vector<json::Value>& outbox) {
  std::vector<RecordEnvelope> out;
  for (const auto& v : outbox)
    if (auto e = account_sync::read_record_envelope(v)) out.push_back(std::move(*e));
  return out;
}

std::set<Uuid> outbox_ids(const AccountState& state) {
  std::set<Uuid> ids;
  for (const auto& e : decode_outbox(state.outbox)) ids.insert(e.record_id);
  return ids;
}

std::optional<json::Value> content_json(const RecordContent& content) {
  if (!content) return std::nullopt;
  return account_sync::entry_content_json(*content);
}

bool same_content(const RecordContent& a, const RecordContent& b) { return account_sync::record_content_equals(a, b); }

Category category_of_content(const account_sync::RecordData& data) { return account_sync::category_of(data); }

// A change of the device's that is not queued yet: the record, its category, the revision it
// builds on, its origin and its content (none for a deletion).
struct LocalChange {
  Uuid id;
  Category category{Category::settings};
  std::uint64_t base{0};
  Uuid origin;
  RecordContent content;
};

// The device's changes its outbox does not hold yet: records unlike what the device knew or never
// sent, and deletions of dictionary entries it knew and no longer holds. Records in conflict wait
// for the user.
std::vector<LocalChange> unqueued_local_changes(const AccountState& state, const LocalSnapshot& snapshot) {
  auto queued = outbox_ids(state);
  for (const auto& c : state.conflicts) queued.insert(c.id);
  std::vector<LocalChange> out;
  for (const auto& [id, data] : snapshot.records) {
    auto category = category_of_content(data);
    if (!state.joined.contains(category) || queued.contains(id)) continue;
    if (auto k = known_record(state, id)) {
      if (k->content && !same_content(k->content, data))
        out.push_back({id, category, k->revision, k->origin_device_id, data});
    } else {
      out.push_back({id, category, 0, origin_for(snapshot, id), data});
    }
  }
  if (!state.joined.contains(Category::dictionary)) return out;
  for (const auto& [id, value] : state.known) {
    auto k = account_sync::read_synced_record(value);
    if (!k || k->category != Category::dictionary || !k->content) continue;
    if (snapshot.records.contains(id) || queued.contains(id)) continue;
    out.push_back({id, Category::dictionary, k->revision, k->origin_device_id, std::nullopt});
  }
  return out;
}

struct Pass {
  SyncRemote& remote;
  const std::function<bool()>& still_current;
  SyncContext& context;
  const AccountKey& identity;
  AccountState& state;
  std::uint64_t epoch{0};

  std::optional<SyncError> check_current() const {
    if (still_current()) return std::nullopt;
    return SyncError(RemoteError::superseded);
  }
  std::optional<SyncError> write() const {
    if (auto w = write_sync_state(context, identity, state); !w) return SyncError(w.error());
    return std::nullopt;
  }

  std::optional<RecordEnvelope> envelope(const LocalSnapshot& snapshot, const Uuid& record_id, Category category,
                                         std::uint64_t base, const Uuid& origin, RecordContent content) const {
    auto joined = state.joined.find(category);
    if (joined == state.joined.end()) return std::nullopt;
    return RecordEnvelope{identity.uid,       epoch,     joined->second, category, Uuid::generate_v4(),
                          snapshot.device_id, record_id, origin,         base,     std::move(content),
                          std::nullopt};
  }

  PassResult run() {
    auto joined = follow_account_document();
    if (!joined || !*joined) return joined;
    if (auto e = take_cloud_records()) return std::unexpected(*e);
    if (auto e = queue_local_changes()) return std::unexpected(*e);
    if (auto e = push_outbox()) return std::unexpected(*e);
    return true;
  }

  // Step 1: the account document. False when it is gone, inactive or of another epoch (the
  // account's state is reset) or when no category stays joined.
  PassResult follow_account_document() {
    auto document = remote.get_account_document();
    if (!document) return std::unexpected(document.error());
    if (!*document) {
      reset_account_state(state);
      return false;
    }
    if (auto e = check_current()) return std::unexpected(*e);
    const auto& doc = **document;
    if (!doc.active || (state.account_epoch && *state.account_epoch != doc.account_epoch)) {
      reset_account_state(state);
      return false;
    }
    state.account_epoch = epoch = doc.account_epoch;
    for (auto it = state.joined.begin(); it != state.joined.end();) {
      auto [category, generation] = *it++;
      auto toggle = Toggle::of(doc.consent, category);
      if (!toggle.enabled || toggle.generation != generation) stop_category_sync(state, category);
    }
    state.consent = doc.consent;
    if (auto e = write()) return std::unexpected(*e);
    return !state.joined.empty();
  }

  // The cloud's changes that the device applies, with what it knew of each before.
  struct CloudChanges {
    std::vector<ApplyItem> apply;
    std::map<Uuid, std::optional<json::Value>> known_before;
  };

  // Step 2: the cloud's records against what this device knew and holds.
  std::optional<SyncError> take_cloud_records() {
    auto records = remote.query_records();
    if (!records) return records.error();
    if (auto e = check_current()) return e;
    auto snapshot = prepare_local_snapshot(*context.device);
    if (!snapshot) return snapshot.error();
    auto queued = outbox_ids(state);
    CloudChanges changes;
    for (const auto& r : *records)
      if (state.joined.contains(r.category) && !queued.contains(r.id)) compare_record(r, *snapshot, changes);
    if (!changes.apply.empty())
      if (auto e = apply_cloud_changes(changes)) return e;
    return write();
  }

  // One cloud record: applied when the device's copy is what it knew, a conflict when both moved.
  void compare_record(const SyncedRecord& r, const LocalSnapshot& snapshot, CloudChanges& changes) {
    auto k = known_record(state, r.id);
    RecordContent l;
    if (auto it = snapshot.records.find(r.id); it != snapshot.records.end()) l = it->second;
    if (k && k->revision == r.revision) return;
    auto remote_json = account_sync::synced_record_to_json(r);
    auto conflict = std::find_if(state.conflicts.begin(), state.conflicts.end(),
                                 [&](const ConflictState& c) { return c.id == r.id; });
    if (conflict != state.conflicts.end()) {
      conflict->remote = remote_json;
      state.known[r.id] = remote_json;
      return;
    }
    bool unchanged = !k ? !l : (!k->content || !l) ? (!k->content && !l) : same_content(k->content, l);
    if (same_content(r.content, l)) {
      // Nothing to do: both sides hold the same.
    } else if (unchanged) {
      changes.apply.push_back({r.content, r.id, r.origin_device_id, l});
      auto was = state.known.find(r.id);
      changes.known_before[r.id] = was == state.known.end() ? std::nullopt : std::optional(was->second);
    } else {
      state.conflicts.push_back({r.id, r.category, remote_json, content_json(l)});
    }
    state.known[r.id] = remote_json;
  }

  std::optional<SyncError> apply_cloud_changes(const CloudChanges& changes) {
    if (auto e = check_current()) return e;
    auto applied = apply_sync_results(*context.device, changes.apply);
    if (!applied) {
      // What was not applied must not count as known, or the next pass would push the
      // device's older value over it.
      for (const auto& [id, was] : changes.known_before) {
        if (was)
          state.known[id] = *was;
        else
          state.known.erase(id);
      }
      return applied.error();
    }
    tell_what_changed(changes.apply, *applied);
    return std::nullopt;
  }

  // The user is told of another device's changes that reached this one.
  void tell_what_changed(const std::vector<ApplyItem>& items, const SyncApplied& applied) {
    for (const auto& item : items) {
      const auto* setting = item.content ? std::get_if<account_sync::SettingContent>(&*item.content) : nullptr;
      if (!setting) continue;
      auto outcome = applied.outcomes.find(setting->key());
      if (outcome == applied.outcomes.end() || (outcome->second.kind != account_sync::Outcome::Kind::applied &&
                                                outcome->second.kind != account_sync::Outcome::Kind::partial))
        continue;
      account_sync::add_notice(state, account_sync::SettingChanged{
                                          setting->key(), account_sync::entry_content_json(*item.content)["value"]});
    }
    if (applied.dictionary_changed) account_sync::add_notice(state, account_sync::DictionaryChanged{});
  }

  // Step 3: the device's own changes into the outbox.
  std::optional<SyncError> queue_local_changes() {
    auto snapshot = prepare_local_snapshot(*context.device);
    if (!snapshot) return snapshot.error();
    for (auto& change : unqueued_local_changes(state, *snapshot))
      if (auto e =
              envelope(*snapshot, change.id, change.category, change.base, change.origin, std::move(change.content)))
        state.outbox.push_back(account_sync::record_envelope_json(*e));
    return write();
  }

  // Step 4: push, one envelope at a time, each answer written before the next.
  std::optional<SyncError> push_outbox() {
    for (const auto& e : decode_outbox(state.outbox)) {
      if (auto err = check_current()) return err;
      auto joined = state.joined.find(e.category);
      if (joined == state.joined.end() || joined->second != e.consent_generation || e.account_epoch != epoch ||
          e.uid != identity.uid) {
        drop_outbox_operation(state, e.operation_id);
        continue;
      }
      auto answer = remote.push_changes(e);
      if (!answer) return answer.error();
      if (auto err = check_current()) return err;
      drop_outbox_operation(state, e.operation_id);
      if (auto end = act_on(e, *answer)) return end;
      if (auto err = write()) return err;
    }
    return std::nullopt;
  }

  // What one push answer does to the state; an error ends the pass.
  std::optional<SyncError> act_on(const RecordEnvelope& e, const account_sync::PushOutcome& answer) {
    if (const auto* p = std::get_if<account_sync::Planned>(&answer)) {
      state.known[p->record.id] = account_sync::synced_record_to_json(p->record);
    } else if (const auto* a = std::get_if<account_sync::AlreadyCommitted>(&answer)) {
      state.known[a->record.id] = account_sync::synced_record_to_json(a->record);
    } else if (const auto* c = std::get_if<account_sync::Conflict>(&answer)) {
      const auto& r = c->record;
      if (!same_content(e.content, r.content))
        state.conflicts.push_back({r.id, r.category, account_sync::synced_record_to_json(r), content_json(e.content)});
      state.known[r.id] = account_sync::synced_record_to_json(r);
    } else {
      switch (std::get<account_sync::Refused>(answer).reason) {
        case PlanRefusal::wrong_account:
        case PlanRefusal::family_full: {
          bool wrong = std::get<account_sync::Refused>(answer).reason == PlanRefusal::wrong_account;
          state.outbox.insert(state.outbox.begin(), account_sync::record_envelope_json(e));
          if (auto err = write()) return err;
          return SyncError(wrong ? RemoteError::superseded : RemoteError::busy);
        }
        case PlanRefusal::account_inactive:
        case PlanRefusal::epoch_changed:
        case PlanRefusal::not_enabled:
        case PlanRefusal::generation_changed:
          stop_category_sync(state, e.category);
          break;
        case PlanRefusal::deleted:
          state.conflicts.push_back({e.record_id, e.category, std::nullopt, content_json(e.content)});
          break;
        case PlanRefusal::missing_record:
          state.known.erase(e.record_id);
          break;
        default:
          state.last_error = RemoteError::invalid_response;
          break;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::uint64_t unqueued_change_count(const AccountState& state, const LocalSnapshot& snapshot) {
  return unqueued_local_changes(state, snapshot).size();
}

Result<bool, SyncError> run_account_sync(SyncRemote& remote, const std::function<bool()>& still_current,
                                         SyncContext& context, const AccountKey& identity, AccountState& state) {
  return Pass{remote, still_current, context, identity, state}.run();
}

void stop_category_sync(AccountState& state, Category category) {
  state.joined.erase(category);
  std::erase_if(state.outbox, [&](const json::Value& v) {
    auto e = account_sync::read_record_envelope(v);
    return !e || e->category == category;
  });
  std::erase_if(state.conflicts, [&](const ConflictState& c) { return c.category == category; });
  account_sync::add_notice(state, CategoryStopped{category});
}

void reset_account_state(AccountState& state) {
  state.joined.clear();
  state.outbox.clear();
  state.conflicts.clear();
  state.known.clear();
  state.account_epoch.reset();
  account_sync::add_notice(state, AccountReset{});
}

void drop_outbox_operation(AccountState& state, const Uuid& operation_id) {
  std::erase_if(state.outbox, [&](const json::Value& v) {
    auto e = account_sync::read_record_envelope(v);
    return e && e->operation_id == operation_id;
  });
}

}  // namespace quorin::api::sync_engine
