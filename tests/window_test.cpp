// The simulated screen in a window on an X display of the test's own: the
// size it opens at and how it scales, fullscreen, what the window shows, the
// keys typed into it, closing it, its screenshot key, and that without a
// display (or with Z100_WINDOW=0) nothing opens and nothing else changes.
//
// The programs' standard input is held open while a test acts on the
// window, so that the key waits take their keys from the window; once the
// test is done the input ends and any wait left reads the end of input.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "gif87a/gif_writer.h"
#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scratch_disk.h"
#include "tests/support/screen_check.h"
#include "tests/support/x_display.h"

using namespace testing_support;

namespace {

const std::string DORVAN_OUTPUT = drawn_and_ended_output();
const std::string DORVAN_BROKEN_OFF = CONSOLE_ENTER_TEXT + "\a";

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Where the screen lies in a picture of the window (or a screenshot file):
// the picture's size, and each dot a scale x scale block from (left, top).
struct Shown {
  WindowSize size;
  int scale = 1;
  int left = 0, top = 0;
};

std::string size_text(WindowSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

const Shown AS_FILE{{640, 480}, 1};
// The fixture's 1280x1024 screen: 2x (1280x960) fits, 3x (1920x1440) does not.
const Shown AS_OPENED{{1280, 960}, 2};

// Empty when the picture shows the screen as placed (level L as
// round(L * 255 / 7)) and black around it; else its size, or how many of
// its pixels differ and the first few.
std::string picture_difference(const Screen& wanted, const Picture& found, const Shown& shown) {
  const WindowSize found_size{found.width, found.height};
  if (found_size != shown.size) return "a picture of " + size_text(found_size) + ", wanted " + size_text(shown.size);
  std::ostringstream report;
  int differing = 0;
  for (int y = 0; y < found.height; ++y)
    for (int x = 0; x < found.width; ++x) {
      const int dot_x = (x - shown.left) / shown.scale, dot_y = (y - shown.top) / shown.scale;
      const bool inside = x >= shown.left && y >= shown.top && dot_x < Screen::WIDTH && dot_y < Screen::HEIGHT;
      int r = 0, g = 0, b = 0;
      if (inside) {
        const auto& levels = wanted.at(dot_x, dot_y);
        r = screen_value(levels[0]), g = screen_value(levels[1]), b = screen_value(levels[2]);
      }
      if (found.at(x, y, 'r') == r && found.at(x, y, 'g') == g && found.at(x, y, 'b') == b) continue;
      if (++differing <= 8) {
        report << " (" << x << "," << y << ")";
        if (inside) report << " dot (" << dot_x << "," << dot_y << ")";
        report << " wanted " << r << "/" << g << "/" << b << " found " << found.at(x, y, 'r') << "/"
               << found.at(x, y, 'g') << "/" << found.at(x, y, 'b') << ";";
      }
    }
  if (differing == 0) return {};
  return std::to_string(differing) + " pixels differ:" + report.str();
}

// Empty once a capture of the window shows the screen; else how the last
// capture differed. The window follows the planes frame by frame, so it
// may need a moment after the program reaches its wait.
std::string window_shows(const VirtualDisplay& display, const std::string& window, const Screen& wanted,
                         const Shown& shown) {
  std::string difference;
  eventually([&] {
    difference = picture_difference(wanted, display.capture(window), shown);
    return difference.empty();
  });
  return difference;
}

struct Area {
  int left, top, width, height;
  bool operator==(const Area&) const = default;
};

std::string area_text(const Area& area) {
  return std::to_string(area.width) + "x" + std::to_string(area.height) + " at (" + std::to_string(area.left) +
         "," + std::to_string(area.top) + ")";
}

// Empty when a capture of the window, of the size given, shows the screen
// scaled down whole into `picture`: black around it, and at its corners the
// colours of the board's corner dots (which the picture used here keeps
// the same over a block, so that any sampling of the corner finds them).
std::string scaled_down_difference(const Screen& wanted, const Picture& found, WindowSize size, Area picture) {
  const WindowSize found_size{found.width, found.height};
  if (found_size != size) return "a picture of " + size_text(found_size) + ", wanted " + size_text(size);
  int left = found.width, top = found.height, right = -1, bottom = -1;
  for (int y = 0; y < found.height; ++y)
    for (int x = 0; x < found.width; ++x)
      if (found.at(x, y, 'r') != 0 || found.at(x, y, 'g') != 0 || found.at(x, y, 'b') != 0) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < 0) return "nothing shown";
  const Area extent{left, top, right - left + 1, bottom - top + 1};
  if (extent != picture) return "the picture is " + area_text(extent) + ", wanted " + area_text(picture);
  std::ostringstream report;
  const int last_x = picture.left + picture.width - 1, last_y = picture.top + picture.height - 1;
  const struct {
    int x, y, dot_x, dot_y;
  } corners[] = {{picture.left, picture.top, 0, 0},
                 {last_x, picture.top, Screen::WIDTH - 1, 0},
                 {picture.left, last_y, 0, Screen::HEIGHT - 1},
                 {last_x, last_y, Screen::WIDTH - 1, Screen::HEIGHT - 1}};
  for (const auto& corner : corners) {
    const auto& levels = wanted.at(corner.dot_x, corner.dot_y);
    const int r = screen_value(levels[0]), g = screen_value(levels[1]), b = screen_value(levels[2]);
    const int found_r = found.at(corner.x, corner.y, 'r'), found_g = found.at(corner.x, corner.y, 'g'),
              found_b = found.at(corner.x, corner.y, 'b');
    if (found_r != r || found_g != g || found_b != b)
      report << " (" << corner.x << "," << corner.y << ") wanted dot (" << corner.dot_x << "," << corner.dot_y
             << ") " << r << "/" << g << "/" << b << ", found " << found_r << "/" << found_g << "/" << found_b
             << ";";
  }
  return report.str().empty() ? "" : "corners differ:" + report.str();
}

// A 640x480 GIF of pseudo-random dots whose corners are blocks of 16x16
// dots of one colour each: red, green, blue and white, none black.
std::vector<std::uint8_t> corner_marked_gif(unsigned seed) {
  constexpr int WIDTH = 640, HEIGHT = 480, CORNER = 16;
  std::mt19937 random(seed);
  std::vector<gif_writer::Rgb> palette(256);
  for (auto& entry : palette)
    for (auto& component : entry) component = static_cast<std::uint8_t>(random());
  palette[0] = {255, 0, 0};
  palette[1] = {0, 255, 0};
  palette[2] = {0, 0, 255};
  palette[3] = {255, 255, 255};
  std::vector<std::uint8_t> pixels(WIDTH * HEIGHT);
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) {
      const bool left = x < CORNER, right = x >= WIDTH - CORNER, top = y < CORNER, bottom = y >= HEIGHT - CORNER;
      std::uint8_t index = static_cast<std::uint8_t>(4 + random() % 252);
      if (top && left) index = 0;
      if (top && right) index = 1;
      if (bottom && left) index = 2;
      if (bottom && right) index = 3;
      pixels[static_cast<std::size_t>(y) * WIDTH + x] = index;
    }
  return gif_writer::make_gif(WIDTH, HEIGHT, pixels, palette);
}

