#pragma once
// Message dialogs of the program.
#include <string>

namespace quorin::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A message dialog that does not block the caller.
  virtual void message(std::string title, std::string text) = 0;
};

}  // namespace quorin::platform
