#include "shell/tray/tray_rows.h"

#include <array>
#include <utility>

#include "lib/product.h"
#include "shell/periphery/platform_texts.h"

namespace quorin::desktop {

namespace {

using enum TrayRowKind;

TrayRow action(std::string id, std::string label, std::string icon = {}) {
  TrayRow row;
  row.id = std::move(id);
  row.label = std::move(label);
  row.icon = std::move(icon);
  return row;
}
TrayRow note(std::string label) { return action({}, std::move(label)); }
TrayRow toggle(TrayRowKind kind, std::string id, std::string label, bool checked) {
  auto row = action(std::move(id), std::move(label));
  row.kind = kind;
  row.checked = checked;
  return row;
}
TrayRow divider() {
  TrayRow row;
  row.kind = Divider;
  return row;
}
TrayRow heading(std::string label, std::optional<std::int64_t> at_ms = std::nullopt) {
  TrayRow row;
  row.kind = Heading;
  row.label = std::move(label);
  row.time_ms = at_ms;
  return row;
}
TrayRow submenu(std::string label, std::string icon, std::string detail, std::vector<TrayRow> rows) {
  TrayRow row;
  row.kind = Submenu;
  row.label = std::move(label);
  row.icon = std::move(icon);
  row.detail = std::move(detail);
  row.rows = std::move(rows);
  return row;
}
// The detail is a chord drawn as key caps when there is one.
void set_keys(TrayRow& row, const std::string& chord) {
  row.detail = chord;
  row.keys = !chord.empty();
}

std::string join_parts(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

template <class T>
const T* selected_of(const std::vector<T>& list) {
  for (const auto& item : list)
    if (item.selected) return &item;
  return nullptr;
}

std::string short_label_of(const std::vector<TrayChoice>& list) {
  const auto* s = selected_of(list);
  return s ? s->short_label : std::string();
}

std::string active_mode_name(const TrayModel& m) {
  for (const auto& mode : m.modes)
    if (mode.active) return mode.name;
  return {};
}

TrayRow status_row(const TrayModel& m) {
  const auto* mic = selected_of(m.microphones);
  const std::string mic_part = mic ? (mic->id ? mic->label : "Default microphone") : std::string();
  const std::string engine = short_label_of(m.engines), language = short_label_of(m.language_presets),
                    mode = active_mode_name(m);
  TrayRow row;
  row.kind = Status;
  row.id = "open";
  switch (m.status) {
    case TrayStatus::Starting:
      row.label = "Getting ready", row.tone = "starting", row.detail = with_product_name<"{product} is starting">;
      break;
    case TrayStatus::Ready:
      // The window says the same when the chosen model cannot transcribe yet.
      if (const auto* chosen = selected_of(m.engines); chosen && !chosen->enabled)
        row.label = "Model not ready", row.tone = "starting", row.detail = join_parts({engine, chosen->detail});
      else
        row.label = "Ready to dictate", row.tone = "ready", row.detail = join_parts({engine, language, mode});
      break;
    case TrayStatus::Opening:
      row.label = "Opening the microphone", row.tone = "recording", row.detail = join_parts({mic_part, mode});
      break;
    case TrayStatus::Capturing:
      row.label = "Recording", row.tone = "recording", row.detail = join_parts({mic_part, mode});
      break;
    case TrayStatus::Working:
      row.label = "Transcribing", row.tone = "working", row.detail = join_parts({engine, language, mode});
      break;
    case TrayStatus::Failed:
      row.label = "The last dictation failed", row.tone = "failed";
      row.detail = m.audio_saved ? "Your audio is saved. Open to retry." : "Open for details.";
      break;
  }
  if (m.status == TrayStatus::Capturing) row.time_ms = m.recording_since_ms;
  return row;
}

std::vector<TrayRow> microphone_rows(const TrayModel& m) {
  std::vector<TrayRow> rows;
  if (m.microphone_error)
    rows.push_back(note(*m.microphone_error));
  else if (m.microphones.empty())
    rows.push_back(note("Reading microphones…"));
  for (std::size_t i = 0; i < m.microphones.size(); ++i) {
    const auto& mic = m.microphones[i];
    if (i == 1) rows.push_back(divider());
    auto row = toggle(Check, "mic:" + mic.id.value_or(""), mic.label, mic.selected);
    row.enabled = !m.recorder_active;
    rows.push_back(std::move(row));
  }
  if (m.recorder_active) {
    rows.push_back(divider());
    rows.push_back(note("Stop recording to change the microphone"));
  }
  rows.push_back(divider());
  rows.push_back(action("settings:microphone", "Microphone settings…", "settings"));
  return rows;
}

std::vector<TrayRow> language_rows(const TrayModel& m) {
  std::vector<TrayRow> rows;
  if (m.language_presets.empty()) rows.push_back(note("Language settings unavailable"));
  for (const auto& preset : m.language_presets) {
    auto row = toggle(Check, "lang:" + preset.id, preset.label, preset.selected);
    row.enabled = preset.enabled;
    rows.push_back(std::move(row));
  }
  if (!m.language_note.empty()) {
    rows.push_back(divider());
    rows.push_back(note(m.language_note));
  }
  return rows;
}

std::vector<TrayRow> engine_rows(const TrayModel& m) {
  std::vector<TrayRow> rows;
  if (m.engines.empty()) rows.push_back(note("Model setup unavailable"));
  for (bool local : {true, false}) {
    bool headed = false;
    for (const auto& engine : m.engines) {
      if (engine.id.starts_with("local:") != local) continue;
      if (!std::exchange(headed, true)) rows.push_back(heading(local ? "On this computer" : "Cloud"));
      auto row = toggle(Check, "model:" + engine.id, engine.label, engine.selected);
      row.detail = engine.detail;
      row.enabled = engine.enabled;
      rows.push_back(std::move(row));
    }
  }
  rows.push_back(divider());
  if (!m.key_providers.empty()) {
    std::vector<TrayRow> keys;
    for (const auto& p : m.key_providers) keys.push_back(action("key-set:" + p.provider, "Set " + p.label + " key…"));
    for (const auto& p : m.key_providers)
      if (p.has_key) keys.push_back(action("key-clear:" + p.provider, "Remove " + p.label + " key"));
    rows.push_back(submenu("API keys", "key", {}, std::move(keys)));
  }
  rows.push_back(action("settings:engine", "Speech engine settings…", "settings"));
  return rows;
}

std::vector<TrayRow> mode_rows(const TrayModel& m) {
  std::vector<TrayRow> rows;
  for (const auto& mode : m.modes) {
    auto row = toggle(Check, "mode:" + mode.id, mode.name, mode.active);
    if (mode.ready)
      set_keys(row, mode.shortcut);
    else
      row.detail = "Needs a text model", row.enabled = mode.active;
    rows.push_back(std::move(row));
  }
  rows.push_back(divider());
  rows.push_back(action("settings:modes", "Mode settings…", "settings"));
  return rows;
}

constexpr std::array<std::array<const char*, 3>, 12> kSettingsSections{{
    {"engine", "Speech engine", "engine"},
    {"shortcuts", "Shortcuts & pasting", "keyboard"},
    {"microphone", "Microphone & sound", "mic"},
    {"panel", "Floating panel", "panel"},
    {"modes", "Modes", "wand"},
    {"text", "Text models", "sparkles"},
    {"keys", "API keys", "key"},
    {"general", "General", "general"},
    {"appearance", "Appearance", "palette"},
    {"account", "Account & sync", "user"},
    {"data", "Privacy & data", "shield"},
    {"about", "About & updates", "info"},
}};

}  // namespace

std::string tray_preview(std::string_view text) {
  std::string collapsed;
  std::size_t i = 0;
  auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) {
      if (!collapsed.empty()) collapsed += ' ';
      collapsed.append(text.substr(start, i - start));
    }
  }
  // Count Unicode scalar values: every byte that does not continue a sequence starts one.
  std::size_t chars = 0, cut = collapsed.size();
  for (std::size_t b = 0; b < collapsed.size(); ++b) {
    if ((static_cast<unsigned char>(collapsed[b]) & 0xC0) == 0x80) continue;
    if (chars == 52) {
      cut = b;
      break;
    }
    ++chars;
  }
  if (cut < collapsed.size()) return "“" + collapsed.substr(0, cut) + "…”";
  return "“" + collapsed + "”";
}

