// The board's string moves and fills against single stores: under every
// routing of the latches, a move or fill leaves the nine planes as the same
// bytes stored one at a time would, and offsets wrap within the segment.
// This binary drives the simulated board directly through the machine
// interface, as the programs do; it is linked apart from the program tests.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/z100.h"

namespace {

constexpr std::uint8_t PORT_BANK = 0xD4;
constexpr std::uint8_t PORT_CLEAR = 0xD6;
constexpr std::uint8_t PORT_CONTROL = 0xD8;
constexpr std::uint16_t SEGMENTS[3] = {0xC000, 0xD000, 0xE000};
constexpr std::uint8_t ONE_BANK[3] = {9, 10, 12};  // blue, green, red

struct Routing {
  const char* name;
  std::uint8_t bank, clear, control;
  std::uint16_t segment;
};

// Bits 4-6 of the control port are active-low enables of the clear state.
const std::vector<Routing> ROUTINGS{
    {"blue bank", 9, 0, 0x78, 0xC000},
    {"all banks, no clear", 15, 0, 0x78, 0xD000},
    {"banks off", 0, 0, 0x78, 0xE000},
    {"banks on, none chosen", 8, 0, 0x78, 0xC000},
    {"clear state, every plane", 15, 1, 0x8F, 0xE000},
    {"clear state, 0xD000 not enabled", 12, 1, 0xAF, 0xC000},
    {"clear mode without enables", 15, 1, 0xF8, 0xD000},
};

void route(const Routing& r) {
  z100::port_out(PORT_CONTROL, r.control);
  z100::port_out(PORT_CLEAR, r.clear);
  z100::port_out(PORT_BANK, r.bank);
}

// The bytes of all nine planes at offset, offset + 1, ... (count of them).
std::vector<std::uint8_t> nine_planes(std::uint16_t offset, int count) {
  z100::port_out(PORT_CLEAR, 0);
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t bank : ONE_BANK) {
    z100::port_out(PORT_BANK, bank);
    for (std::uint16_t segment : SEGMENTS)
      for (int i = 0; i < count; ++i) bytes.push_back(z100::plane_read(segment, static_cast<std::uint16_t>(offset + i)));
  }
  return bytes;
}