// A run in a fresh directory with the display set and the screen pictures on.
testing_support::Run run_on(const VirtualDisplay& display, const char* program,
                            const std::vector<std::string>& arguments) {
  return {.program = program,
          .arguments = arguments,
          .environment = display.environment(),
          .working_directory = scratch_directory(),
          .screen = true};
}

// Once the program has ended, its window is gone.
bool window_goes(const VirtualDisplay& display, const std::string& title_pattern) {
  return eventually([&] { return display.windows(title_pattern).empty(); });
}

// The window's size once it has settled at the one wanted, or the last seen.
WindowSize settled_size(const VirtualDisplay& display, const std::string& window, WindowSize wanted) {
  WindowSize found;
  eventually([&] {
    found = display.size(window);
    return found == wanted;
  });
  return found;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.unavailable().empty())
      GTEST_SKIP() << "no X display of its own for the window tests: " << display_.unavailable();
  }

  testing_support::Run on_display(const char* program, const std::vector<std::string>& arguments) const {
    return run_on(display_, program, arguments);
  }

  bool window_goes(const std::string& title_pattern) const { return ::window_goes(display_, title_pattern); }

  // Sends the key that ends the program's wait and waits for its window to
  // go. False when the key could not be sent or the window stayed.
  bool ends_on_key(const std::string& window, const std::string& key, const std::string& title_pattern) const {
    return display_.press(window, {key}) && window_goes(title_pattern);
  }

  VirtualDisplay display_;
};

