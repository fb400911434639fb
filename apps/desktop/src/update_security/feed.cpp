#include "update_security/feed.h"

#include <fmt/format.h>

#include "lib/http_client.h"
#include "lib/product.h"

namespace quorin::desktop::update_security {

namespace {

constexpr std::string_view kNotApproved =
    with_product_name<"The update destination is not an approved {product} HTTPS address.">;

std::string_view target_label(std::string_view target) {
  if (target == "windows-x86_64") return "Windows (64-bit)";
  if (target == "darwin-aarch64") return "macOS (Apple Silicon)";
  if (target == "linux-x86_64") return "Linux (64-bit)";
  return "this operating system or processor";
}

}  // namespace

std::string_view artifact_file_name(std::string_view target) {
  if (target == "windows-x86_64") return "setup.exe";
  if (target == "darwin-aarch64") return "Varnex.Quorin.app.tar.gz";
  if (target == "linux-x86_64") return "Varnex.Quorin.linux.tar.gz";
  return {};
}

Checked<UpdateUrl> validate_update_url(std::string_view address, std::string_view approved_host) {
  auto url = api::parse_absolute_url(address);
  if (!url) return std::unexpected(not_authenticated());
  // An empty "?" still counts as a query, which the parser drops.
  bool query = url->query.has_value() || address.find('?') != std::string_view::npos;
  bool ok = url->scheme == "https" && !url->host.empty() && url->host == approved_host && url->port == "443" &&
            !url->has_user && !url->has_password && !query && !url->has_fragment &&
            address.find('#') == std::string_view::npos && url->path.size() >= 8 && url->path.starts_with("/quorin/");
  if (!ok || approved_host.empty()) return std::unexpected(std::string(kNotApproved));
  return UpdateUrl{std::string(address), url->path};
}

Checked<UpdateUrl> update_feed_url(std::string_view endpoint_template, std::string_view target,
                                   std::string_view approved_host) {
  if (target != "windows-x86_64" && target != "darwin-aarch64" && target != "linux-x86_64")
    return std::unexpected(std::string("Automatic updates are not available for this operating system or processor."));
  std::string address(endpoint_template);
  constexpr std::string_view kPlaceholder = "{{platform}}";
  for (auto at = address.find(kPlaceholder); at != std::string::npos;
       at = address.find(kPlaceholder, at + target.size()))
    address.replace(at, kPlaceholder.size(), target);
  return validate_update_url(address, approved_host);
}

std::string update_http_error(unsigned status) {
  if (status == 204) return "The update server returned no release metadata (HTTP 204). Try again later.";
  if (status == 206) return "The update server returned an incomplete response (HTTP 206). Try again.";
  if (status == 401 || status == 403)
    return fmt::format("The update server denied access (HTTP {}). Try again later or contact release support.",
                       status);
  if (status == 404) return "The requested update feed or download has not been published (HTTP 404). Try again later.";
  if (status == 429)
    return "The update server received too many requests (HTTP 429). Wait a moment before checking again.";
  if (status >= 500 && status <= 599)
    return fmt::format("The update server is temporarily unavailable (HTTP {}). Try again later.", status);
  if (status >= 300 && status <= 399)
    return with_product_name<
        "The update server returned a redirect. {product} requires a direct, verified download "
        "address.">;
  return fmt::format("The update server returned an unexpected response (HTTP {}).", status);
}

std::string update_transport_error(TransportFailure failure, std::string_view approved_host) {
  switch (failure) {
    case TransportFailure::timed_out:
      return "The update server did not respond in time. Try again.";
    case TransportFailure::connecting:
      return fmt::format(
          with_product_name<"{product} could not connect securely to the update server. Check access to {}, including "
                            "any VPN or proxy.">,
          approved_host);
    case TransportFailure::other:
      break;
  }
  return with_product_name<"{product} could not complete the update request. Try again.">;
}

Checked<VerifiedRelease> parse_release_feed(const json::Value& feed, std::string_view target, std::string_view key,
                                            std::string_view approved_host) {
  const json::Value* platforms = feed.is_object() && feed.contains("platforms") ? &feed["platforms"] : nullptr;
  if (!platforms || !platforms->is_object())
    return std::unexpected(std::string("The update server returned malformed release metadata. Try again later."));
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end())
    return std::unexpected(fmt::format(
        with_product_name<"This update feed has no release for {}. Your installed {product} is unchanged. Try again "
                          "after a compatible release is published.">,
        target_label(target)));
  static const json::Value null_value;
  const json::Value& signed_member =
      entry->is_object() && entry->contains("quorin_release") ? (*entry)["quorin_release"] : null_value;
  auto envelope = read_envelope(signed_member);
  if (!envelope)
    return std::unexpected(
        std::string(with_product_name<"This channel needs signed {product} release metadata. Check later or use a "
                                      "verified manual release.">));
  auto manifest = verify_release_envelope(*envelope, key);
  if (!manifest) return std::unexpected(manifest.error());
  auto version = feed.find("version");
  if (version == feed.end() || !version->is_string() || version->get<std::string>() != manifest->version ||
      manifest->platform != target)
    return std::unexpected(not_authenticated());
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return std::unexpected(not_authenticated());
  auto parsed = validate_update_url(url->get<std::string>(), approved_host);
  if (!parsed) return std::unexpected(parsed.error());
  auto expected_path = fmt::format("/quorin/releases/{}/{}/{}", manifest->version, manifest->sha256,
                                   artifact_file_name(manifest->platform));
  if (parsed->path != expected_path) return std::unexpected(not_authenticated());
  return VerifiedRelease{*envelope, *manifest, *parsed};
}

}  // namespace quorin::desktop::update_security
