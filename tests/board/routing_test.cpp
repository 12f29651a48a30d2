// The board as a chip: for each setting of the bank-select latch, the clear
// mode and the video control register, which of the nine planes take a byte
// written through a segment and where a read is answered from; what the
// ports read back; and a reset that puts everything back as it was at power
// on, whatever ran before. The planes are looked at directly, in the board's
// record, so that a write is seen apart from the routing of reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/z100.h"

namespace {

constexpr std::uint8_t PORT_BANK = 0xD4;
constexpr std::uint8_t PORT_CLEAR = 0xD6;
constexpr std::uint8_t PORT_CONTROL = 0xD8;
constexpr std::uint8_t PORT_INDEX = 0xDC;
constexpr std::uint8_t PORT_DATA = 0xDD;

// The planes in the order of the dump: banks blue, red, green, and in each
// the segments 0xC000, 0xD000, 0xE000.
constexpr const char* BANK_NAMES[3] = {"blue", "red", "green"};
constexpr std::uint16_t SEGMENTS[3] = {0xC000, 0xD000, 0xE000};

constexpr std::uint16_t OFFSET = 0x1234;
constexpr std::uint8_t WRITTEN = 0x5A;
constexpr const char* FLOATING = "floating";  // a read that no plane answers: 0xFF

std::string plane_name(int bank, int segment) {
  char name[16];
  std::snprintf(name, sizeof name, "%s %04X", BANK_NAMES[bank], SEGMENTS[segment]);
  return name;
}

// A byte at OFFSET that tells each plane apart, none of them WRITTEN or 0xFF.
std::uint8_t marker(int bank, int segment) { return static_cast<std::uint8_t>(0xA0 + 3 * bank + segment); }

void mark_planes() {
  for (int bank = 0; bank < 3; ++bank)
    for (int segment = 0; segment < 3; ++segment) z100::board.planes[bank][segment][OFFSET] = marker(bank, segment);
}

// The planes that hold WRITTEN at OFFSET, in dump order, separated by commas.
std::string planes_written() {
  std::string names;
  for (int bank = 0; bank < 3; ++bank)
    for (int segment = 0; segment < 3; ++segment)
      if (z100::board.planes[bank][segment][OFFSET] == WRITTEN)
        names += (names.empty() ? "" : ", ") + plane_name(bank, segment);
  return names;
}

// The plane whose marker a read returned, or FLOATING for 0xFF.
std::string plane_read_from(std::uint8_t value) {
  if (value == 0xFF) return FLOATING;
  for (int bank = 0; bank < 3; ++bank)
    for (int segment = 0; segment < 3; ++segment)
      if (value == marker(bank, segment)) return plane_name(bank, segment);
  return "no plane's byte";
}

class Board : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { power_on_settings = z100::board_settings; }
  // Each case starts from the machine that no Z100_* variable changes.
  void SetUp() override { reset_with({}); }
  // And leaves the board as the process found it, for the tests after it.
  void TearDown() override { reset_with(power_on_settings); }

  static void reset_with(const z100::BoardSettings& settings) {
    z100::board_settings = settings;
    z100::reset_board();
  }

  static z100::BoardSettings power_on_settings;
};

z100::BoardSettings Board::power_on_settings;

struct RoutingCase {
  const char* name;
  bool color_ram;
  std::uint8_t bank, clear, control;
  std::uint16_t segment;
  const char* written;  // the planes that take the byte
  const char* read;     // the plane that answers
};