TEST_F(Window, Dorvan640ShowsThePictureDotForDotAndTakesItsKeysAndScreenshots) {
  struct ModeCase {
    std::vector<std::string> arguments;
    std::string title;
  };
  const std::vector<ModeCase> cases = {
      {{"PIC"}, "dorvan640 - PIC.GIF - 640x480 interlaced"},
      {{"PIC", "P"}, "dorvan640 - PIC.GIF - 640x480 progressive"},
  };
  const BusyPicture picture = busy_picture(640, 480, 81);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.title);
    testing_support::Run request = on_display(DORVAN640_PATH, c.arguments);
    const std::string directory = request.working_directory;
    write_file(directory + "/PIC.GIF", picture.gif);
    // A screenshot of an earlier run, which the new ones leave alone.
    const std::vector<std::uint8_t> earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    write_file(directory + "/PIC-screen1.png", earlier);
    // A link to nothing takes its number too: it is not written through.
    std::filesystem::create_symlink("elsewhere.png", directory + "/PIC-screen2.png");

    std::string window, title, shown = "not looked at", ending = "not looked at";
    request.while_running = [&] {
      window = display_.wait_for_window("^dorvan640");
      if (window.empty() || !eventually([&] { return exists(directory + "/screen1.png"); })) return;
      title = display_.title(window);
      shown = window_shows(display_, window, picture.screen, AS_OPENED);
      if (!display_.press(window, {"F12", "F12"})) return;
      ending = ends_on_key(window, "q", "^dorvan640") ? "" : "the window stayed after q";
    };
    const Outcome outcome = run(request);

    ASSERT_FALSE(window.empty()) << "no window came up; output: " << printable(outcome.standard_output)
                                 << ", errors: " << outcome.standard_error;
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(shown, "") << "the window at the key wait";
    EXPECT_EQ(ending, "");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(printable(outcome.standard_output), printable(DORVAN_OUTPUT));
    EXPECT_EQ(joined(key_lines(outcome.trace)), joined({"key 71"}));
    EXPECT_EQ(read_file(directory + "/PIC.512").size(), PICTURE_FILE_BYTES);

    EXPECT_EQ(outcome.standard_error, "Screenshot: PIC-screen3.png\nScreenshot: PIC-screen4.png\n");
    EXPECT_EQ(read_file(directory + "/PIC-screen1.png"), earlier) << "an earlier screenshot was overwritten";
    EXPECT_TRUE(std::filesystem::is_symlink(directory + "/PIC-screen2.png"));
    EXPECT_FALSE(exists(directory + "/elsewhere.png")) << "a screenshot went through the link to nothing";
    for (const char* name : {"PIC-screen3.png", "PIC-screen4.png"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(picture_difference(picture.screen, read_png(directory + "/" + name), AS_FILE), "");
    }
    EXPECT_FALSE(exists(directory + "/PIC-screen5.png"));
  }
}

