#pragma once
// A streaming GET for weight downloads, over the HTTP client: each piece of the body goes to a sink
// as it arrives, a stall (no data for a while) and a cancellation end the transfer, redirects are
// followed only to https (at most four in a row), and the system's proxy settings apply.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace quorin::api {

struct DownloadHead {
  unsigned status{0};
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
};

struct DownloadSink {
  // Called once with the final reply's head; false ends the transfer (the head is the answer).
  std::function<bool(const DownloadHead&)> head;
  // Called for each piece of the body; false stops the transfer.
  std::function<bool(std::string_view)> piece;
};

enum class DownloadEnd { complete, unreachable, canceled, interrupted, stalled, stopped_by_sink };

struct DownloadResult {
  DownloadEnd end{DownloadEnd::complete};
  std::optional<DownloadHead> head;  // present once a final reply arrived
};

DownloadResult download_get(const std::string& url, std::optional<std::uint64_t> range_from, DownloadSink& sink,
                            std::stop_token cancel, std::chrono::milliseconds stall,
                            std::chrono::milliseconds connect_timeout = std::chrono::seconds(20));

}  // namespace quorin::api
