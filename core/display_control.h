// Takes the display from the Z-100's text screen to 640x480 graphics on the
// 512-colour board and back.
#pragma once

#include <cstdint>

extern std::uint8_t saved_video_control;

// Checks the machine and its colour video RAM and enters graphics. Returns
// nullptr, or a message after having restored the text display.
const char* video_setup(bool progressive_timing);
// Zeroes the shown bytes of every plane of the selected banks.
void video_clear();
void video_restore();