TEST(WindowScale, OpensAtTheLargestWholeMultipleThatFitsTheScreenAndBelow640x480ShowsThePictureWhole) {
  // Without a window manager the usable area is the whole screen and there is no frame.
  struct ScreenCase {
    int width, height;
    int scale;
    const char* why;
    bool on_screen;  // the window lies within the screen, so that it can be read back (xwd clips it)
  };
  const std::vector<ScreenCase> screens = {
      {1920, 1080, 2, "3x (1920x1440) is too tall", true},
      {1280, 1024, 2, "2x (1280x960) just as wide, 3x too large", true},
      {800, 600, 1, "2x (1280x960) is too large", true},
      {2560, 1440, 3, "3x (1920x1440) just as tall, 4x too large", true},
      {600, 400, 1, "smaller than 1x, which it still opens at", false},
  };
  // Below 640x480 in either direction the picture keeps 4:3, as large as
  // fits, centred: the factor is the smaller of width / 640 and height / 480.
  struct SmallerCase {
    WindowSize window;
    Area picture;
  };
  const std::vector<SmallerCase> smaller = {
      {{320, 240}, {0, 0, 320, 240}},    // half, filling the window
      {{400, 240}, {40, 0, 320, 240}},   // half; black bands of 40 left and right
      {{320, 300}, {0, 30, 320, 240}},   // half; bands of 30 above and below
      {{600, 480}, {0, 15, 600, 450}},   // 600/640: only the width is short
      {{640, 300}, {120, 0, 400, 300}},  // 300/480: only the height is short
  };
  const std::vector<std::uint8_t> gif = corner_marked_gif(86);
  for (const ScreenCase& c : screens) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " screen: " + c.why);
    VirtualDisplay display(c.width, c.height);
    if (!display.unavailable().empty())
      GTEST_SKIP() << "no X display of its own for the window tests: " << display.unavailable();
    testing_support::Run request = run_on(display, DORVAN640_PATH, {"PIC"});
    const std::string directory = request.working_directory;
    write_file(directory + "/PIC.GIF", gif);

    const WindowSize opened{640 * c.scale, 480 * c.scale};
    std::string window;
    WindowSize size;
    Screen board;
    std::string shown = "not looked at";
    std::vector<std::string> shown_smaller(smaller.size(), "not looked at");
    request.while_running = [&] {
      window = display.wait_for_window("^dorvan640");
      if (window.empty() || !eventually([&] { return exists(directory + "/screen1.png"); })) return;
      board = read_screen_png(directory + "/screen1.png");
      size = settled_size(display, window, opened);
      if (!c.on_screen) {
        shown = "";
        shown_smaller.assign(smaller.size(), "");
        return;
      }
      shown = window_shows(display, window, board, {opened, c.scale});
      for (std::size_t i = 0; i < smaller.size(); ++i) {
        if (!display.resize(window, smaller[i].window)) {
          shown_smaller[i] = "xdotool could not resize the window";
          continue;
        }
        eventually([&] {
          shown_smaller[i] =
              scaled_down_difference(board, display.capture(window), smaller[i].window, smaller[i].picture);
          return shown_smaller[i].empty();
        });
      }
    };
    const Outcome outcome = run(request);

    ASSERT_FALSE(window.empty()) << "no window came up; output: " << printable(outcome.standard_output)
                                 << ", errors: " << outcome.standard_error;
    // The corners must differ from black and from each other for the scaled-down checks to tell anything.
    const std::set<std::array<std::uint8_t, 3>> corners{board.at(0, 0), board.at(639, 0), board.at(0, 479),
                                                        board.at(639, 479)};
    ASSERT_EQ(corners.size(), 4u);
    ASSERT_EQ(corners.count({0, 0, 0}), 0u);
    EXPECT_EQ(size_text(size), size_text(opened)) << "the window as it opened";
    EXPECT_EQ(shown, "") << "the window at " << c.scale << "x";
    for (std::size_t i = 0; i < smaller.size(); ++i)
      EXPECT_EQ(shown_smaller[i], "") << "the window made " << size_text(smaller[i].window);
    // Once the test is done, standard input ends: the wait reads 0x1A.
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(joined(key_lines(outcome.trace)), joined({"key 1A"}));
  }
}