TEST(StringMoves, MoveInAndFillStoreWhatSingleStoresWould) {
  const std::array<std::uint8_t, 6> source{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  std::uint16_t base = 0x0100;
  for (const Routing& r : ROUTINGS) {
    SCOPED_TRACE(r.name);
    const auto by_bytes = static_cast<std::uint16_t>(base);
    const auto by_move = static_cast<std::uint16_t>(base + 0x10);
    const auto by_byte_pairs = static_cast<std::uint16_t>(base + 0x20);
    const auto by_fill = static_cast<std::uint16_t>(base + 0x30);
    route(r);
    for (int i = 0; i < 6; ++i) z100::plane_write(r.segment, static_cast<std::uint16_t>(by_bytes + i), source[i]);
    z100::plane_move_in(r.segment, by_move, source.data(), 6);
    for (int i = 0; i < 6; ++i)
      z100::plane_write(r.segment, static_cast<std::uint16_t>(by_byte_pairs + i), i % 2 == 0 ? 0x12 : 0x34);
    z100::plane_fill_words(r.segment, by_fill, 0x1234, 3);
    const auto stored = nine_planes(by_bytes, 6);
    EXPECT_EQ(nine_planes(by_move, 6), stored);
    EXPECT_EQ(nine_planes(by_fill, 6), nine_planes(by_byte_pairs, 6));
    base = static_cast<std::uint16_t>(base + 0x100);
  }
}

// A whole shown row, the pixel writers' common move, under every routing:
// into each plane that single stores reach, and no other.
TEST(StringMoves, WholeRowMovesStoreWhatSingleStoresWould) {
  std::array<std::uint8_t, 80> source{};
  for (int i = 0; i < 80; ++i) source[i] = static_cast<std::uint8_t>(3 * i + 1);
  std::uint16_t row = 100;
  for (const Routing& r : ROUTINGS) {
    SCOPED_TRACE(r.name);
    const auto by_bytes = static_cast<std::uint16_t>(row * 128);
    const auto by_move = static_cast<std::uint16_t>((row + 1) * 128);
    route(r);
    for (int i = 0; i < 80; ++i) z100::plane_write(r.segment, static_cast<std::uint16_t>(by_bytes + i), source[i]);
    z100::plane_move_in(r.segment, by_move, source.data(), 80);
    EXPECT_EQ(nine_planes(by_move, 80), nine_planes(by_bytes, 80));
    row = static_cast<std::uint16_t>(row + 2);
  }
}

TEST(StringMoves, MoveOutReadsWhatSingleReadsWould) {
  const std::array<std::uint8_t, 4> source{0xDE, 0xAD, 0xBE, 0xEF};
  for (const Routing& r : ROUTINGS) {
    SCOPED_TRACE(r.name);
    z100::port_out(PORT_CLEAR, 0);
    for (std::uint8_t bank : ONE_BANK) {
      z100::port_out(PORT_BANK, bank);
      for (std::uint16_t segment : SEGMENTS) z100::plane_move_in(segment, 0x2000, source.data(), 4);
    }
    route(r);
    std::array<std::uint8_t, 4> moved{}, read{};
    z100::plane_move_out(r.segment, 0x2000, moved.data(), 4);
    for (int i = 0; i < 4; ++i) read[i] = z100::plane_read(r.segment, static_cast<std::uint16_t>(0x2000 + i));
    EXPECT_EQ(moved, read);
  }
}

TEST(StringMoves, OffsetsWrapWithinTheSegment) {
  const std::array<std::uint8_t, 4> source{1, 2, 3, 4};
  z100::port_out(PORT_CLEAR, 0);
  z100::port_out(PORT_BANK, 9);
  z100::plane_move_in(0xE000, 0xFFFE, source.data(), 4);
  EXPECT_EQ(z100::plane_read(0xE000, 0xFFFE), 1);
  EXPECT_EQ(z100::plane_read(0xE000, 0xFFFF), 2);
  EXPECT_EQ(z100::plane_read(0xE000, 0x0000), 3);
  EXPECT_EQ(z100::plane_read(0xE000, 0x0001), 4);
  std::array<std::uint8_t, 4> moved{};
  z100::plane_move_out(0xE000, 0xFFFE, moved.data(), 4);
  EXPECT_EQ(moved, source);
  z100::plane_fill_words(0xC000, 0xFFFF, 0xA55A, 2);
  EXPECT_EQ(z100::plane_read(0xC000, 0xFFFF), 0xA5);
  EXPECT_EQ(z100::plane_read(0xC000, 0x0000), 0x5A);
  EXPECT_EQ(z100::plane_read(0xC000, 0x0001), 0xA5);
  EXPECT_EQ(z100::plane_read(0xC000, 0x0002), 0x5A);
}

// Moves are copied in pieces of 16, 8 and 4 bytes that may overlap, so
// every length from 0 to 100 is tried, at an odd offset and across the end
// of the segment: each byte lands at its place, and the bytes just before
// and after the move stay as they were.
TEST(StringMoves, MovesOfEveryLengthLandByteForByte) {
  std::array<std::uint8_t, 100> source{};
  for (int i = 0; i < 100; ++i) source[i] = static_cast<std::uint8_t>(0x80 + i);
  z100::port_out(PORT_CLEAR, 0);
  z100::port_out(PORT_BANK, 10);
  for (const std::uint16_t start : {std::uint16_t{0x3001}, std::uint16_t{0xFFD5}}) {
    for (int count = 0; count <= 100; ++count) {
      SCOPED_TRACE("offset " + std::to_string(start) + ", " + std::to_string(count) + " bytes");
      for (int i = -1; i <= 100; ++i) z100::plane_write(0xD000, static_cast<std::uint16_t>(start + i), 0x11);
      z100::plane_move_in(0xD000, start, source.data(), count);
      EXPECT_EQ(z100::plane_read(0xD000, static_cast<std::uint16_t>(start - 1)), 0x11);
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(z100::plane_read(0xD000, static_cast<std::uint16_t>(start + i)), 0x80 + i) << "byte " << i;
      EXPECT_EQ(z100::plane_read(0xD000, static_cast<std::uint16_t>(start + count)), 0x11);
    }
  }
}

}  // namespace
