#include "account_sync/portable_status.h"

namespace quorin::api::account_sync {

json::Value portable_status_json(const PortableStatus& s) {
  json::Value kept = json::Value::array();
  for (const auto& k : s.kept)
    kept.push_back({{"key", setting_key_name(k.key)}, {"value", k.value}, {"reason", reason_name(k.reason)}});
  json::Value status{{"kept", std::move(kept)},
                     {"last_import", nullptr},
                     {"theme", nullptr},
                     {"record_set_aside", s.record_set_aside},
                     {"journal_set_aside", s.journal_set_aside},
                     {"sync_available", true},
                     {"sync", nullptr}};
  if (const auto& l = s.last_import) {
    json::Value categories = json::Value::array();
    for (auto c : l->categories) categories.push_back(category_name(c));
    status["last_import"] = {{"import_id", l->import_id.str()},
                             {"rollback_snapshot_id", l->rollback_snapshot_id.str()},
                             {"local_revision", l->local_revision},
                             {"current_revision", l->current_revision},
                             {"categories", std::move(categories)}};
  }
  if (s.theme) status["theme"] = {{"id", s.theme->id}, {"kind", s.theme->kind}};
  if (s.sync) status["sync"] = sync_status_json(*s.sync);
  return status;
}

}  // namespace quorin::api::account_sync
