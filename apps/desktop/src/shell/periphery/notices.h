#pragma once
// The licence notices installed beside the program, the legal and key pages, and the folder of
// the notices. Nothing here writes a file; the index is read anew on every call.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_table.h"
#include "shell/periphery/periphery_context.h"

namespace quorin::desktop {

struct Notice {
  std::string path;  // relative to the application folder, under "notices/"
  std::string title;
  std::string group;
  std::string kind;  // "text" or "source"
};

inline constexpr std::uint64_t kMaxNoticeBytes = 32ull << 20;

std::span<const AreaCommand<PeripheryContext>> notice_commands();

// An absent index is an empty list.
std::expected<std::vector<Notice>, std::string> load_notices_index(const std::filesystem::path& app_dir);
// Only paths the index lists as "text" notices are read.
std::expected<std::string, std::string> read_notice_text(const std::filesystem::path& app_dir, std::string_view path);
// The fixed address of a legal link; none for any other kind.
std::optional<std::string> legal_link(std::string_view kind);

}  // namespace quorin::desktop
