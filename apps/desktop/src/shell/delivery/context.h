#pragma once
// The context of the application a dictation goes into, for writing modes that use it: its
// window title, its selected text and the clipboard text, captured when the dictation starts.
// The captured selection is remembered so that a replacing paste can check it is still in place.
// One worker thread does every read, so a slow or hung application never blocks a command.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "quorin/platform/clipboard.h"
#include "quorin/platform/synthetic_input.h"
#include "shell/delivery/request_worker.h"

namespace quorin::desktop {

// What capture reads of a writing mode.
enum class ModeKind { regular, super, command };
struct ContextPolicy {
  bool application{false};
  bool selected_text{false};
  bool clipboard{false};
};
struct ModeProfileView {
  ModeKind kind{ModeKind::regular};
  ContextPolicy context;
};

struct ContextSnapshot {
  std::string application;
  std::string selected_text;
  std::string clipboard;
  bool operator==(const ContextSnapshot&) const = default;
};

struct ContextTiming {
  std::chrono::milliseconds capture_reply{5000};
  std::chrono::milliseconds recheck_reply{3000};
  std::chrono::milliseconds discard_reply{5000};
};

inline constexpr std::size_t kContextQueue = 8;

class ContextWorker {
 public:
  ContextWorker(platform::SyntheticInput* input, platform::Clipboard* clipboard, std::uint32_t own_pid,
                ContextTiming timing = {});

  // `operation` is the dictation's session id.
  std::expected<ContextSnapshot, std::string> capture_context(const std::string& operation,
                                                              const ModeProfileView& profile,
                                                              std::optional<platform::TargetWindow> target);
  // The selection and focus captured for `operation` are still in place.
  bool context_unchanged(const std::string& operation);
  // Forgets the remembered selection (of `operation` only, when given).
  std::expected<void, std::string> discard_captured_context(std::optional<std::string> operation);

 private:
  // The selection read for a dictation: its control, where it starts and what it holds.
  struct Remembered {
    std::string operation;
    platform::TargetWindow target;
    std::string control;
    std::size_t start{0};
    std::string selected_text;
  };

  std::expected<ContextSnapshot, std::string> capture_on_worker(const std::string& operation,
                                                                const ModeProfileView& profile,
                                                                std::optional<platform::TargetWindow> target);
  bool recheck_on_worker(const std::string& operation);
  bool target_in_front(const platform::TargetWindow& target);

  platform::SyntheticInput* input_;
  platform::Clipboard* clipboard_;
  std::uint32_t own_pid_;
  ContextTiming timing_;
  std::optional<Remembered> remembered_;  // worker thread only
  RequestWorker worker_{kContextQueue};   // last: its thread ends before the rest goes
};

}  // namespace quorin::desktop
