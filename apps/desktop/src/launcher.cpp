// The program users run. Its own command lines (a dictation command, the help, the version, a
// usage error) are answered from here, with no library loaded but D-Bus's, so a desktop's key
// binding reaches the recorder at once; every other command line becomes the desktop program
// beside this file, in this same process.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/identity.h"
#include "launcher/launcher_main.h"
#include "lib/product.h"
#include "quorin/platform/linux/instance_client.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = quorin::desktop::launcher_main(args)) return *status;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto shell = (ec ? std::filesystem::path() : self.parent_path()) / quorin::desktop::kShellProgramName;
  auto failure = quorin::platform::linux_desktop::replace_process(shell, argv);
  std::fprintf(stderr, "%s could not start %s: %s\n", quorin::kProductName, shell.c_str(), failure.c_str());
  return 1;
}