TEST_F(Window, F11AndAltEnterTurnFullscreenOnAndOffAndNeverReachTheProgram) {
  struct ManagerCase {
    const char* label;
    bool window_manager;
    WindowSize opened;
  };
  const std::vector<ManagerCase> cases = {
      // Nothing on a bare X server grants fullscreen: the window itself
      // covers the screen. It opens at 2x, with no frame around it.
      {"no window manager", false, {1280, 960}},
      // evilwm's frame is 1 dot on each side, so that 2x (1282x962 framed)
      // is too wide for the 1280x1024 screen: the window opens at 1x.
      {"evilwm", true, {640, 480}},
  };
  const WindowSize screen{1280, 1024};
  // Fullscreen keeps whole steps: 2x, with bands of 32 above and below.
  const Shown fullscreen{screen, 2, 0, 32};
  const BusyPicture picture = busy_picture(640, 480, 87);
  const std::vector<std::string> toggles = {"F11", "alt+Return"};
  for (const ManagerCase& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.window_manager) {
      const std::string no_manager = display_.start_window_manager();
      if (!no_manager.empty()) GTEST_SKIP() << "no window manager for fullscreen: " << no_manager;
    }
    testing_support::Run request = on_display(DORVAN640_PATH, {"PIC"});
    const std::string directory = request.working_directory;
    write_file(directory + "/PIC.GIF", picture.gif);

    const Shown as_opened{c.opened, c.opened.width / 640};
    std::string window, shown_opened = "not looked at", ending = "not looked at";
    WindowSize first;
    std::vector<WindowSize> on(toggles.size()), off(toggles.size());
    std::vector<std::string> shown_fullscreen(toggles.size(), "not looked at"),
        shown_off(toggles.size(), "not looked at");
    request.while_running = [&] {
      window = display_.wait_for_window("^dorvan640");
      if (window.empty() || !eventually([&] { return exists(directory + "/screen1.png"); })) return;
      first = settled_size(display_, window, c.opened);
      shown_opened = window_shows(display_, window, picture.screen, as_opened);
      for (std::size_t i = 0; i < toggles.size(); ++i) {
        if (!display_.press(window, {toggles[i]})) return;
        on[i] = settled_size(display_, window, screen);
        shown_fullscreen[i] = window_shows(display_, window, picture.screen, fullscreen);
        if (!display_.press(window, {toggles[i]})) return;
        off[i] = settled_size(display_, window, c.opened);
        shown_off[i] = window_shows(display_, window, picture.screen, as_opened);
      }
      // Enter alone, the Alt of alt+Return let go, reaches the program and ends its wait.
      ending = ends_on_key(window, "Return", "^dorvan640") ? "" : "the window stayed";
    };
    const Outcome outcome = run(request);

    ASSERT_FALSE(window.empty()) << "no window came up; output: " << printable(outcome.standard_output)
                                 << ", errors: " << outcome.standard_error;
    EXPECT_EQ(size_text(first), size_text(c.opened)) << "the window as it opened";
    EXPECT_EQ(shown_opened, "");
    for (std::size_t i = 0; i < toggles.size(); ++i) {
      SCOPED_TRACE(toggles[i]);
      EXPECT_EQ(size_text(on[i]), size_text(screen)) << "fullscreen on";
      EXPECT_EQ(shown_fullscreen[i], "") << "the picture fullscreen";
      EXPECT_EQ(size_text(off[i]), size_text(c.opened)) << "fullscreen off again";
      EXPECT_EQ(shown_off[i], "") << "the picture after fullscreen";
    }
    EXPECT_EQ(ending, "");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(printable(outcome.standard_output), printable(DORVAN_OUTPUT));
    EXPECT_EQ(joined(key_lines(outcome.trace)), joined({"key 0D"}));
  }
}

TEST_F(Window, AScreenshotThatCannotBeWrittenIsToldAndLeavesNothingBehind) {
  enum class Trouble { READ_ONLY, FULL };
  struct FailureCase {
    const char* label;
    Trouble trouble;
    std::size_t room;  // full disk: bytes left free
    const char* reason;
  };
  const std::vector<FailureCase> cases = {
      {"read-only folder", Trouble::READ_ONLY, 0, "Read-only file system"},
      {"full disk, no room", Trouble::FULL, 0, "No space left on device"},
      {"full disk, room for 8 KiB of the PNG", Trouble::FULL, 8 * 1024, "No space left on device"},
  };
  // Noise on every dot: its PNG is far larger than 8 KiB, so that the last
  // case fails in the middle of libpng's writes, not at the end.
  const BusyPicture picture = busy_picture(640, 480, 85);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs to make read-only or full (" << disk.why_not() << ")";
    const std::string folder = disk.directory();
    write_file(folder + "/PIC.GIF", picture.gif);
    // Run elsewhere, so that the trace, dump and screen pictures stay off the disk under test.
    testing_support::Run request = on_display(DORVAN640_PATH, {folder + "/PIC"});

    std::string window, trouble = "the key wait was not reached";
    bool sent = false;
    request.while_running = [&] {
      window = display_.wait_for_window("^dorvan640");
      if (window.empty() || !eventually([&] { return exists(request.working_directory + "/screen1.png"); })) return;
      // The picture has been read: the folder goes bad under the running program.
      try {
        const bool made = c.trouble == Trouble::READ_ONLY ? disk.make_read_only() : disk.leave_free(c.room);
        trouble = made ? "" : "the disk could not be made read-only or full";
      } catch (const std::exception& error) {
        trouble = error.what();
      }
      // The window takes its keys in order on one thread and writes F12's
      // screenshot before it looks at the next key, so the attempt has been
      // made, and told, by the time the x ends the wait.
      if (!trouble.empty() || !display_.press(window, {"F12"})) return;
      sent = ends_on_key(window, "x", "^dorvan640");
    };
    const Outcome outcome = run(request);

    ASSERT_FALSE(window.empty()) << "no window came up; output: " << printable(outcome.standard_output)
                                 << ", errors: " << outcome.standard_error;
    ASSERT_EQ(trouble, "");
    EXPECT_TRUE(sent) << "xdotool could not send the keys, or the window stayed after x";
    EXPECT_EQ(outcome.standard_error, "Screenshot: cannot write " + folder + "/PIC-screen1.png: " + c.reason + "\n");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    const std::set<std::string> wanted_names =
        c.trouble == Trouble::FULL ? std::set<std::string>{"PIC.GIF", "filler"} : std::set<std::string>{"PIC.GIF"};
    EXPECT_EQ(names, wanted_names);
    EXPECT_EQ(outcome.exit_status, 0) << "signal " << outcome.signal;
    EXPECT_EQ(printable(outcome.standard_output), printable(DORVAN_OUTPUT));
    EXPECT_EQ(joined(key_lines(outcome.trace)), joined({"key 78"}));
  }
}