std::vector<TrayRow> build_tray_rows(const TrayModel& m) {
  std::vector<TrayRow> rows;
  rows.push_back(status_row(m));

  auto dictate = m.busy ? action("dictate", "Stop and paste", "stop") : action("dictate", "Start dictation", "mic");
  set_keys(dictate, m.recording_shortcut);
  dictate.enabled = m.session_known;
  rows.push_back(std::move(dictate));
  if (m.can_discard) {
    auto cancel = action("cancel", "Discard dictation", "trash");
    set_keys(cancel, m.cancel_shortcut);
    rows.push_back(std::move(cancel));
  }
  rows.push_back(divider());

  const auto& last = m.last_dictation;
  rows.push_back(heading("Last dictation", last ? std::optional(last->at_ms) : std::nullopt));
  if (!last) {
    rows.push_back(note("Nothing dictated yet"));
  } else {
    rows.push_back(note(tray_preview(last->text)));
    rows.push_back(action("copy-pasted", "Copy it again", "copy"));
    if (last->raw_text != last->text) rows.push_back(action("copy-raw", "Copy as spoken", "quote"));
    rows.push_back(action("show-last", with_product_name<"Open in {product}">, "text"));
  }
  rows.push_back(divider());

  const auto* mic = selected_of(m.microphones);
  rows.push_back(submenu("Microphone", "mic",
                         m.recorder_active ? "In use"
                         : mic             ? mic->label
                                           : "",
                         microphone_rows(m)));
  rows.push_back(submenu("Language", "globe", short_label_of(m.language_presets), language_rows(m)));
  rows.push_back(submenu("Speech model", "engine", short_label_of(m.engines), engine_rows(m)));
  if (!m.modes.empty()) rows.push_back(submenu("Mode", "wand", active_mode_name(m), mode_rows(m)));
  rows.push_back(divider());

  auto restore = action("restore-panel", "Restore floating panel", "window");
  restore.enabled = m.panel_enabled;
  rows.push_back(submenu("Preferences", "preferences", {},
                         {toggle(Switch, "toggle:overlay", "Floating panel", m.panel_enabled),
                          toggle(Switch, "toggle:sounds", "Start and stop sounds", m.sounds),
                          toggle(Switch, "toggle:duck", "Quiet other audio while dictating", m.duck_audio),
                          toggle(Switch, "toggle:startup", platform_texts::kStartAtLogin, m.launch_at_login), divider(),
                          std::move(restore)}));
  std::vector<TrayRow> settings;
  for (const auto& [key, label, icon] : kSettingsSections)
    settings.push_back(action(std::string("settings:") + key, label, icon));
  settings.push_back(divider());
  settings.push_back(action("data-folder", "Open data folder", "folder"));
  rows.push_back(submenu("Settings", "settings", {}, std::move(settings)));
  rows.push_back(divider());
  rows.push_back(action("quit", with_product_name<"Quit {product}">, "power"));
  return rows;
}

