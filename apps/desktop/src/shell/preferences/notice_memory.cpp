#include "shell/preferences/notice_memory.h"

#include "lib/clock.h"
#include "lib/json.h"
#include "lib/log.h"
#include "storage/atomic_json.h"
#include "storage/start_document.h"

namespace quorin::desktop {

std::string to_json_text(const NoticeMemory& memory) {
  return std::string("{\"closed\":") + (memory.closed ? "true" : "false") +
         ",\"command_arrived\":" + (memory.command_arrived ? "true" : "false") + "}";
}

std::optional<NoticeMemory> read_notice_memory(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  NoticeMemory memory;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (!it->is_boolean()) return std::nullopt;
    if (it.key() == "closed")
      memory.closed = it->get<bool>();
    else if (it.key() == "command_arrived")
      memory.command_arrived = it->get<bool>();
    else
      return std::nullopt;
  }
  return memory;
}

std::filesystem::path notice_memory_path(const std::filesystem::path& data_root) {
  return data_root / "State" / "shortcut-notice.json";
}

NoticeMemory load_notice_memory(const std::filesystem::path& data_root) {
  const auto read = storage::read_start_document<NoticeMemory>(
      notice_memory_path(data_root), Clock::system().now_ms(), [](std::string_view text) {
        auto memory = read_notice_memory(text);
        return memory ? std::expected<NoticeMemory, std::string>(*memory)
                      : std::unexpected(std::string("not a notice memory"));
      });
  if (!read) {
    log::warn("The shortcut notice's memory could not be read ({}); the notice shows as on a first start.",
              read.error().detail);
    return {};
  }
  if (read->set_aside)
    log::warn("The shortcut notice's memory was refused and set aside as {}.", read->set_aside->filename().string());
  return read->value.value_or(NoticeMemory{});
}

bool save_notice_memory(const std::filesystem::path& data_root, const NoticeMemory& memory) {
  return storage::write_json_atomic(notice_memory_path(data_root), memory).has_value();
}

}  // namespace quorin::desktop