// Bank select: bit 3 turns the banks on, bits 0, 1, 2 choose blue, green,
// red; with bit 3 clear the blue bank stands alone. A read with several
// banks selected is answered by the first of blue, red, green. The clear
// state is bit 0 of the clear mode; in it a write also reaches each plane of
// the selected banks whose active-low enable in bits 4, 5, 6 of the video
// control register (0xC000, 0xD000, 0xE000) is clear. Reads are never
// widened. Without colour video RAM the 0xD000 planes keep nothing and read
// as a floating bus.
const std::vector<RoutingCase> ROUTING_CASES{
    {"blue bank", true, 9, 0, 0x78, 0xC000, "blue C000", "blue C000"},
    {"green bank", true, 10, 0, 0x78, 0xE000, "green E000", "green E000"},
    {"red bank", true, 12, 0, 0x78, 0xD000, "red D000", "red D000"},
    {"all banks", true, 15, 0, 0x78, 0xD000, "blue D000, red D000, green D000", "blue D000"},
    {"red and green, read from red", true, 14, 0, 0x78, 0xC000, "red C000, green C000", "red C000"},
    {"blue and green", true, 11, 0, 0x78, 0xE000, "blue E000, green E000", "blue E000"},
    {"bank latch off", true, 0, 0, 0x78, 0xE000, "blue E000", "blue E000"},
    {"bit 3 clear, red and green chosen", true, 6, 0, 0x78, 0xC000, "blue C000", "blue C000"},
    {"banks on, none chosen", true, 8, 0, 0x78, 0xD000, "", FLOATING},
    {"clear state, every enable on: all nine planes", true, 15, 1, 0x08, 0xE000,
     "blue C000, blue D000, blue E000, red C000, red D000, red E000, green C000, green D000, green E000", "blue E000"},
    {"clear state as video_clear makes it, blue bank", true, 9, 1, 0x8F, 0xC000, "blue C000, blue D000, blue E000",
     "blue C000"},
    {"clear state, 0xD000 not enabled", true, 12, 1, 0x28, 0xE000, "red C000, red E000", "red E000"},
    {"clear state, only 0xD000 enabled", true, 10, 1, 0x58, 0xC000, "green C000, green D000", "green C000"},
    {"clear mode without enables", true, 15, 1, 0x78, 0xD000, "blue D000, red D000, green D000", "blue D000"},
    {"enables without clear mode", true, 15, 0, 0x08, 0xC000, "blue C000, red C000, green C000", "blue C000"},
    {"clear state with the bank latch off", true, 0, 1, 0x08, 0xD000, "blue C000, blue D000, blue E000", "blue D000"},
    {"clear state, banks on, none chosen", true, 8, 1, 0x08, 0xC000, "", FLOATING},
    {"no colour RAM, through 0xD000", false, 9, 0, 0x78, 0xD000, "", FLOATING},
    {"no colour RAM, through 0xE000", false, 10, 0, 0x78, 0xE000, "green E000", "green E000"},
    {"no colour RAM, all banks through 0xC000", false, 15, 0, 0x78, 0xC000, "blue C000, red C000, green C000",
     "blue C000"},
    {"no colour RAM, clear state", false, 15, 1, 0x08, 0xC000,
     "blue C000, blue E000, red C000, red E000, green C000, green E000", "blue C000"},
};

void route(const RoutingCase& c) {
  z100::port_out(PORT_CONTROL, c.control);
  z100::port_out(PORT_CLEAR, c.clear);
  z100::port_out(PORT_BANK, c.bank);
}

TEST_F(Board, AWriteReachesThePlanesTheLatchesChoose) {
  for (const RoutingCase& c : ROUTING_CASES) {
    SCOPED_TRACE(c.name);
    reset_with({.color_ram_fitted = c.color_ram});
    mark_planes();
    route(c);
    z100::plane_write(c.segment, OFFSET, WRITTEN);
    EXPECT_EQ(planes_written(), c.written);
  }
}

TEST_F(Board, AReadIsAnsweredByOnePlaneOrFloats) {
  for (const RoutingCase& c : ROUTING_CASES) {
    SCOPED_TRACE(c.name);
    reset_with({.color_ram_fitted = c.color_ram});
    mark_planes();
    route(c);
    EXPECT_EQ(plane_read_from(z100::plane_read(c.segment, OFFSET)), c.read);
  }
}

// The routings are worked out anew after each latch changes, in any order:
// the same writes as above, one case after another without a reset between.
TEST_F(Board, EachLatchWriteTakesEffectAtOnce) {
  for (const RoutingCase& c : ROUTING_CASES) {
    if (!c.color_ram) continue;
    SCOPED_TRACE(c.name);
    z100::port_out(PORT_CLEAR, 0);
    mark_planes();
    route(c);
    z100::plane_write(c.segment, OFFSET, WRITTEN);
    EXPECT_EQ(planes_written(), c.written);
  }
}

// Only the video control register reads back; every other port floats, the
// ports the board answers to included, whatever was written to them.
TEST_F(Board, OnlyTheVideoControlRegisterReadsBack) {
  EXPECT_EQ(z100::port_in(PORT_CONTROL), 0x78);
  z100::port_out(PORT_CONTROL, 0x08);
  EXPECT_EQ(z100::port_in(PORT_CONTROL), 0x08);
  for (std::uint8_t port : {PORT_BANK, PORT_CLEAR, PORT_INDEX, PORT_DATA, std::uint8_t{0x00}, std::uint8_t{0xD5},
                            std::uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(port));
    z100::port_out(port, 0x0C);
    EXPECT_EQ(z100::port_in(port), 0xFF);
  }
}