json::Value serialize_tray_row(const TrayRow& row) {
  auto time = [&] { return row.time_ms ? json::Value(*row.time_ms) : json::Value(); };
  switch (row.kind) {
    case Action:
      if (row.id.empty()) return {{"kind", "note"}, {"label", row.label}, {"detail", row.detail}};
      return {{"kind", "action"}, {"id", row.id},     {"label", row.label},    {"detail", row.detail},
              {"keys", row.keys}, {"icon", row.icon}, {"enabled", row.enabled}};
    case Check:
    case Switch:
      return {{"kind", row.kind == Check ? "check" : "switch"},
              {"id", row.id},
              {"label", row.label},
              {"detail", row.detail},
              {"keys", row.keys},
              {"icon", row.icon},
              {"enabled", row.enabled},
              {"checked", row.checked}};
    case Submenu: {
      json::Value rows = json::Value::array();
      for (const auto& r : row.rows) rows.push_back(serialize_tray_row(r));
      return {{"kind", "submenu"}, {"label", row.label},     {"detail", row.detail},
              {"icon", row.icon},  {"enabled", row.enabled}, {"rows", std::move(rows)}};
    }
    case Divider:
      return {{"kind", "divider"}};
    case Status:
      return {{"kind", "status"}, {"id", row.id},       {"label", row.label},    {"detail", row.detail},
              {"tone", row.tone}, {"since_ms", time()}, {"enabled", row.enabled}};
    case Heading:
      return {{"kind", "heading"}, {"label", row.label}, {"at_ms", time()}};
  }
  return {};
}

}  // namespace quorin::desktop
