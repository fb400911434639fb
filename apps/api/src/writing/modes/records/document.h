#pragma once
// The writing modes document and its records, as stored in "settings.json", carried by the modes
// routes and handed over by the page. Reading is strict: exact member sets, no member twice, exact
// types (a revision of 1.0 is not an integer), null only where a member may be none; each record
// is also accepted as an array of its members' values in declaration order. Writing puts every
// member in declaration order, compact.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "latency/record.h"
#include "lib/json.h"
#include "lib/result.h"
#include "speech/provider_id.h"

namespace quorin::api::modes {

enum class Rewrite : std::uint8_t { light, polished, concise };
enum class Layout : std::uint8_t { automatic, single_line };

struct Formatting {
  Rewrite rewrite{Rewrite::polished};
  Layout layout{Layout::automatic};
  bool lists{true};
  bool remove_fillers{true};
  bool self_corrections{true};
  bool spoken_punctuation{true};
  bool operator==(const Formatting&) const = default;
};

struct ContextPolicy {
  bool application{false};
  bool selected_text{false};
  bool clipboard{false};
  bool operator==(const ContextPolicy&) const = default;
};

struct PromptVersion {
  std::string id;
  std::string name;
  std::string instructions;
  Formatting formatting;
  bool fast_processing{false};
  std::uint64_t created_at_ms{0};
  bool operator==(const PromptVersion&) const = default;
};

struct ModeProfile {
  std::string id;
  std::uint64_t revision{1};
  std::string name;
  ModeKind kind{ModeKind::regular};
  std::string instructions;
  std::optional<ModelSelection> text_model;
  ContextPolicy context;
  std::optional<std::string> shortcut;
  Formatting formatting;
  bool process_while_speaking{false};
  bool fast_processing{false};
  std::vector<PromptVersion> prompt_versions;
  std::optional<ModelSelection> fallback_model;
  std::optional<std::uint64_t> fallback_after_ms;
  std::optional<std::uint64_t> polish_timeout_ms;
  bool operator==(const ModeProfile&) const = default;
};

struct ModeSettings {
  std::uint64_t revision{1};
  std::string active;
  std::vector<ModeProfile> profiles;
  bool operator==(const ModeSettings&) const = default;
};

// A nested record's refusal names the member it came from.
template <class T>
void read_nested(json::ObjectReader& r, std::string_view key, Result<T, std::string> read, T& out) {
  if (read)
    out = std::move(*read);
  else
    r.fail(read.error() + " (in `" + std::string(key) + "`)");
}
// A `ModelSelection` member that may be null or missing.
std::optional<ModelSelection> read_optional_selection(json::ObjectReader& r, std::string_view key);

// The refusal names the member at fault; its wording is ours.
Result<Formatting, std::string> read_formatting(const json::Value& v);
Result<ContextPolicy, std::string> read_context_policy(const json::Value& v);
Result<PromptVersion, std::string> read_prompt_version(const json::Value& v);
Result<ModeProfile, std::string> read_mode_profile(const json::Value& v);
Result<ModeSettings, std::string> read_mode_settings(const json::Value& v);
// From text: the strict parser refuses a member given twice before the record is read.
Result<ModeSettings, std::string> read_mode_settings(std::string_view text);
Result<ModeProfile, std::string> read_mode_profile(std::string_view text);
// The version-one envelope around a document: {"api_version": "1", "data": ...} or ["1", ...].
Result<ModeSettings, std::string> read_enveloped_mode_settings(std::string_view text);

void write(json::Writer& w, const Formatting& f);
void write(json::Writer& w, const ContextPolicy& c);
void write(json::Writer& w, const PromptVersion& p);
void write(json::Writer& w, const ModeProfile& p);
void write(json::Writer& w, const ModeSettings& s);
std::string to_json_text(const ModeProfile& p);
std::string to_json_text(const ModeSettings& s);
// A profile read strictly, answered in its compact text form (the form a batch plan carries).
Result<std::string, std::string> read_profile_text(const json::Value& v);
json::Value to_value(const ModeProfile& p);
json::Value to_value(const ModeSettings& s);

// The built-in Super instructions before and after their rewrite.
extern const std::string_view kFormerSuperInstructions;
extern const std::string_view kSuperInstructions;
extern const std::string_view kCommandInstructions;

// Regular (active), Super and Command, each of revision 1, in a document of revision 1.
ModeSettings builtin_mode_profiles();

}  // namespace quorin::api::modes
