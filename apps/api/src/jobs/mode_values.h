#pragma once
// The values of the writing modes that the shell hands back and forth with the service: a mode
// profile and the settings that list them, the context captured for a dictation, and what
// delivery reads and records of a job's live mode attempt.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "latency/record.h"
#include "lib/json.h"
#include "lib/result.h"

namespace quorin::api {

struct ModeProfile {
  std::string id;
  ModeKind kind{ModeKind::regular};
  bool application{false};
  bool selected_text{false};
  bool clipboard{false};
  std::optional<std::string> shortcut;  // the text of the mode's own shortcut
  json::Value document;                 // the whole profile, copied unchanged into the snapshot

  // The context is captured in the background for this mode.
  bool wants_context() const;
  static Result<ModeProfile, std::string> from_json(const json::Value& v);
};

struct ModeSettings {
  std::uint64_t revision{1};
  std::string active;
  std::vector<ModeProfile> profiles;
  json::Value document;  // the whole document as stored
};

// The three context texts of a snapshot.
struct ContextSnapshot {
  std::string application;
  std::string selected_text;
  std::string clipboard;
};

// The live attempt, as far as delivery reads it.
struct LiveAttempt {
  enum class State { pending, succeeded, failed };
  std::string id;
  std::string kind;  // the profile's kind: "regular", "super" or "command"
  State state{State::pending};
  std::string text;  // the output, once succeeded
  bool original_used{false};
  bool fallback_used{false};
  json::Value selected_model;  // null when none
};

struct DeliveryState {
  bool captured_mode{false};  // the recording has a captured mode: only its live attempt's text goes out
  std::optional<LiveAttempt> live;
};

// The text to deliver for a job and how it came about.
struct DeliveryText {
  std::string text;
  bool original_used{false};
  bool fallback_used{false};
  json::Value selected_model;  // null when none
  std::optional<std::string> notice;
};

// What the delivery did.
struct DeliveryFacts {
  bool copied{false};
  bool pasted{false};
  std::optional<std::string> app;
  std::optional<std::uint64_t> stop_to_delivery_ms;
};

}  // namespace quorin::api