TEST_F(Window, VantoroInPauseModeShowsOnePlaneImageMorePerKey) {
  const std::vector<std::uint8_t> file = random_bytes(PICTURE_FILE_BYTES, 82);
  testing_support::Run request = on_display(VANTORO_PATH, {"V", "p"});
  const std::string directory = request.working_directory;
  write_file(directory + "/V.512", file);

  // Ten waits: one before each plane image and the last one. At wait n the
  // first n - 1 plane images are in; at the second, only blue level bit 0.
  std::string window, title;
  std::vector<std::string> shown(10, "the wait was not reached");
  std::string ending = "not looked at";
  request.while_running = [&] {
    window = display_.wait_for_window("^vantoro");
    if (window.empty()) return;
    for (std::size_t wait = 1; wait <= 10; ++wait) {
      if (!eventually([&] { return exists(directory + "/screen" + std::to_string(wait) + ".png"); })) return;
      if (wait == 1) title = display_.title(window);
      shown[wait - 1] = window_shows(display_, window, screen_of(file, wait - 1), AS_OPENED);
      if (!display_.press(window, {std::string(1, static_cast<char>('0' + wait - 1))})) return;
    }
    ending = window_goes("^vantoro") ? "" : "the window stayed after the last key";
  };
  const Outcome outcome = run(request);

  ASSERT_FALSE(window.empty()) << "no window came up; output: " << printable(outcome.standard_output)
                               << ", errors: " << outcome.standard_error;
  EXPECT_EQ(title, "vantoro - V.512 - 640x480 progressive");
  for (std::size_t wait = 1; wait <= 10; ++wait)
    EXPECT_EQ(shown[wait - 1], "") << "the window at wait " << wait << ", with " << wait - 1 << " plane images in";
  EXPECT_EQ(ending, "");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(printable(outcome.standard_output), "\\n");
  Lines wanted_keys;
  for (char digit = '0'; digit <= '9'; ++digit) wanted_keys.push_back(std::string("key 3") + digit);
  EXPECT_EQ(joined(key_lines(outcome.trace)), joined(wanted_keys));
}

TEST_F(Window, KeysArriveAsTheZ100KeyboardSendsThem) {
  // vantoro in pause mode takes ten codes; the last, Ctrl-C, breaks off.
  // F11 and Alt+Enter are the window's own (fullscreen) and send nothing.
  testing_support::Run request = on_display(VANTORO_PATH, {"V", "p"});
  write_file(request.working_directory + "/V.512", std::vector<std::uint8_t>(PICTURE_FILE_BYTES, 0x5A));
  std::string window;
  bool sent = false;
  request.while_running = [&] {
    window = display_.wait_for_window("^vantoro");
    if (window.empty() || !eventually([&] { return exists(request.working_directory + "/screen1.png"); })) return;
    // One key a call: a burst sent while the window is still taking the focus
    // can find the modifiers of a later key already down on the display.
    sent = true;
    for (const char* key : {"a", "F11", "shift+a", "alt+Return", "Return", "alt+Return", "Escape", "F11", "Up",
                            "ctrl+b", "F1", "ctrl+c"})
      sent = sent && display_.press(window, {key});
    if (sent) window_goes("^vantoro");
  };
  const Outcome outcome = run(request);

  ASSERT_FALSE(window.empty()) << "no window came up; errors: " << outcome.standard_error;
  EXPECT_TRUE(sent) << "xdotool could not send the keys";
  EXPECT_EQ(joined(key_lines(outcome.trace)),
            joined({"key 61", "key 41", "key 0D", "key 1B", "key 00", "key 48", "key 02", "key 00", "key 3B",
                    "key 03"}));
  EXPECT_EQ(outcome.exit_status, 130);
  ASSERT_FALSE(outcome.trace.empty());
  EXPECT_EQ(outcome.trace.back(), "exit 130");
}

