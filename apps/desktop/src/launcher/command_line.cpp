#include "launcher/command_line.h"

#include <algorithm>
#include <initializer_list>

#include "launcher/identity.h"

namespace quorin::desktop {

namespace {

enum class Takes { nothing, directory, command };

struct Option {
  std::string_view name;
  Takes takes;
};

constexpr Option kOptions[] = {{"--hidden", Takes::nothing},      {"--autostart", Takes::nothing},
                               {"--user-root", Takes::directory}, {"--probe", Takes::directory},
                               {"--dictation", Takes::command},   {"--help", Takes::nothing},
                               {"--version", Takes::nothing}};

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::unexpected<std::string> wrong(const std::string& what) {
  return std::unexpected(std::string(kLauncherName) + ": " + what);
}

// "--name" alone or "--name=value".
bool names(std::string_view arg, std::string_view name) {
  return arg.starts_with(name) && (arg.size() == name.size() || arg[name.size()] == '=');
}

std::optional<FoundOption> find_first(const std::vector<std::string>& args,
                                      std::initializer_list<std::string_view> options) {
  for (std::size_t i = 0; i < args.size(); ++i)
    for (auto name : options) {
      if (!names(args[i], name)) continue;
      if (args[i].size() > name.size()) return FoundOption{args[i].substr(name.size() + 1)};
      return FoundOption{i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt};
    }
  return std::nullopt;
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  std::vector<std::string_view> given;
  auto has = [&](std::string_view name) { return std::ranges::find(given, name) != given.end(); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const auto equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    // "-h" is the short form of "--help", as most Linux programs take it.
    const std::string name = arg == "-h" ? "--help" : std::string(arg.substr(0, equals));
    const auto* option = std::ranges::find(kOptions, std::string_view(name), &Option::name);
    if (option == std::end(kOptions))
      return wrong((arg.starts_with("-") ? "unknown option " : "unexpected argument ") + in_quotes(arg));
    if (has(name)) return wrong(name + " is given twice");
    given.push_back(option->name);

    std::string value;
    if (option->takes == Takes::nothing) {
      if (equals != std::string_view::npos) return wrong(name + " takes no value: " + in_quotes(arg));
    } else if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return wrong(name + (option->takes == Takes::directory ? " needs an absolute directory"
                                                             : " needs a command: start, stop, toggle or cancel"));
    }

    if (name == "--hidden") {
      line.flags.hidden = true;
    } else if (name == "--autostart") {
      line.flags.autostart = true;
    } else if (name == "--help") {
      line.help = true;
    } else if (name == "--version") {
      line.version = true;
    } else if (name == "--dictation") {
      line.dictation = platform::parse_dictation_command(value);
      if (!line.dictation)
        return wrong(in_quotes(value) + " is not a dictation command: give start, stop, toggle or cancel");
    } else {
      std::filesystem::path root(value);
      if (!root.is_absolute()) return wrong(name + " " + in_quotes(value) + ": " + kRootNotAbsoluteMessage);
      line.flags.root = root;
      line.flags.probe = name == "--probe";
    }
  }
  // Both name the data folder.
  if (has("--user-root") && has("--probe")) return wrong("--probe and --user-root cannot be given together");
  // A dictation command goes to the copy that runs; it starts nothing.
  for (const char* start_option : {"--hidden", "--autostart", "--probe"})
    if (line.dictation && has(start_option))
      return wrong(std::string("--dictation cannot be given with ") + start_option);
  return line;
}

std::optional<FoundOption> find_option(const std::vector<std::string>& args, std::string_view name) {
  return find_first(args, {name});
}

std::optional<FoundOption> find_probe(const std::vector<std::string>& args) {
  return find_first(args, {"--probe", "--dictation-probe"});
}

std::string launch_line(const StartupFlags& flags) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("launch hidden=") + b(flags.hidden) + " autostart=" + b(flags.autostart) +
         " probe=" + b(flags.probe);
}

}  // namespace quorin::desktop
