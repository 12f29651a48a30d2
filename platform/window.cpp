// The monitor and keyboard of the simulated Z-100 on the host's desktop.
//
// While the CRT controller holds a graphics timing, a window shows the nine
// planes live from a thread of its own, and keys typed into it are queued on
// a pipe that the key wait reads beside standard input. The window thread
// never touches board.planes: once a frame it asks for a copy, which the
// program's thread makes at its next board access (it looks at one flag
// there already, for a break) and, unasked, as it comes to a key wait. The
// program's thread never waits for the window but for the moment the copy
// is being taken, and its stores cost what they did.
//
// SDL2 is loaded when the first window is wanted; without a display or with
// Z100_WINDOW=0 nothing of this runs. Without the library, or with a display
// that cannot be reached, the window thread says so once and ends.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/board.h"
#include "platform/crt_timing.h"
#include "platform/dos_breaks.h"
#include "platform/files.h"
#include "platform/library_loading.h"
#include "platform/observe.h"
#include "platform/png_file.h"
#include "platform/window.h"
#include "platform/z100_hardware.h"

namespace z100 {

namespace {

constexpr Uint32 FRAME_MILLISECONDS = 25;  // 40 pictures a second

// The SDL functions used, looked up by name in the library at run time. Each
// entry has the type SDL.h declares for it, so a call that does not fit the
// library's function fails to compile.
#define SDL_FUNCTIONS(X)                                                        \
  X(Init) X(Quit) X(SetHint) X(CreateWindow) X(DestroyWindow) X(SetWindowTitle) \
  X(ShowWindow) X(SetWindowSize) X(GetWindowSize) X(SetWindowPosition)          \
  X(GetWindowPosition) X(GetWindowBordersSize) X(GetWindowDisplayIndex)         \
  X(GetDisplayBounds) X(GetDisplayUsableBounds) X(GetWindowWMInfo)              \
  X(GetWindowFlags) X(SetWindowFullscreen) X(CreateRenderer) X(DestroyRenderer) \
  X(RenderSetLogicalSize) X(RenderSetIntegerScale) X(GetRendererOutputSize)     \
  X(SetRenderDrawColor) X(RenderClear) X(RenderCopy) X(RenderPresent)           \
  X(CreateTexture) X(DestroyTexture) X(UpdateTexture) X(PollEvent)              \
  X(StartTextInput) X(Delay) X(GetError)

struct Sdl {
#define SDL_ENTRY(name) decltype(&::SDL_##name) name;
  SDL_FUNCTIONS(SDL_ENTRY)
#undef SDL_ENTRY
};

Sdl sdl;

bool load_sdl() {
  void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
#define SDL_LOOK_UP(name) \
  if (!look_up(library, "SDL_" #name, sdl.name)) return false;
  SDL_FUNCTIONS(SDL_LOOK_UP)
#undef SDL_LOOK_UP
  return true;
}

enum class Availability { UNKNOWN, AVAILABLE, ABSENT };

Availability availability = Availability::UNKNOWN;
// Never destroyed or waited for: the process ends while the window thread
// runs, and takes the window with it.
std::thread* window_thread = nullptr;
std::atomic<bool> graphics_shown{false};
std::atomic<bool> interlaced_timing{false};
int key_pipe[2] = {-1, -1};

// The planes as the program's thread last handed them over, and whether the
// window thread has yet to take them; both under handed_lock.
std::mutex handed_lock;
Planes planes_handed;
bool handed_planes_new = false;
// Set by the window thread for a copy at the program's next board access.
std::atomic<bool> planes_wanted{false};

// The window thread's own copy, from which it draws and takes screenshots.
Planes planes_shown;

// Takes what the program's thread handed over since the last look; returns
// whether the planes differ from those shown.
bool take_handed_planes() {
  std::lock_guard<std::mutex> hold(handed_lock);
  if (!handed_planes_new) return false;
  handed_planes_new = false;
  if (std::memcmp(planes_shown, planes_handed, sizeof planes_shown) == 0) return false;
  std::memcpy(planes_shown, planes_handed, sizeof planes_shown);
  return true;
}

void ask_for_planes() {
  if (planes_wanted.exchange(true)) return;
  attention_wanted.store(true);
}

void save_screenshot();

const char* display_setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

bool window_wanted() {
  return observer.window_allowed && (display_setting("DISPLAY") || display_setting("WAYLAND_DISPLAY"));
}

// Only the display that the environment names: SDL would otherwise go on
// to the console's own screen (KMSDRM), or to an off-screen stand-in that
// shows nothing, when that display cannot be had.
const char* display_drivers() {
  bool x11 = display_setting("DISPLAY"), wayland = display_setting("WAYLAND_DISPLAY");
  return x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland";
}

// Told once, from the window thread, as the window fails to open: the run
// goes on without it.
void tell_no_window(const std::string& why) {
  std::string displays;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!display_setting(name)) continue;
    displays += (displays.empty() ? "" : " or ") + std::string(name) + "=" + quoted_name(display_setting(name));
  }
  std::fprintf(stderr,
               "%s: no window opens on %s (%s); the picture is drawn all the same, and Z100_SCREEN=screen.png "
               "writes it as a PNG at each key wait\n",
               program_invocation_short_name, displays.c_str(), why.c_str());
}

std::string window_title() {
  std::string title = program_invocation_short_name;
  std::lock_guard<std::mutex> hold(observer.picture_lock);
  if (!observer.picture_name.empty()) title += " - " + observer.picture_name;
  title += interlaced_timing ? " - 640x480 interlaced" : " - 640x480 progressive";
  return title;
}

void queue_key(std::uint8_t code) {
  ssize_t written = write(key_pipe[1], &code, 1);
  (void)written;
}

// Keys as the Z-100's keyboard sends them: characters as themselves, Ctrl
// with a letter as its control code, and keys without a character as two
// codes, 0 and a scan code.
void queue_extended(SDL_Keycode key) {
  static constexpr struct {
    SDL_Keycode key;
    std::uint8_t scan;
  } EXTENDED_KEYS[] = {
      {SDLK_F1, 0x3B},  {SDLK_F2, 0x3C},     {SDLK_F3, 0x3D},     {SDLK_F4, 0x3E},      {SDLK_F5, 0x3F},
      {SDLK_F6, 0x40},  {SDLK_F7, 0x41},     {SDLK_F8, 0x42},     {SDLK_F9, 0x43},      {SDLK_F10, 0x44},
      {SDLK_HOME, 0x47}, {SDLK_UP, 0x48},    {SDLK_PAGEUP, 0x49}, {SDLK_LEFT, 0x4B},    {SDLK_RIGHT, 0x4D},
      {SDLK_END, 0x4F},  {SDLK_DOWN, 0x50},  {SDLK_PAGEDOWN, 0x51}, {SDLK_INSERT, 0x52}, {SDLK_DELETE, 0x53},
  };
  for (const auto& entry : EXTENDED_KEYS) {
    if (entry.key == key) {
      queue_key(0);
      queue_key(entry.scan);
      return;
    }
  }
}

// Whether a Ctrl or Alt key is down, from the presses and releases the
// window saw: SDL's own modifier state can lag behind when the window has
// just opened. Both are forgotten when the window loses the keyboard, since
// the release (after Alt-Tab, say) then goes to another window.
bool control_down = false;
bool alt_down = false;

// Whether a window manager runs on the window's X display, as the root
// window's _NET_SUPPORTING_WM_CHECK tells. SDL's fullscreen is a request to
// one; without one SDL would draw for the size of the screen in a window
// that keeps its own. Elsewhere (Wayland) the compositor does it.
bool window_manager_runs(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl.GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  // SDL has loaded Xlib already.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  decltype(&::XInternAtom) intern_atom = nullptr;
  decltype(&::XDefaultRootWindow) root_window = nullptr;
  decltype(&::XGetWindowProperty) get_property = nullptr;
  decltype(&::XFree) free_data = nullptr;
  if (!x11 || !look_up(x11, "XInternAtom", intern_atom) || !look_up(x11, "XDefaultRootWindow", root_window) ||
      !look_up(x11, "XGetWindowProperty", get_property) || !look_up(x11, "XFree", free_data))
    return true;
  Display* display = info.info.x11.display;
  Atom check = intern_atom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  bool found = get_property(display, root_window(display), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                            &left, &data) == Success &&
               type == XA_WINDOW && count == 1;
  if (data) free_data(data);
  return found;
}

// Without a window manager the window itself is made to cover its display,
// and put back where it was.
struct CoveredDisplay {
  bool covered = false;
  SDL_Rect before;
};
CoveredDisplay covered_display;

// F11 or Alt+Enter, as emulators do; neither reaches the program. Leaving
// fullscreen, SDL gives the window back the size it had.
void toggle_fullscreen(SDL_Window* window) {
  if (!window) return;
  if (covered_display.covered) {
    const SDL_Rect& before = covered_display.before;
    sdl.SetWindowSize(window, before.w, before.h);
    sdl.SetWindowPosition(window, before.x, before.y);
    covered_display.covered = false;
    return;
  }
  bool fullscreen = (sdl.GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (fullscreen || window_manager_runs(window)) {
    sdl.SetWindowFullscreen(window, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    return;
  }
  SDL_Rect bounds;
  if (sdl.GetDisplayBounds(std::max(sdl.GetWindowDisplayIndex(window), 0), &bounds) != 0) return;
  SDL_Rect& before = covered_display.before;
  sdl.GetWindowPosition(window, &before.x, &before.y);
  sdl.GetWindowSize(window, &before.w, &before.h);
  sdl.SetWindowPosition(window, bounds.x, bounds.y);
  sdl.SetWindowSize(window, bounds.w, bounds.h);
  covered_display.covered = true;
}

void take_key(const SDL_KeyboardEvent& event, SDL_Window* window) {
  SDL_Keycode key = event.keysym.sym;
  if (key == SDLK_LCTRL || key == SDLK_RCTRL) {
    control_down = true;
    return;
  }
  if (key == SDLK_LALT || key == SDLK_RALT) {
    alt_down = true;
    return;
  }
  bool alt = alt_down || (event.keysym.mod & KMOD_ALT) != 0;
  if (key == SDLK_F11 || (alt && (key == SDLK_RETURN || key == SDLK_KP_ENTER))) {
    // Held down, the key repeats: one toggle a press.
    if (!event.repeat) toggle_fullscreen(window);
    return;
  }
  if (key == SDLK_F12) {
    save_screenshot();
    return;
  }
  if (control_down && key >= SDLK_a && key <= SDLK_z) {
    queue_key(static_cast<std::uint8_t>(key - SDLK_a + 1));
    return;
  }
  switch (key) {
    case SDLK_RETURN: case SDLK_KP_ENTER: queue_key(0x0D); return;
    case SDLK_ESCAPE: queue_key(0x1B); return;
    case SDLK_BACKSPACE: queue_key(0x08); return;
    case SDLK_TAB: queue_key(0x09); return;
    default: queue_extended(key);
  }
}

void release_key(const SDL_KeyboardEvent& event) {
  SDL_Keycode key = event.keysym.sym;
  if (key == SDLK_LCTRL || key == SDLK_RCTRL) control_down = false;
  if (key == SDLK_LALT || key == SDLK_RALT) alt_down = false;
}

// Returns false when the window was closed. Any change to the window (shown,
// exposed, resized, fullscreen) asks for the picture to be drawn again.
bool pump_events(SDL_Window* window, bool& redraw) {
  SDL_Event event;
  while (sdl.PollEvent(&event)) {
    if (event.type == SDL_QUIT) return false;
    if (event.type == SDL_KEYDOWN) take_key(event.key, window);
    if (event.type == SDL_KEYUP) release_key(event.key);
    if (event.type == SDL_WINDOWEVENT) redraw = true;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
      control_down = false;
      alt_down = false;
    }
    if (event.type == SDL_TEXTINPUT) {
      // Characters typed; Ctrl combinations arrive as key presses instead.
      for (const char* c = event.text.text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x80) queue_key(static_cast<std::uint8_t>(*c));
    }
  }
  return true;
}

// The window opens at the largest whole multiple of 640x480 that fits the
// usable area of its display (at least 1x), with room for the frame around
// it once the window manager has told how wide that is.
int fitting_scale(SDL_Window* window, int frame_width, int frame_height) {
  SDL_Rect usable;
  int display = sdl.GetWindowDisplayIndex(window);
  if (display < 0 || sdl.GetDisplayUsableBounds(display, &usable) != 0) return 1;
  int scale = std::min((usable.w - frame_width) / SCREEN_COLUMNS, (usable.h - frame_height) / SCREEN_ROWS);
  return std::max(scale, 1);
}

void set_window_scale(SDL_Window* window, int scale) {
  int display = std::max(sdl.GetWindowDisplayIndex(window), 0);
  sdl.SetWindowSize(window, SCREEN_COLUMNS * scale, SCREEN_ROWS * scale);
  sdl.SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

// The frame is known only some moments after the window is shown, if ever:
// a window manager sets it when it takes the window. Returns whether the
// frame has been seen (and the window made to fit with it).
bool fit_frame(SDL_Window* window, int scale) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (sdl.GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return false;
  if (top + left + bottom + right == 0) return false;
  int width = 0, height = 0;
  sdl.GetWindowSize(window, &width, &height);
  // Left alone once fullscreen or resized by hand.
  bool as_opened = width == SCREEN_COLUMNS * scale && height == SCREEN_ROWS * scale &&
                   (sdl.GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0;
  int framed_scale = fitting_scale(window, left + right, top + bottom);
  if (as_opened && framed_scale < scale) set_window_scale(window, framed_scale);
  return true;
}

// Whole steps (1x, 2x, ...) keep every dot the same size, but below 640x480
// SDL would keep 1x and cut the picture off; there it is scaled down whole.
void follow_output_size(SDL_Renderer* renderer, bool& integer_scaling) {
  int width = 0, height = 0;
  if (sdl.GetRendererOutputSize(renderer, &width, &height) != 0) return;
  bool whole_steps = width >= SCREEN_COLUMNS && height >= SCREEN_ROWS;
  if (whole_steps == integer_scaling) return;
  sdl.RenderSetIntegerScale(renderer, whole_steps ? SDL_TRUE : SDL_FALSE);
  integer_scaling = whole_steps;
}

// A window destroyed from outside, or the display going away, ends the
// program as closing the window does. Xlib ends the process from this thread
// when the handler for a lost display returns, so that one never does: the
// program's thread ends the run.
extern "C" int on_x_error(void*, void*) {
  note_break();
  return 0;
}

extern "C" int on_x_connection_lost(void*) {
  note_break();
  for (;;) pause();
}

void catch_x_errors() {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!x11) return;
  using ErrorHandler = int (*)(void*, void*);
  using ConnectionHandler = int (*)(void*);
  auto set_error_handler = reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
  auto set_connection_handler =
      reinterpret_cast<ConnectionHandler (*)(ConnectionHandler)>(dlsym(x11, "XSetIOErrorHandler"));
  if (set_error_handler) set_error_handler(on_x_error);
  if (set_connection_handler) set_connection_handler(on_x_connection_lost);
}

void run_window() {
  if (!load_sdl()) {
    tell_no_window("no SDL2: libSDL2-2.0.so.0 cannot be loaded");
    return;
  }
  // The break signals are the program's: SDL would turn them into a close.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A driver named in SDL_VIDEODRIVER still comes first.
  sdl.SetHint(SDL_HINT_VIDEODRIVER, display_drivers());
  if (sdl.Init(SDL_INIT_VIDEO) != 0) {
    tell_no_window(std::string("SDL: ") + sdl.GetError());
    return;
  }
  sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // The software renderer draws into the window's surface; without this
  // SDL would hand that surface to the screen through OpenGL after all.
  sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  static std::uint8_t rgb[SCREEN_COLUMNS * SCREEN_ROWS * 3];
  // A frame whose planes are those drawn last is not drawn again, so a
  // picture waiting for its key costs the host next to nothing.
  bool redraw = true;
  // Yet it is drawn again now and then: a window destroyed from outside is
  // told only by the error that the next request on it meets.
  constexpr int FRAMES_BETWEEN_DRAWS = 250 / FRAME_MILLISECONDS;
  int frames_not_drawn = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  std::string shown_title;
  int scale = 1;
  bool integer_scaling = true;
  // Frames left in which to look for the window manager's frame.
  int frame_watch = 0;
  for (;;) {
    if (graphics_shown && !window) {
      window = sdl.CreateWindow(window_title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                SCREEN_COLUMNS, SCREEN_ROWS, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
      if (!window) {
        tell_no_window(std::string("SDL: ") + sdl.GetError());
        break;
      }
      catch_x_errors();
      // SDL's own renderer, without OpenGL: the software OpenGL of a desktop
      // without a graphics card (Mesa's llvmpipe) crashed its drawing
      // threads when the window was destroyed from outside while it drew.
      // A 640x480 picture scaled in whole steps needs no graphics card.
      renderer = sdl.CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
      if (!renderer) {
        tell_no_window(std::string("SDL: ") + sdl.GetError());
        sdl.DestroyWindow(window);
        break;
      }
      sdl.RenderSetLogicalSize(renderer, SCREEN_COLUMNS, SCREEN_ROWS);
      sdl.RenderSetIntegerScale(renderer, SDL_TRUE);
      integer_scaling = true;
      texture = sdl.CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, SCREEN_COLUMNS,
                                  SCREEN_ROWS);
      scale = fitting_scale(window, 0, 0);
      set_window_scale(window, scale);
      sdl.StartTextInput();
      // Shown only now, at its size, so that nothing appears before the
      // picture can.
      sdl.ShowWindow(window);
      frame_watch = 1000 / FRAME_MILLISECONDS;
      redraw = true;
    } else if (!graphics_shown && window) {
      sdl.DestroyTexture(texture);
      sdl.DestroyRenderer(renderer);
      sdl.DestroyWindow(window);
      window = nullptr;
      renderer = nullptr;
      texture = nullptr;
      covered_display.covered = false;
    }
    if (window) {
      if (frame_watch > 0 && fit_frame(window, scale)) frame_watch = 0;
      if (frame_watch > 0) --frame_watch;
      std::string title = window_title();
      if (title != shown_title) {
        sdl.SetWindowTitle(window, title.c_str());
        shown_title = title;
      }
      follow_output_size(renderer, integer_scaling);
      // The copy asked for in the frame before; the next is asked for only
      // now, so that the program's thread does not copy while this one does.
      bool planes_changed = take_handed_planes();
      ask_for_planes();
      if (redraw || planes_changed || ++frames_not_drawn >= FRAMES_BETWEEN_DRAWS) {
        render_planes(planes_shown, rgb);
        sdl.UpdateTexture(texture, nullptr, rgb, SCREEN_COLUMNS * 3);
        sdl.SetRenderDrawColor(renderer, 0, 0, 0, 255);
        sdl.RenderClear(renderer);
        sdl.RenderCopy(renderer, texture, nullptr, nullptr);
        sdl.RenderPresent(renderer);
        redraw = false;
        frames_not_drawn = 0;
      }
    }
    if (!pump_events(window, redraw)) {
      // Closing the monitor's window ends the program as Ctrl-C does.
      note_break();
      return;
    }
    sdl.Delay(FRAME_MILLISECONDS);
  }
}

// SDL is loaded by the window thread itself, so that the program's thread
// only starts it.
bool start_window() {
  if (availability == Availability::UNKNOWN) {
    availability = window_wanted() && pipe(key_pipe) == 0 ? Availability::AVAILABLE : Availability::ABSENT;
    if (availability == Availability::AVAILABLE) {
      fcntl(key_pipe[0], F_SETFD, FD_CLOEXEC);
      fcntl(key_pipe[1], F_SETFD, FD_CLOEXEC);
      // The break signals stay with the program's thread.
      sigset_t before;
      block_break_signals(&before);
      window_thread = new std::thread(run_window);
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
  }
  return availability == Availability::AVAILABLE;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// SDL, the display's libraries and the desktop's message bus keep some of
// what they allocate until the process ends; that is theirs, not a leak of
// the program's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libSDL2\nleak:libdbus\nleak:libX11\nleak:libxcb\nleak:libGL\nleak:libEGL\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

#if defined(__SANITIZE_THREAD__)
// The programs end through _exit, past the sanitizer's own status: the first
// report ends the run instead, with the sanitizer's status 66, so that no
// race passes a test unseen.
extern "C" const char* __tsan_default_options() { return "halt_on_error=1"; }
#endif

void window_follow_timing() {
  CrtTiming timing = crt_timing();
  if (timing.graphics == graphics_shown) return;
  if (timing.graphics && !start_window()) return;
  interlaced_timing = timing.interlaced;
  graphics_shown = timing.graphics;
}

int window_key_descriptor() { return availability == Availability::AVAILABLE ? key_pipe[0] : -1; }

void window_hand_over_planes(bool asked_only) {
  if (availability != Availability::AVAILABLE) return;
  if (!planes_wanted.exchange(false) && asked_only) return;
  std::lock_guard<std::mutex> hold(handed_lock);
  std::memcpy(planes_handed, board.planes, sizeof planes_handed);
  handed_planes_new = true;
}

namespace {

// The screen as the program last handed it over: at a key wait, the screen
// as it stands.
void save_screenshot() {
  static std::uint8_t rgb[SCREEN_COLUMNS * SCREEN_ROWS * 3];
  take_handed_planes();
  render_planes(planes_shown, rgb);
  std::string base;
  {
    std::lock_guard<std::mutex> hold(observer.picture_lock);
    base = observer.picture_path;
  }
  std::size_t dot = base.rfind('.');
  std::size_t slash = base.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
  if (base.empty()) base = "screen";
  // The first free number: an entry already there, a link to nothing too
  // (another user's may not be followed), is never replaced.
  std::string name, reason = "no free name";
  for (int number = 1; number < 10000; ++number) {
    name = base + "-screen" + std::to_string(number) + ".png";
    struct stat status;
    if (lstat(name.c_str(), &status) == 0) continue;
    if (write_png(name, rgb, false, reason)) {
      std::fprintf(stderr, "Screenshot: %s\n", quoted_name(name).c_str());
      return;
    }
    if (reason != std::strerror(EEXIST)) break;
  }
  std::fprintf(stderr, "Screenshot: cannot write %s: %s\n", quoted_name(name).c_str(), reason.c_str());
}

}  // namespace

}  // namespace z100