TEST_F(Window, ClosingItAtAWaitEndsTheProgramAsCtrlCDoes) {
  enum class Close { ASK, DESTROY, KILL_CLIENT };
  struct CloseCase {
    const char* label;
    const char* program;
    std::vector<std::string> arguments;
    Close close;
    std::string output;  // what was printed before the break
  };
  const std::vector<CloseCase> cases = {
      {"dorvan640, asked to close (WM_DELETE_WINDOW)", DORVAN640_PATH, {"PIC"}, Close::ASK, DORVAN_BROKEN_OFF},
      {"dorvan640, window destroyed (xdotool windowclose)", DORVAN640_PATH, {"PIC"}, Close::DESTROY,
       DORVAN_BROKEN_OFF},
      {"dorvan640, client killed (xdotool windowkill)", DORVAN640_PATH, {"PIC"}, Close::KILL_CLIENT,
       DORVAN_BROKEN_OFF},
      {"vantoro at the first pause, asked to close", VANTORO_PATH, {"V", "p"}, Close::ASK, ""},
  };
  const BusyPicture picture = busy_picture(64, 48, 83);
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::Run request = on_display(c.program, c.arguments);
    const std::string directory = request.working_directory;
    write_file(directory + "/PIC.GIF", picture.gif);
    write_file(directory + "/V.512", std::vector<std::uint8_t>(PICTURE_FILE_BYTES, 0x3C));
    const bool vantoro = std::string(c.program) == VANTORO_PATH;
    const std::string pattern = vantoro ? "^vantoro" : "^dorvan640";
    std::string window;
    bool closed = false, ended = false;
    request.while_running = [&] {
      window = display_.wait_for_window(pattern);
      if (window.empty() || !eventually([&] { return exists(directory + "/screen1.png"); })) return;
      closed = c.close == Close::ASK       ? display_.ask_to_close(window)
               : c.close == Close::DESTROY ? display_.destroy(window)
                                           : display_.kill_client(window);
      // The dump is written as the program ends.
      if (closed) ended = eventually([&] { return exists(directory + "/z100-dump.bin"); });
    };
    const Outcome outcome = run(request);

    ASSERT_FALSE(window.empty()) << "no window came up; errors: " << outcome.standard_error;
    EXPECT_TRUE(closed) << "the window could not be closed from outside";
    EXPECT_TRUE(ended) << "no dump written: the program did not end through its own way out";
    EXPECT_EQ(outcome.exit_status, 130) << "signal " << outcome.signal << ", errors: " << outcome.standard_error;
    EXPECT_EQ(printable(outcome.standard_output), printable(c.output));
    EXPECT_EQ(outcome.trace.empty() ? "no trace" : outcome.trace.back(), "exit 130");
    EXPECT_EQ(describe(crtc_loads(outcome.trace)), vantoro ? "[PROGRESSIVE]" : "[INTERLACED]")
        << "CRT controller loads";
    EXPECT_FALSE(exists(directory + "/PIC.512"));
  }
}

