#include "tests/support/x_display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/support/run_program.h"

// Last: Xlib's macros (Status, Bool, None...) must not meet the headers above.
#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define HAVE_XLIB_HEADER 1
#endif

namespace testing_support {
namespace {

// How long a window, a screen picture or the display is waited for: a
// sanitizer build on a machine that runs every test at once can take over
// ten seconds to map a window. Only a failing wait takes this long.
constexpr auto PATIENCE = std::chrono::seconds(30);
// Short beside what the conditions cost (a look at a file, an X tool run),
// so that a condition is seen a few milliseconds after it comes to hold.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

#ifdef HAVE_XLIB_HEADER
// A connection to the display through libX11, looked up at run time as the
// programs look up SDL; usable() is false when either cannot be had.
class XConnection {
 public:
  explicit XConnection(const std::string& name) {
    library_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library_) return;
    auto open_display = reinterpret_cast<Display* (*)(const char*)>(::dlsym(library_, "XOpenDisplay"));
    close_display = reinterpret_cast<int (*)(Display*)>(::dlsym(library_, "XCloseDisplay"));
    intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(::dlsym(library_, "XInternAtom"));
    send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(::dlsym(library_, "XSendEvent"));
    x_sync = reinterpret_cast<int (*)(Display*, Bool)>(::dlsym(library_, "XSync"));
    root_window = reinterpret_cast<Window (*)(Display*)>(::dlsym(library_, "XDefaultRootWindow"));
    get_window_property =
        reinterpret_cast<int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                 unsigned long*, unsigned char**)>(::dlsym(library_, "XGetWindowProperty"));
    x_free = reinterpret_cast<int (*)(void*)>(::dlsym(library_, "XFree"));
    if (open_display && close_display && intern_atom && send_event && x_sync && root_window && get_window_property &&
        x_free)
      display = open_display(name.c_str());
  }
  ~XConnection() {
    if (display) close_display(display);
    if (library_) ::dlclose(library_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool usable() const { return display != nullptr; }

  // Whether the root window has the property at all.
  bool root_has(const char* property) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    const int status = get_window_property(display, root_window(display), intern_atom(display, property, False), 0,
                                           1, False, AnyPropertyType, &type, &format, &count, &after, &value);
    if (value) x_free(value);
    return status == Success && type != None;
  }

  Display* display = nullptr;
  int (*close_display)(Display*) = nullptr;
  Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
  Status (*send_event)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*x_sync)(Display*, Bool) = nullptr;
  Window (*root_window)(Display*) = nullptr;
  int (*get_window_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                             unsigned long*, unsigned char**) = nullptr;
  int (*x_free)(void*) = nullptr;

 private:
  void* library_ = nullptr;
};
#endif

// Starts the program with standard input, output and error on /dev/null and
// the test's environment (DISPLAY set to `display` when given), ended with
// SIGTERM if the test process dies; -1 when it cannot start.
pid_t start_quietly(const std::string& program, std::vector<std::string> arguments, const std::string& display,
                    int keep_descriptor = -1) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable)
    if (display.empty() || !std::string_view(*variable).starts_with("DISPLAY=")) environment.push_back(*variable);
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  // Made before the fork: the child only execs.
  std::vector<char*> argv = exec_list(arguments), envp = exec_list(environment);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (keep_descriptor == 3) ::fcntl(3, F_SETFD, 0);
    else if (keep_descriptor >= 0) ::dup2(keep_descriptor, 3);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

void stop(pid_t& child) {
  if (child <= 0) return;
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  child = -1;
}

// A window dump as xwd writes it, read here without a converter: a header
// of 32-bit big-endian fields (its size first), the window's name, the
// colour map entries, then the rows of pixels, each pixel a value whose
// colour masks give its red, green and blue. Only the true-colour dumps of
// Xvfb's 24-bit screens are taken (Z format, 32 bits a pixel); anything
// else is left to ImageMagick.
std::optional<Picture> read_xwd(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  constexpr std::size_t HEADER_FIELDS = 25, COLOR_ENTRY_BYTES = 12;
  if (bytes.size() < HEADER_FIELDS * 4) return std::nullopt;
  const auto field = [&](std::size_t index) {
    const std::uint8_t* at = bytes.data() + 4 * index;
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
  };
  // The header's fields used here, by their place.
  constexpr std::size_t HEADER_SIZE_FIELD = 0, FORMAT_FIELD = 2, WIDTH_FIELD = 4, HEIGHT_FIELD = 5,
                        ORDER_FIELD = 7, PIXEL_BITS_FIELD = 11, LINE_BYTES_FIELD = 12, RED_MASK_FIELD = 14,
                        GREEN_MASK_FIELD = 15, BLUE_MASK_FIELD = 16, COLOR_COUNT_FIELD = 19;
  constexpr std::uint32_t Z_FORMAT = 2, BITS_32 = 32;
  if (field(FORMAT_FIELD) != Z_FORMAT || field(PIXEL_BITS_FIELD) != BITS_32) return std::nullopt;
  const std::size_t width = field(WIDTH_FIELD), height = field(HEIGHT_FIELD), line = field(LINE_BYTES_FIELD);
  const std::size_t pixels_at = std::size_t{field(HEADER_SIZE_FIELD)} + COLOR_ENTRY_BYTES * field(COLOR_COUNT_FIELD);
  if (line < 4 * width || pixels_at + line * height > bytes.size()) return std::nullopt;
  const bool most_significant_first = field(ORDER_FIELD) != 0;
  const std::uint32_t masks[3] = {field(RED_MASK_FIELD), field(GREEN_MASK_FIELD), field(BLUE_MASK_FIELD)};
  Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.bit_depth = 8;
  picture.color_type = 2;
  picture.rgb.resize(width * height * 3);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* at = bytes.data() + pixels_at + y * line + 4 * x;
      const std::uint32_t value = most_significant_first
                                      ? std::uint32_t{at[0]} << 24 | at[1] << 16 | at[2] << 8 | at[3]
                                      : std::uint32_t{at[3]} << 24 | at[2] << 16 | at[1] << 8 | at[0];
      for (int c = 0; c < 3; ++c) {
        if (masks[c] == 0) return std::nullopt;
        picture.rgb[(y * width + x) * 3 + c] =
            static_cast<std::uint8_t>((value & masks[c]) >> std::countr_zero(masks[c]));
      }
    }
  return picture;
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

