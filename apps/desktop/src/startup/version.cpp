// The shell's own version, reported in diagnostics.
namespace quorin::desktop {
const char* shell_version() { return "0.1.0"; }
}  // namespace quorin::desktop
