#include "shell/system/autostart.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "lib/config.h"
#include "lib/product.h"
#include "lib/store.h"
#include "quorin/platform/file_io.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

// An argument in double quotes, with the characters the Exec key reserves escaped.
std::string exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c == '%' ? "%%" : std::string(1, c);
  }
  return out + '"';
}

// A string value of a desktop entry: the format's escapes for a backslash, a line break, a tab
// and a carriage return.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// What a desktop entry's value cannot hold: text that is not UTF-8 (the desktop refuses the whole
// entry then), or a control byte that the format has no escape for.
bool uncarried(std::string_view text) {
  return !api::is_valid_utf8(text) || std::ranges::any_of(text, [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == '\x7f';
  });
}

bool uncarried(const AutostartEntry& entry) {
  return uncarried(entry.program.string()) ||
         std::ranges::any_of(entry.arguments, [](const std::string& argument) { return uncarried(argument); });
}

std::string read_text(const fs::path& path) {
  std::string text;
  int fd = platform::open_file(path, platform::open_flags::read | platform::open_flags::no_follow);
  if (fd < 0) return text;
  char buffer[4096];
  for (std::ptrdiff_t n; (n = platform::read_some(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;)
    text.append(buffer, static_cast<std::size_t>(n));
  platform::close_file(fd);
  return text;
}

}  // namespace

AutostartEntry autostart_entry(const fs::path& config_home, const std::string& id, const fs::path& program,
                               const fs::path& data_root, bool default_root) {
  AutostartEntry entry;
  if (!config_home.empty()) entry.file = config_home / "autostart" / (id + ".desktop");
  entry.program = program;
  entry.arguments = {"--autostart"};
  if (!default_root) entry.arguments.insert(entry.arguments.end(), {"--user-root", data_root.string()});
  return entry;
}

std::string autostart_exec(const AutostartEntry& entry) {
  std::string exec = exec_argument(entry.program.string());
  for (const auto& argument : entry.arguments) exec += ' ' + exec_argument(argument);
  return string_value(exec);
}

std::string autostart_text(const AutostartEntry& entry) {
  return with_product_name<
             "[Desktop Entry]\nType=Application\nName={product}\nComment=Starts {product} at "
             "sign-in.\nExec="> +
         autostart_exec(entry) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool autostart_enabled(const AutostartEntry& entry) {
  // An entry that an earlier version wrote for a path the desktop cannot read starts nothing.
  if (entry.file.empty() || entry.program.empty() || uncarried(entry)) return false;
  const std::string text = read_text(entry.file);
  const std::string exec = "Exec=" + autostart_exec(entry);
  bool starts_us = false;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    starts_us = starts_us || line == exec;
  }
  return starts_us;
}

std::expected<void, std::string> apply_autostart(const AutostartEntry& entry, bool on) {
  if (entry.program.empty()) return std::unexpected(std::string(kProgramPathUnavailable));
  if (entry.file.empty()) return std::unexpected(std::string(kAutostartFailed));
  if (!on) {
    std::error_code ec;
    if (platform::remove_file(entry.file) || !fs::exists(fs::symlink_status(entry.file, ec))) return {};
    return std::unexpected(std::string(kAutostartFailed));
  }
  if (uncarried(entry) || !api::ensure_store_dir(entry.file.parent_path()) ||
      !api::write_store_text(entry.file, autostart_text(entry), api::FailedTemporary::remove))
    return std::unexpected(std::string(kAutostartFailed));
  return {};
}

}  // namespace quorin::desktop
