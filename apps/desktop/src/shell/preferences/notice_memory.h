#pragma once
// What the window's start-up notice on the desktop's shortcuts remembers across starts, kept in
// "State/shortcut-notice.json": whether the user closed it for good, and whether a dictation
// command from the desktop arrived in the last run (the user has bound the commands, so the next
// start need not give them again).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::desktop {

struct NoticeMemory {
  bool closed{false};
  bool command_arrived{false};
  bool operator==(const NoticeMemory&) const = default;
};

std::string to_json_text(const NoticeMemory& memory);
// Strict: another key, a repeated key or a value that is not a boolean refuses the document.
std::optional<NoticeMemory> read_notice_memory(std::string_view text);

std::filesystem::path notice_memory_path(const std::filesystem::path& data_root);
// At start: none when there is no file or it cannot be read; a refused file is set aside beside
// itself and read as none.
NoticeMemory load_notice_memory(const std::filesystem::path& data_root);
// False when the file could not be written (the notice then only forgets sooner).
bool save_notice_memory(const std::filesystem::path& data_root, const NoticeMemory& memory);

}  // namespace quorin::desktop
