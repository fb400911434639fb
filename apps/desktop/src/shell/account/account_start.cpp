#include "shell/account/account_start.h"

#include "bridge/trust.h"
#include "lib/http_client.h"

namespace quorin::desktop {

bool browser_may_open(std::string_view address) {
  auto parts = api::parse_absolute_url(address);
  if (!parts || parts->has_user || parts->has_password) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && parts->host == "127.0.0.1");
}

Result<std::unique_ptr<AccountService>, std::string> start_account_service(
    platform::Desktop& desktop, const std::filesystem::path& data_root, std::shared_ptr<platform::SecretSealer> sealer,
    std::shared_ptr<const DocumentStorePort> documents, AccountConfig config) {
  AccountServiceOptions options;
  options.data_root = data_root;
  options.sealer = std::move(sealer);
  options.config = std::move(config);
  options.documents = std::move(documents);
  options.sink = [&desktop](const AccountEvent& event) {
    auto main = desktop.windows().window(kMainLabel);
    if (!main) return;
    main->emit("quorin-account", account_event_json(event));
    // The end of every sign-in brings the main window forward.
    if (std::holds_alternative<SignInFinished>(event.change))
      desktop.post([&desktop] {
        if (auto w = desktop.windows().window(kMainLabel)) {
          w->show(true);
          w->unminimize();
          w->set_focus();
        }
      });
  };
  options.open_browser = [&desktop](const std::string& address) {
    return browser_may_open(address) && desktop.launcher().open_url(address);
  };
  options.task_sink = [&desktop](const std::string& task) {
    if (auto main = desktop.windows().window(kMainLabel)) main->emit("quorin-account-task", task);
  };
  auto service = TRY(AccountService::create(std::move(options)));
  service->start_restore();
  return service;
}

}  // namespace quorin::desktop
