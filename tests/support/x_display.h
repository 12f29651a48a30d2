// An X server of a test's own (Xvfb, on a display number it picks itself, of
// the screen size asked for), a window manager on it when a test wants one,
// and the X tools that find its windows, type into them, size them, read them
// back and close them. Every wait here is bounded and polls; none is a
// measurement.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/png_reader.h"

namespace testing_support {

// Where the tool is on PATH, or empty.
std::string find_on_path(const std::string& tool);

// Polls the condition until it holds or a few seconds have gone by; returns
// whether it held.
bool eventually(const std::function<bool()>& condition);

struct WindowSize {
  int width = 0, height = 0;
  bool operator==(const WindowSize&) const = default;
};

class VirtualDisplay {
 public:
  // Starts Xvfb with one screen of that size; see unavailable(). Without a
  // window manager the whole screen is the usable area.
  explicit VirtualDisplay(int width = 1280, int height = 1024);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Empty when the server runs; else why not (a tool missing, no start).
  const std::string& unavailable() const { return unavailable_; }
  const std::string& name() const { return name_; }  // the value for DISPLAY
  // What a program run on this display is given: DISPLAY, and a session bus
  // that is not there. Without one, libdbus (which SDL starts) would fork to
  // launch a bus from the window thread, and under AddressSanitizer that
  // child can hang in the allocator's lock, held by the program's thread as
  // it forked, and the window with it.
  std::map<std::string, std::string> environment() const;
  WindowSize screen() const { return screen_; }

  // Starts evilwm, with a frame 1 dot wide around each window, and waits
  // until it has taken the screen. Empty when it runs; else why not.
  std::string start_window_manager();

  // Ids of the windows whose title matches the pattern (xdotool's regular
  // expression), at this moment.
  std::vector<std::string> windows(const std::string& title_pattern) const;
  // The first such window, waited for; empty when none came.
  std::string wait_for_window(const std::string& title_pattern) const;
  std::string title(const std::string& window) const;
  // The window's inside, without a window manager's frame; 0x0 when unknown.
  WindowSize size(const std::string& window) const;
  bool resize(const std::string& window, WindowSize size) const;  // xdotool windowsize

  // Key presses sent to the window, named as xdotool names them ("q",
  // "shift+a", "ctrl+b", "Up", "F12"), one after the other; false only when
  // they could not be sent and the window is still there.
  bool press(const std::string& window, const std::vector<std::string>& keys) const;
  // What the window shows (an xwd dump, read here); width 0 when it cannot be read.
  Picture capture(const std::string& window) const;

  // Ways the window can be closed from outside the program.
  bool ask_to_close(const std::string& window) const;  // WM_DELETE_WINDOW, as a window manager sends it
  bool destroy(const std::string& window) const;       // xdotool windowclose
  bool kill_client(const std::string& window) const;   // xdotool windowkill

 private:
  std::string tool(const std::string& name, const std::vector<std::string>& arguments, bool* ok) const;

  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  WindowSize screen_;
  std::string name_;
  std::string unavailable_;
  std::string directory_;  // where the tools run and captures are kept
};

}  // namespace testing_support
