// The updater's deployment values: built in (placeholders by default, which read as not
// configured), each replaced by the configuration's value when that is set.
#include "lib/config.h"
#include "service/service.h"
#include "startup/shell.h"

#ifndef QUORIN_UPDATE_ENDPOINT
#define QUORIN_UPDATE_ENDPOINT ""
#endif
#ifndef QUORIN_UPDATE_PUBKEY
#define QUORIN_UPDATE_PUBKEY ""
#endif
#ifndef QUORIN_UPDATE_HOST
#define QUORIN_UPDATE_HOST ""
#endif

namespace quorin::desktop {

void configure_updates(UpdatesState& updates, const std::filesystem::path& root, const std::string& version,
                       const std::vector<std::string>& args) {
  auto config = api::service_config();
  auto endpoint = config->update_endpoint.value_or(QUORIN_UPDATE_ENDPOINT);
  auto& settings = updates.settings;
  settings.endpoints.clear();
  if (!endpoint.empty()) settings.endpoints.push_back(endpoint);
  settings.pubkey = config->update_pubkey.value_or(QUORIN_UPDATE_PUBKEY);
  settings.client.approved_host = config->update_host.value_or(QUORIN_UPDATE_HOST);
  settings.client.ca_file = config->update_ca_file;
  settings.client.connect_to = config->update_connect_to;
  updates.installed_version = version;
  updates.rollback_record = root / "State" / "update-release.json";
  updates.restart_args = args;
}

}  // namespace quorin::desktop
