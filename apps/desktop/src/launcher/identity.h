#pragma once
// The program's names on the system: the two executables, its version and the identifier it holds
// on the session bus, which the launcher and the desktop program must agree on.
namespace quorin::desktop {

inline constexpr const char* kAppIdentifier = "com.varnex.quorin";
inline constexpr const char* kVersion = "0.36.0";

// The program users run, and the desktop program beside it that it starts for every other command
// line: the window toolkit and the web engine take a tenth of a second to load, which a dictation
// command must not wait for.
inline constexpr const char* kLauncherName = "quorin";
inline constexpr const char* kShellProgramName = "quorin-shell";

}  // namespace quorin::desktop
