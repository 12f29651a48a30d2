// The numbers of the Z-100's video hardware: the ports of the 512-colour board
// and the CRT controller, the values written there, the plane segments, the
// screen's geometry and the identification bytes. The programs drive the
// machine by these numbers and the simulation answers to the same ones, so
// both take them from here. Plain constants, under the names the programs
// use for them.
#pragma once

#include <cstdint>

constexpr std::uint8_t PORT_BANK_SELECT = 0xD4;
constexpr std::uint8_t PORT_CLEAR_MODE = 0xD6;
constexpr std::uint8_t PORT_VIDEO_CONTROL = 0xD8;
constexpr std::uint8_t PORT_CRTC_INDEX = 0xDC;
constexpr std::uint8_t PORT_CRTC_DATA = 0xDD;

// The bank-select latch: bit 3 turns the banks on, bits 0, 1 and 2 choose
// blue, green and red.
constexpr std::uint8_t BANK_SELECT_ON = 0x08;
constexpr std::uint8_t BANK_SELECT_BLUE = 0x01;
constexpr std::uint8_t BANK_SELECT_GREEN = 0x02;
constexpr std::uint8_t BANK_SELECT_RED = 0x04;

// Values of PORT_BANK_SELECT: which bank the plane segments reach.
constexpr std::uint8_t BANK_BLUE = BANK_SELECT_ON | BANK_SELECT_BLUE;
constexpr std::uint8_t BANK_GREEN = BANK_SELECT_ON | BANK_SELECT_GREEN;
constexpr std::uint8_t BANK_RED = BANK_SELECT_ON | BANK_SELECT_RED;
constexpr std::uint8_t BANK_ALL = BANK_SELECT_ON | BANK_SELECT_BLUE | BANK_SELECT_GREEN | BANK_SELECT_RED;
constexpr std::uint8_t BANK_OFF = 0;

// PORT_CLEAR_MODE: bit 0 arms the clear state.
constexpr std::uint8_t CLEAR_MODE_ON = 0x01;

// PORT_VIDEO_CONTROL: bits 4, 5 and 6 are active-low enables that, in the
// clear state, make a write reach the plane of 0xC000, 0xD000 and 0xE000
// as well. 0x78 is in force while a picture is shown.
constexpr std::uint8_t VIDEO_CONTROL_ENABLE_FIRST = 0x10;  // 0xC000's; 0xD000's and 0xE000's follow
constexpr std::uint8_t VIDEO_CONTROL_ENABLES = 0x70;
constexpr std::uint8_t VIDEO_CONTROL_PICTURE = 0x78;
constexpr std::uint8_t VIDEO_CONTROL_CLEAR = VIDEO_CONTROL_PICTURE & ~VIDEO_CONTROL_ENABLES;

// The plane segments, named by the bit of a component's level each holds.
constexpr std::uint16_t SEGMENT_LEVEL_BIT_0 = 0xC000;
constexpr std::uint16_t SEGMENT_LEVEL_BIT_2 = 0xD000;
constexpr std::uint16_t SEGMENT_LEVEL_BIT_1 = 0xE000;

// Dot (x, y) is bit 0x80 >> (x & 7) of the byte at offset y * ROW_STRIDE + x / 8.
constexpr int SCREEN_COLUMNS = 640;
constexpr int SCREEN_ROWS = 480;
constexpr int ROW_BYTES_SHOWN = SCREEN_COLUMNS / 8;
constexpr std::uint16_t ROW_STRIDE = 128;

// Both identification bytes, at 0x0040:0000 and 0x0040:0003, hold 0xE9 on a Z-100.
constexpr std::uint16_t IDENTIFICATION_FIRST = 0x0000;
constexpr std::uint16_t IDENTIFICATION_SECOND = 0x0003;
constexpr std::uint8_t IDENTIFICATION_Z100 = 0xE9;
