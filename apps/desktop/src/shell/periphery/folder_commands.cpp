// Small commands of the main window: the data folder and the provider keys.
#include "shell/periphery/folder_commands.h"
#include "bridge/trust.h"
#include "lib/crypto.h"
#include "lib/product.h"
#include "lib/store.h"
#include "quorin/platform/secrets.h"
#include "shell/core/service_values.h"
#include "shell/periphery/platform_texts.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyPromptTitle = with_product_name<"{product} API key">;

CommandResult open_data_folder(CommandCall<PeripheryContext>& c) {
  if (!c.area.desktop.launcher().open_folder(c.area.data_root.string()))
    return std::unexpected("The folder could not be opened. The path above can be pasted into a file manager.");
  return json::Value();
}

CommandResult data_location(CommandCall<PeripheryContext>& c) {
  // Bytes that are not UTF-8 become U+FFFD when the answer is written.
  return json::Value{{"root", c.area.data_root.string()}};
}

fs::path credentials_dir(const fs::path& root) { return root / "State" / "credentials"; }

// The key store owns the key files' names; only providers that keep a key file are accepted.
std::expected<api::ProviderId, std::string> key_provider(std::string_view provider) {
  auto id = api::read_provider_id(json::Value(std::string(provider)));
  if (!id || !keeps_key_file(*id)) return std::unexpected("Unknown provider.");
  return *id;
}

// Wipes a secret's text when it goes out of scope, on every path.
struct WipedText {
  std::string text;
  ~WipedText() { wipe_secret(text); }
};

std::expected<void, std::string> store_protected_key(const fs::path& root, api::ProviderId provider,
                                                     std::string_view key) {
  auto sealed = seal_provider_key(key);
  if (!sealed) {
    // Without a keyring nothing can be protected, and nothing is kept in clear instead.
    if (sealed.error() == platform::kNoKeyringMessage) return std::unexpected(platform::kNoKeyringMessage);
    return std::unexpected("Could not protect API key.");
  }
  auto dir = credentials_dir(root);
  if (!platform::check_private_dir(dir)) return std::unexpected("Credential storage unavailable.");
  if (!api::write_store_text(provider_key_path(dir, provider), *sealed))
    return std::unexpected("Could not save protected key.");
  return {};
}

}  // namespace

std::expected<std::string, std::string> prompt_provider_key(platform::Dialogs& dialogs, const fs::path& root,
                                                            std::string_view provider_text) {
  auto provider = TRY(key_provider(provider_text));
  std::string name(api::provider_display_name(provider));
  auto entered = dialogs.prompt_secret(platform::SecretPrompt{
      kKeyPromptTitle, "Enter your " + name + " " + platform_texts::kKeyEntry + " " + platform_texts::kKeyProtection,
      name});
  if (!entered) return std::unexpected("Native credential dialog failed.");
  if (!*entered) return "canceled";
  WipedText typed{std::move(**entered)};
  auto normalized = normalize_provider_key(typed.text);
  if (!normalized) return std::unexpected("Invalid API key.");
  WipedText key{std::move(*normalized)};
  TRY(store_protected_key(root, provider, key.text));
  return "saved";
}

std::expected<void, std::string> remove_protected_key(const fs::path& root, std::string_view provider_text) {
  auto provider = TRY(key_provider(provider_text));
  if (!remove_provider_key(credentials_dir(root), provider)) return std::unexpected("Could not remove protected key.");
  return {};
}

namespace {

CommandResult credential_prompt(CommandCall<PeripheryContext>& c) {
  return json::Value(TRY(prompt_provider_key(c.area.desktop.dialogs(), c.area.data_root, c.args.text("provider"))));
}

CommandResult credential_remove(CommandCall<PeripheryContext>& c) {
  TRY(remove_protected_key(c.area.data_root, c.args.text("provider")));
  return json::Value();
}

}  // namespace

std::span<const AreaCommand<PeripheryContext>> folder_commands() {
  static const std::vector<AreaCommand<PeripheryContext>> commands{
      {"credential_prompt", kMainLabel, Runs::async, {req("provider", ArgType::text)}, credential_prompt, {}},
      {"credential_remove", kMainLabel, Runs::loop, {req("provider", ArgType::text)}, credential_remove, {}},
      {"data_location", kMainLabel, Runs::loop, {}, data_location, {}},
      {"open_data_folder", kMainLabel, Runs::loop, {}, open_data_folder, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