// A write to a port that nothing answers is lost: no latch, no register and
// no plane changes.
TEST_F(Board, AWriteToAPortThatNothingAnswersChangesNothing) {
  z100::port_out(PORT_BANK, 12);
  for (std::uint8_t port : {std::uint8_t{0x00}, std::uint8_t{0xD5}, std::uint8_t{0xD7}, std::uint8_t{0xDE},
                            std::uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(port));
    z100::port_out(port, 0x09);
    EXPECT_EQ(z100::board.bank_select, 12);
    EXPECT_EQ(z100::board.clear_mode, 0);
    EXPECT_EQ(z100::board.video_control, 0x78);
    EXPECT_EQ(z100::board.crtc_index, 0);
    EXPECT_EQ(z100::port_in(PORT_CONTROL), 0x78);
    mark_planes();
    z100::plane_write(0xC000, OFFSET, WRITTEN);
    EXPECT_EQ(planes_written(), "red C000");
  }
  for (std::uint8_t value : z100::board.crtc_registers) EXPECT_EQ(value, 0);
}

bool every_plane_byte_is(std::uint8_t value) {
  const auto* bytes = &z100::board.planes[0][0][0];
  return std::all_of(bytes, bytes + sizeof z100::board.planes, [value](std::uint8_t b) { return b == value; });
}

TEST_F(Board, AResetPutsBackTheStartStateOfTheSettings) {
  reset_with({.identification_first = 0x12,
              .identification_second = 0x34,
              .color_ram_fitted = true,
              .video_control = 0x5A,
              .fill = 0xA5});
  EXPECT_EQ(z100::port_in(PORT_CONTROL), 0x5A);
  EXPECT_EQ(z100::identification_byte(0), 0x12);
  EXPECT_EQ(z100::identification_byte(3), 0x34);
  EXPECT_TRUE(every_plane_byte_is(0xA5));

  // Everything a program can change, changed.
  z100::port_out(PORT_CONTROL, 0x08);
  z100::port_out(PORT_CLEAR, 1);
  z100::port_out(PORT_BANK, 15);
  z100::plane_write(0xC000, OFFSET, WRITTEN);
  z100::port_out(PORT_INDEX, 6);
  z100::port_out(PORT_DATA, 0x1E);

  reset_with({});
  EXPECT_EQ(z100::board.bank_select, 0);
  EXPECT_EQ(z100::board.clear_mode, 0);
  EXPECT_EQ(z100::board.video_control, 0x78);
  EXPECT_EQ(z100::board.crtc_index, 0);
  for (std::uint8_t value : z100::board.crtc_registers) EXPECT_EQ(value, 0);
  EXPECT_EQ(z100::identification_byte(0), 0xE9);
  EXPECT_EQ(z100::identification_byte(1), 0x00);
  EXPECT_EQ(z100::identification_byte(2), 0x00);
  EXPECT_EQ(z100::identification_byte(3), 0xE9);
  EXPECT_TRUE(every_plane_byte_is(0x00));
  // Bank latch off after the reset: the blue bank alone, no clear state.
  mark_planes();
  z100::plane_write(0xD000, OFFSET, WRITTEN);
  EXPECT_EQ(planes_written(), "blue D000");
}

// A routing worked out under one board is not used under the next: with the
// same latch, the 0xD000 plane keeps a byte only where colour RAM is fitted.
constexpr std::uint8_t ONE_BANK_AND_ALL[] = {9, 10, 12, 15};

TEST_F(Board, AResetForgetsTheRoutingsOfTheBoardBefore) {
  for (bool color_ram : {true, false, true}) {
    SCOPED_TRACE(color_ram ? "colour RAM fitted" : "no colour RAM");
    reset_with({.color_ram_fitted = color_ram});
    for (std::uint8_t bank : ONE_BANK_AND_ALL) {
      z100::port_out(PORT_BANK, bank);
      z100::plane_write(0xD000, OFFSET, WRITTEN);
      EXPECT_EQ(z100::plane_read(0xD000, OFFSET), color_ram ? WRITTEN : 0xFF) << "bank " << int{bank};
    }
    EXPECT_EQ(planes_written(), color_ram ? "blue D000, red D000, green D000" : "");
  }
}

}  // namespace
