#pragma once
// The channel feed and update addresses: the endpoint template made into the feed's address, the
// approved-address rule every update address passes, the messages of unsuccessful replies, and a
// fetched feed read into a verified release.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "update_security/release.h"

namespace quorin::desktop::update_security {

// The target of this build.
inline constexpr std::string_view kRunningTarget = "linux-x86_64";

// An address that passed the approved-address rule.
struct UpdateUrl {
  std::string text;  // as given
  std::string path;  // as serialised, without query and fragment
};

struct VerifiedRelease {
  Envelope envelope;  // exactly as received
  Manifest manifest;
  UpdateUrl artifact_url;
};

// "{{platform}}" replaced by the target, then the approved-address rule.
Checked<UpdateUrl> update_feed_url(std::string_view endpoint_template, std::string_view target,
                                   std::string_view approved_host);
Checked<UpdateUrl> validate_update_url(std::string_view address, std::string_view approved_host);
// The artifact's file name of a target; empty for an unknown one.
std::string_view artifact_file_name(std::string_view target);

// The message of an unsuccessful HTTP status (only 200 succeeds).
std::string update_http_error(unsigned status);
// Transport failures: timed out, failed while connecting, or anything else.
enum class TransportFailure { timed_out, connecting, other };
std::string update_transport_error(TransportFailure failure, std::string_view approved_host);

Checked<VerifiedRelease> parse_release_feed(const json::Value& feed, std::string_view target, std::string_view key,
                                            std::string_view approved_host);

}  // namespace quorin::desktop::update_security
