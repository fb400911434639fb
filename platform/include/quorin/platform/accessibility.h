#pragma once
// Whether assistive technologies can reach the program: the desktop's accessibility bus answers.
namespace quorin::platform {

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Asks the bus; may wait for it up to about two seconds, so never on the UI thread.
  virtual bool bus_answers() = 0;
};

}  // namespace quorin::platform