TEST_F(Window, NoneOpensWithoutADisplayOrWithZ100Window0AndNothingElseChanges) {
  const BusyPicture picture = busy_picture(64, 48, 84);
  // As the tests run everywhere else: no display, the input ended at once.
  testing_support::Run plain{.program = DORVAN640_PATH, .arguments = {"PIC"}, .working_directory = scratch_directory(), .screen = true};
  write_file(plain.working_directory + "/PIC.GIF", picture.gif);
  const Outcome before = run(plain);
  ASSERT_EQ(before.exit_status, 0) << printable(before.standard_output);
  ASSERT_EQ(printable(before.standard_output), printable(DORVAN_OUTPUT));
  ASSERT_EQ(joined(key_lines(before.trace)), joined({"key 1A"}));
  ASSERT_EQ(compare_screens(picture.screen, read_screen_png(plain.working_directory + "/screen1.png")), "");

  struct OffCase {
    const char* label;
    std::map<std::string, std::string> environment;
    bool window;
  };
  const auto with_window_setting = [&](const char* value) {
    std::map<std::string, std::string> environment = display_.environment();
    environment["Z100_WINDOW"] = value;
    return environment;
  };
  const std::vector<OffCase> cases = {
      {"no DISPLAY", {}, false},
      {"DISPLAY and Z100_WINDOW=0", with_window_setting("0"), false},
      {"DISPLAY and Z100_WINDOW=1, for comparison", with_window_setting("1"), true},
  };
  for (const OffCase& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::Run request = plain;
    request.environment = c.environment;
    request.working_directory = scratch_directory();
    write_file(request.working_directory + "/PIC.GIF", picture.gif);
    // At the key wait, with the input still open, look for a window.
    std::vector<std::string> windows;
    bool waited = false;
    request.while_running = [&] {
      waited = eventually([&] { return exists(request.working_directory + "/screen1.png"); });
      if (!waited) return;
      if (c.window) display_.wait_for_window("^dorvan640");
      windows = display_.windows("^dorvan640");
    };
    const Outcome outcome = run(request);

    EXPECT_TRUE(waited) << "the key wait was not reached";
    EXPECT_EQ(windows.size(), c.window ? 1u : 0u);
    EXPECT_EQ(outcome.exit_status, before.exit_status);
    EXPECT_EQ(printable(outcome.standard_output), printable(before.standard_output));
    EXPECT_EQ(outcome.standard_error, before.standard_error);
    EXPECT_EQ(joined(outcome.trace), joined(before.trace));
    EXPECT_TRUE(outcome.dump == before.dump) << "the dumps differ";
    EXPECT_TRUE(read_file(request.working_directory + "/screen1.png") ==
                read_file(plain.working_directory + "/screen1.png"))
        << "the screen pictures differ";
  }
}

// A display named but not there: the window thread says so once, on
// standard error, and the run is what it is without a display.
TEST(WindowAbsent, ADisplayThatCannotBeReachedIsToldOnceAndTheRunGoesOnWithoutIt) {
  const BusyPicture picture = busy_picture(64, 48, 85);
  const std::string directory = scratch_directory();
  write_file(directory + "/PIC.GIF", picture.gif);
  // A socket path of its own (libxcb takes one before the ":"), where no server listens.
  const std::string display = directory + "/no-server:0";
  testing_support::Run request{.program = DORVAN640_PATH,
                               .arguments = {"PIC"},
                               .environment = {{"DISPLAY", display},
                                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + directory + "/no-bus"}},
                               .working_directory = directory,
                               .screen = true};
  int pid = -1;
  request.after_start = [&](int started) { pid = started; };
  bool window_thread_ended = false;
  // ThreadSanitizer's own thread, started with the window thread, stays.
  const std::ptrdiff_t threads_left = THREAD_SANITIZED ? 2 : 1;
  request.while_running = [&] {
    // At the key wait, and the window thread gone: what it had to say is said.
    window_thread_ended = eventually([&] {
      std::error_code ignored;
      return exists(directory + "/screen1.png") &&
             std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored),
                           std::filesystem::directory_iterator()) == threads_left;
    });
  };
  const Outcome outcome = run(request);

  EXPECT_TRUE(window_thread_ended) << "the window thread still runs";
  EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
  EXPECT_EQ(printable(outcome.standard_output), printable(DORVAN_OUTPUT));
  EXPECT_EQ(compare_screens(picture.screen, read_screen_png(directory + "/screen1.png")), "");
  const std::string told = "dorvan640: no window opens on DISPLAY=" + display + " (";
  const std::string rest =
      "); the picture is drawn all the same, and Z100_SCREEN=screen.png writes it as a PNG at each key wait\n";
  const std::size_t at = outcome.standard_error.find(told);
  ASSERT_NE(at, std::string::npos) << outcome.standard_error;
  EXPECT_EQ(outcome.standard_error.find(told, at + 1), std::string::npos) << "told more than once";
  const std::string line = outcome.standard_error.substr(at, outcome.standard_error.find('\n', at) + 1 - at);
  EXPECT_TRUE(line.ends_with(rest)) << line;
}

}  // namespace
