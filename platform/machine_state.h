// The simulated Z-100 as one record, shared by the parts of platform/ that
// drive it (board.cpp), serve MS-DOS (dos.cpp) and observe it (observe.cpp).
// Nothing outside platform/ includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace z100 {

constexpr int BANK_COUNT = 3;       // blue, red, green: the order of the dump
constexpr int SEGMENT_COUNT = 3;    // 0xC000, 0xD000, 0xE000
constexpr int PLANE_BYTES = 65536;
constexpr int CRTC_REGISTER_COUNT = 18;
constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int ROW_STRIDE = 128;

constexpr int BANK_INDEX_BLUE = 0;
constexpr int BANK_INDEX_RED = 1;
constexpr int BANK_INDEX_GREEN = 2;

struct Board {
  // Bank-select latch, port 0xD4: bit 3 turns the banks on, bits 0, 1, 2
  // choose blue, green, red.
  std::uint8_t bank_select = 0;
  // Port 0xD6: 1 arms the clear state together with the enables of 0xD8.
  std::uint8_t clear_mode = 0;
  // Port 0xD8. Bits 4-6 are active-low "write to all planes" enables.
  std::uint8_t video_control = 0x78;
  std::uint8_t crtc_index = 0;
  std::uint8_t crtc_registers[CRTC_REGISTER_COUNT] = {};
  bool color_ram_fitted = true;
  std::uint8_t identification[4] = {0xE9, 0, 0, 0xE9};
  // The nine planes: planes[bank][segment][offset].
  std::uint8_t planes[BANK_COUNT][SEGMENT_COUNT][PLANE_BYTES] = {};
};

extern Board board;

// Observation, set up from the Z100_* variables at start.
struct Observer {
  std::FILE* trace = nullptr;
  const char* dump_path = nullptr;
  const char* screen_path = nullptr;
  int key_waits = 0;
  // The first file the program opened for reading, and its name without the
  // folders; the window thread reads them, under picture_lock.
  std::mutex picture_lock;
  std::string picture_path;
  std::string picture_name;
};

extern Observer observer;

void trace_line(const char* format, unsigned first, unsigned second);
void trace_bytes(const char* label, const char* bytes, std::size_t count);
void write_screen_picture();  // at a key wait, when Z100_SCREEN is set
void finish_observation(int status);  // on every way out: trace exit, dump
// The shown 640x480 picture as 8-bit RGB, from the planes as they are now.
void render_screen(std::uint8_t* rgb);
bool write_png(const char* name, const std::uint8_t* rgb);

// The host's window (window.cpp).
void window_follow_timing();   // after a CRT controller register is written
int window_key_descriptor();   // keys typed into the window, or -1
void save_screenshot();

}  // namespace z100
