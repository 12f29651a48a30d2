#include "tests/support/x_display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"

// Last: Xlib's macros (Status, Bool, None...) must not meet the headers above.
#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define HAVE_XLIB_HEADER 1
#endif

namespace testing_support {
namespace {

constexpr auto PATIENCE = std::chrono::seconds(10);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

}  // namespace

std::string find_on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
  }
  return {};
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

VirtualDisplay::VirtualDisplay() {
  std::string missing;
  for (const char* needed : {"Xvfb", "xdotool", "xwd", "convert"})
    if (find_on_path(needed).empty()) missing += std::string(missing.empty() ? "" : ", ") + needed;
  if (!missing.empty()) {
    unavailable_ = "not on PATH: " + missing;
    return;
  }
  directory_ = scratch_directory();

  // Xvfb picks a free display number itself and writes it to descriptor 3
  // once it accepts clients.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    unavailable_ = "no pipe for Xvfb";
    return;
  }
  const std::string server = find_on_path("Xvfb");
  server_ = ::fork();
  if (server_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (ready[1] == 3) ::fcntl(3, F_SETFD, 0);
    else ::dup2(ready[1], 3);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    ::execv(server.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(ready[1]);
  if (server_ < 0) {
    ::close(ready[0]);
    unavailable_ = "cannot start Xvfb";
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd source{ready[0], POLLIN, 0};
    if (::poll(&source, 1, static_cast<int>(POLL_INTERVAL.count())) <= 0) continue;
    char buffer[32];
    const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    unavailable_ = "Xvfb did not report a display number";
    return;
  }
  name_ = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  int status = 0;
  ::waitpid(server_, &status, 0);
}

std::string VirtualDisplay::tool(const std::string& name, const std::vector<std::string>& arguments,
                                 bool* ok) const {
  Run request;
  request.program = find_on_path(name);
  request.arguments = arguments;
  request.environment = {{"DISPLAY", name_}};
  request.working_directory = directory_;
  request.trace = false;
  request.dump = false;
  const Outcome outcome = run(request);
  if (ok) *ok = outcome.exit_status == 0;
  return outcome.standard_output;
}

std::vector<std::string> VirtualDisplay::windows(const std::string& title_pattern) const {
  return words(tool("xdotool", {"search", "--onlyvisible", "--name", title_pattern}, nullptr));
}

std::string VirtualDisplay::wait_for_window(const std::string& title_pattern) const {
  std::string found;
  eventually([&] {
    const auto ids = windows(title_pattern);
    if (!ids.empty()) found = ids.front();
    return !found.empty();
  });
  return found;
}

std::string VirtualDisplay::title(const std::string& window) const {
  std::string name = tool("xdotool", {"getwindowname", window}, nullptr);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

bool VirtualDisplay::press(const std::string& window, const std::vector<std::string>& keys) const {
  std::vector<std::string> arguments{"key", "--window", window};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  bool ok = false;
  tool("xdotool", arguments, &ok);
  return ok;
}

Picture VirtualDisplay::capture(const std::string& window) const {
  const std::string dump = directory_ + "/capture.xwd", picture = directory_ + "/capture.png";
  std::error_code ignored;
  std::filesystem::remove(picture, ignored);
  bool ok = false;
  tool("xwd", {"-id", window, "-silent", "-out", dump}, &ok);
  if (!ok) return {};
  tool("convert", {"xwd:" + dump, picture}, &ok);
  return ok ? read_png(picture) : Picture{};
}

bool VirtualDisplay::ask_to_close(const std::string& window) const {
#ifdef HAVE_XLIB_HEADER
  // libX11 is looked up at run time, as the programs look up SDL.
  void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(::dlsym(library, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(::dlsym(library, "XInternAtom"));
  auto send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(::dlsym(library, "XSendEvent"));
  auto sync = reinterpret_cast<int (*)(Display*, Bool)>(::dlsym(library, "XSync"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(::dlsym(library, "XCloseDisplay"));
  bool sent = false;
  Display* display = open_display && intern_atom && send_event && sync && close_display
                         ? open_display(name_.c_str())
                         : nullptr;
  if (display) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    sent = send_event(display, event.xclient.window, False, NoEventMask, &event) != 0;
    sync(display, False);
    close_display(display);
  }
  ::dlclose(library);
  return sent;
#else
  (void)window;
  return false;
#endif
}

bool VirtualDisplay::destroy(const std::string& window) const {
  bool ok = false;
  tool("xdotool", {"windowclose", window}, &ok);
  return ok;
}

bool VirtualDisplay::kill_client(const std::string& window) const {
  bool ok = false;
  tool("xdotool", {"windowkill", window}, &ok);
  return ok;
}

}  // namespace testing_support