VirtualDisplay::VirtualDisplay(int width, int height) : screen_{width, height} {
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
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = start_quietly(find_on_path("Xvfb"),
                          {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, "",
                          ready[1]);
  ::close(ready[1]);
  if (server_ < 0) {
    ::close(ready[0]);
    unavailable_ = "cannot start Xvfb";
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Woken by the number as it arrives, or by the deadline.
    const auto left = deadline - std::chrono::steady_clock::now();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    pollfd source{ready[0], POLLIN, 0};
    if (::poll(&source, 1, static_cast<int>(milliseconds)) <= 0) continue;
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
  stop(window_manager_);
  stop(server_);
}

std::string VirtualDisplay::start_window_manager() {
  if (!unavailable_.empty()) return unavailable_;
  const std::string program = find_on_path("evilwm");
  if (program.empty()) return "evilwm is not on PATH";
#ifdef HAVE_XLIB_HEADER
  XConnection connection(name_);
  if (!connection.usable()) return "no connection through libX11 to see evilwm start";
  // Xvfb has only the fonts built into the server: evilwm's default font
  // is not among them, "fixed" is.
  window_manager_ = start_quietly(program, {"evilwm", "-fn", "fixed", "-bw", "1"}, name_);
  if (window_manager_ < 0) return "cannot start evilwm";
  // An EWMH window manager names itself on the root window once it runs.
  if (!eventually([&] { return connection.root_has("_NET_SUPPORTING_WM_CHECK"); }))
    return "evilwm did not take the screen";
  return {};
#else
  return "no Xlib header to see evilwm start";
#endif
}

std::map<std::string, std::string> VirtualDisplay::environment() const {
  return {{"DISPLAY", name_}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + directory_ + "/no-session-bus"}};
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

WindowSize VirtualDisplay::size(const std::string& window) const {
  bool ok = false;
  const std::string shell = tool("xdotool", {"getwindowgeometry", "--shell", window}, &ok);
  WindowSize found;
  if (!ok) return found;
  for (const std::string& line : words(shell)) {
    if (line.starts_with("WIDTH=")) found.width = std::atoi(line.c_str() + 6);
    if (line.starts_with("HEIGHT=")) found.height = std::atoi(line.c_str() + 7);
  }
  return found;
}

bool VirtualDisplay::resize(const std::string& window, WindowSize size) const {
  bool ok = false;
  tool("xdotool", {"windowsize", window, std::to_string(size.width), std::to_string(size.height)}, &ok);
  return ok;
}

bool VirtualDisplay::press(const std::string& window, const std::vector<std::string>& keys) const {
  std::vector<std::string> arguments{"key", "--window", window};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  bool ok = false;
  tool("xdotool", arguments, &ok);
  // xdotool sends each press and each release through the XTEST keyboard
  // while the window has the focus, else as an event sent to the window.
  // A press that ends the program takes its window away before the release,
  // which then goes to a window that is gone: the key stays down on the
  // server, and the next press of it, by the next program on this display,
  // is taken for a key held and never delivered. Released here through the
  // XTEST keyboard itself; a key that is up is left as it is.
  std::vector<std::string> release{"keyup"};
  release.insert(release.end(), keys.begin(), keys.end());
  tool("xdotool", release, nullptr);
  if (ok) return true;
  // A key that ends the program can take its window away before xdotool
  // is done with it, which then fails though the key went. Whether it came
  // is for the trace to say.
  bool still_there = false;
  tool("xdotool", {"getwindowname", window}, &still_there);
  return !still_there;
}

Picture VirtualDisplay::capture(const std::string& window) const {
  const std::string dump = directory_ + "/capture.xwd", picture = directory_ + "/capture.png";
  std::error_code ignored;
  std::filesystem::remove(picture, ignored);
  bool ok = false;
  tool("xwd", {"-id", window, "-silent", "-out", dump}, &ok);
  if (!ok) return {};
  if (std::optional<Picture> read = read_xwd(dump)) return *read;
  tool("convert", {"xwd:" + dump, picture}, &ok);
  return ok ? read_png(picture) : Picture{};
}

bool VirtualDisplay::ask_to_close(const std::string& window) const {
#ifdef HAVE_XLIB_HEADER
  XConnection connection(name_);
  if (!connection.usable()) return false;
  Display* display = connection.display;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = connection.intern_atom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(connection.intern_atom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = connection.send_event(display, event.xclient.window, False, NoEventMask, &event) != 0;
  connection.x_sync(display, False);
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
