#pragma once
// What delivery tells the user. Sentences that name the platform are given here in their Linux
// form (the desktop instead of Windows; clipboard history is not something this desktop keeps).
#include "lib/product.h"

namespace quorin::desktop::delivery_text {

// Failures of the paste core: nothing useful reached the clipboard.
inline constexpr const char* kClipboardBusy = "Clipboard is busy. Copy the saved transcript from history.";
inline constexpr const char* kDiscardedBeforeInsert = "The dictation was discarded before its text was inserted.";
inline constexpr const char* kCopyFailed = "Clipboard copy failed. The transcript is saved in history.";
inline constexpr const char* kTrayClipboardBusy = "Clipboard is busy. Try again in a moment.";

// Copy-only outcomes and the paste.
inline constexpr const char* kNoTarget = "Copied to clipboard. Paste it where you need it.";
inline constexpr const char* kOwnWindow =
    "Copied to clipboard. Start with the global shortcut in another app for automatic paste.";
inline constexpr const char* kDiscarded = "Copied to clipboard. The dictation was discarded, so it was not pasted.";
inline constexpr const char* kTargetClosed =
    "Copied to clipboard. The application you dictated into has closed, so automatic paste was skipped.";
inline constexpr const char* kKeysHeld = "Copied to clipboard. Release shortcut keys and paste manually.";
inline constexpr const char* kClipboardChanged =
    "Clipboard changed after transcription. Automatic paste was skipped; your transcript is saved in history.";
inline constexpr const char* kFocusChanged =
    "Copied to clipboard. The selected text or focus changed, so replacement was skipped.";
inline constexpr const char* kNewerSession =
    "Copied to clipboard. A newer dictation started in another window, so this one was not pasted into its own.";
inline constexpr const char* kFocusRefused =
    "Copied to clipboard. The desktop would not return focus to the application you dictated into; paste it where "
    "you need it.";
inline constexpr const char* kThirdGate =
    "Input, clipboard or focus changed before paste. Your transcript is saved in history.";
inline constexpr const char* kLastGate = "Input or focus changed before paste. The transcript is saved in history.";
inline constexpr const char* kPasteBlocked =
    "Copied to clipboard. This application blocked automatic paste; paste manually.";
inline constexpr const char* kKeyboardRefused =
    "Copied to clipboard. Your desktop refused keyboard access, so the paste was not sent; paste it yourself, or "
    "ask again in Settings.";
inline constexpr const char* kKeyboardFailed =
    "Copied to clipboard. Your desktop gave no keyboard access for the paste; paste it yourself.";
inline constexpr const char* kKeyboardAsking =
    "Copied to clipboard. Your desktop is still asking whether to allow keyboard access; paste it yourself this "
    "time.";
inline constexpr const char* kPasteSent = "Copied; paste sent to the active application.";
inline constexpr const char* kNotPreserved = " Previous clipboard contents could not be preserved.";
inline constexpr const char* kUnverified =
    " Clipboard restoration could not be verified; dictation remains on the clipboard.";
inline constexpr const char* kNewerCopyKept = " A newer clipboard copy was kept.";

// After a confirmed paste.
inline constexpr const char* kRestoreFailed =
    with_product_name<"Clipboard restoration failed after paste. The transcript remains in {product} history.">;
inline constexpr const char* kRestoredWasEmpty = "Previous clipboard restored after paste; it was previously empty.";
inline constexpr const char* kRestoredPrivate = with_product_name<
    "Previous clipboard restored after paste. Dictation was marked private for clipboard managers; "
    "it remains in {product} history.">;
inline constexpr const char* kRestoredNoHistory = with_product_name<
    "Previous clipboard restored after paste. This desktop keeps no clipboard history; dictation "
    "remains in {product} history.">;

}  // namespace quorin::desktop::delivery_text
