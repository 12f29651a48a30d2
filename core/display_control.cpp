#include "core/display_control.h"

#include "core/crtc_tables.h"
#include "core/video_hardware.h"

std::uint8_t saved_video_control = VIDEO_CONTROL_PICTURE;

namespace {

// Console modes of the Z-100, sent through print-string, which stops at the
// '$': ESC x n sets mode n, ESC y n resets it.
constexpr char CONSOLE_ENTER[] = "\x1bx1\x1bx5\x1by?\x1by7\x1by@$";
constexpr char CONSOLE_LEAVE[] = "\x1by1\x1by5\x1bx?$";

constexpr std::uint16_t VIDEO_RAM_PROBE = 0x0000;

const char* fail_setup(const char* message) {
  video_restore();
  return message;
}

}  // namespace

const char* video_setup(bool progressive_timing) {
  saved_video_control = z100::port_in(PORT_VIDEO_CONTROL);
  if (z100::identification_byte(IDENTIFICATION_FIRST) != IDENTIFICATION_Z100 ||
      z100::identification_byte(IDENTIFICATION_SECOND) != IDENTIFICATION_Z100)
    return fail_setup("This does not seem to be a Zenith Z-100 computer!");
  z100::port_out(PORT_VIDEO_CONTROL, VIDEO_CONTROL_PICTURE);

  // Colour video RAM answers at 0xD000: an incremented byte reads back one
  // higher (modulo 256) and is put back. Without it the write is lost.
  std::uint8_t before = z100::plane_read(SEGMENT_LEVEL_BIT_2, VIDEO_RAM_PROBE);
  z100::plane_write(SEGMENT_LEVEL_BIT_2, VIDEO_RAM_PROBE, static_cast<std::uint8_t>(before + 1));
  if (z100::plane_read(SEGMENT_LEVEL_BIT_2, VIDEO_RAM_PROBE) != static_cast<std::uint8_t>(before + 1))
    return fail_setup("Color video RAM not found!");
  z100::plane_write(SEGMENT_LEVEL_BIT_2, VIDEO_RAM_PROBE, before);

  z100::dos_print_string(CONSOLE_ENTER);
  crtc_load(progressive_timing ? CRTC_PROGRESSIVE : CRTC_INTERLACE);
  z100::port_out(PORT_BANK_SELECT, BANK_ALL);
  return nullptr;
}

// In the clear state, with the enables of bits 4-6 cleared, the zero words
// written through 0xE000 reach all three planes of every selected bank, so
// one pass clears the picture.
void video_clear() {
  std::uint8_t control = z100::port_in(PORT_VIDEO_CONTROL);
  z100::port_out(PORT_VIDEO_CONTROL, control & ~VIDEO_CONTROL_ENABLES);
  z100::port_out(PORT_CLEAR_MODE, CLEAR_MODE_ON);
  for (int row = 0; row < SCREEN_ROWS; ++row)
    z100::plane_fill_words(SEGMENT_LEVEL_BIT_1, static_cast<std::uint16_t>(row * ROW_STRIDE), 0, ROW_BYTES_SHOWN / 2);
  z100::port_out(PORT_CLEAR_MODE, 0);
  z100::port_out(PORT_VIDEO_CONTROL, control);
}

void video_restore() {
  crtc_load(CRTC_TEXT);
  z100::port_out(PORT_VIDEO_CONTROL, saved_video_control);
  z100::port_out(PORT_BANK_SELECT, BANK_OFF);
  z100::dos_print_string(CONSOLE_LEAVE);
}
