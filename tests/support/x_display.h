// An X server of a test's own (Xvfb, on a display number it picks itself)
// and the X tools that find its windows, type into them, read them back and
// close them. Every wait here is bounded and polls; none is a measurement.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/png_reader.h"

namespace testing_support {

// Where the tool is on PATH, or empty.
std::string find_on_path(const std::string& tool);

// Polls the condition until it holds or a few seconds have gone by; returns
// whether it held.
bool eventually(const std::function<bool()>& condition);

class VirtualDisplay {
 public:
  VirtualDisplay();  // starts Xvfb; see unavailable()
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Empty when the server runs; else why not (a tool missing, no start).
  const std::string& unavailable() const { return unavailable_; }
  const std::string& name() const { return name_; }  // the value for DISPLAY

  // Ids of the windows whose title matches the pattern (xdotool's regular
  // expression), at this moment.
  std::vector<std::string> windows(const std::string& title_pattern) const;
  // The first such window, waited for; empty when none came.
  std::string wait_for_window(const std::string& title_pattern) const;
  std::string title(const std::string& window) const;

  // Key presses sent to the window, named as xdotool names them ("q",
  // "shift+a", "ctrl+b", "Up", "F12"), one after the other.
  bool press(const std::string& window, const std::vector<std::string>& keys) const;
  // What the window shows (xwd, then convert); width 0 when it cannot be read.
  Picture capture(const std::string& window) const;

  // Ways the window can be closed from outside the program.
  bool ask_to_close(const std::string& window) const;  // WM_DELETE_WINDOW, as a window manager sends it
  bool destroy(const std::string& window) const;       // xdotool windowclose
  bool kill_client(const std::string& window) const;   // xdotool windowkill

 private:
  std::string tool(const std::string& name, const std::vector<std::string>& arguments, bool* ok) const;

  pid_t server_ = -1;
  std::string name_;
  std::string unavailable_;
  std::string directory_;  // where the tools run and captures are kept
};

}  // namespace testing_support
