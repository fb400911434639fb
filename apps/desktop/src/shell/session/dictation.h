#pragma once
// Starting and stopping a dictation, whoever asks (the recording shortcuts, the dictation
// commands, the writing modes' shortcuts, the tray, the panel and the page's commands): the
// commands the shell sends the page ("quorin-command") and the recorder's listening ahead, what a
// press and a release of each shortcut and each command do (the page is told of every press), a
// hold's release soon after its press being a tap, and a stop that waits until the page has begun
// the capture, so the page takes the start before the stop. Where a dictation is, it reads from
// the page's session messages. The shortcuts only map keys and commands onto these; the timing
// reads the session's clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "shell/session/session.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

// A start the shell or the page cannot take yet is told in a short notice.
inline constexpr std::string_view kBusyTitle = "Busy";
inline constexpr std::uint64_t kBusyNoticeMs = 2200;

// Asks the page to "start", "stop", "cancel" or "retry". `target` (epoch, session) must still be
// the page's when given; `mode` is the writing mode of a start. Refusals are silent but for the
// notices a user needs (busy, still starting).
void send_session_command(SessionContext& area, std::string_view action,
                          std::optional<SessionAddress> target = std::nullopt,
                          std::optional<std::string> mode = std::nullopt);

// A dictation is under way: a start on its way to the page, or the page capturing as `message`,
// its last, says.
bool dictation_under_way(const SessionState& session, const std::optional<json::Value>& message);
// The tray's dictate: the dictation under way is asked to stop, else one starts (in the writing
// mode `mode`, when given).
void start_or_stop(SessionContext& area, std::optional<std::string> mode = std::nullopt);
// A writing mode's shortcut went down: as the tray's dictate in the mode `profile_id`, and a
// capture the recorder still runs is asked to stop too.
void mode_pressed(SessionContext& area, std::string profile_id);

// The recording shortcut went down: with `toggle`, it ends the dictation under way or starts one
// that the next press ends; else it starts one that its release ends. False when a hold's start
// was not taken (the page still loading, or not yet reporting the last capture's end), so the
// press latches nothing and the held key's repeat asks again.
bool recording_pressed(SessionContext& area, bool toggle);
// The recording shortcut, whose text is `recording`, went up. A hold's release soon after its
// press is a tap, whichever way the press came: it records next to nothing, so its dictation is
// discarded at once (the microphone may still be opening) and the user is told how the shortcut
// works. A longer hold stops once no key of a modifier-only shortcut is down and the page has
// begun the capture, so that a short hold still records what was said from the press.
void recording_released(SessionContext& area, bool toggle, const std::string& recording);
// The cancel shortcut went down: the dictation under way is discarded.
void cancel_pressed(SessionContext& area);

// The dictation commands, which mean what they say whatever the shortcut's setting and do nothing
// when there is nothing to do; `made` is when the command was made, where it says so. Start is a
// hold's press; `ends_at_release` is what the page is told of its end. False when it could not be
// taken now (the page still loading, or busy), as its notice says.
bool start_command(SessionContext& area, bool ends_at_release, std::optional<SteadyTime> made = std::nullopt);
// Stop is the release of the hold the start began, else the end of the dictation under way.
void stop_command(SessionContext& area, const std::string& recording, std::optional<SteadyTime> made = std::nullopt);

// The page's session messages, as the shell reads them.
// The member `key` of `message` as text, when it is one.
const std::string* message_text(const json::Value& message, const char* key);
// The "state" of a session message is `state`.
bool session_state_is(const json::Value& message, std::string_view state);
// The "state" of a session message is "requesting" or "capturing".
bool session_in_capture(const json::Value& message);
// The "state" of a session message lies between the stop and the text: "saving", "saved",
// "queued" or "transcribing".
bool session_after_stop(const json::Value& message);
// The message's "session_id" text, when it has one.
std::optional<std::string> session_id_of(const json::Value& message);

}  // namespace quorin::desktop
