// One pixel writer (HAND_OVER_WRITER: 320 or 640) in this process, over the
// simulated board, given its values in pieces of awkward sizes. After every
// piece the board must hold what the writer promises at a hand-over: each
// pixel handed over so far that a writer storing straight into the planes
// would have stored. dorvan320 stores every pixel's block as it comes;
// dorvan640 stores a group of sixteen dots when it is full and the rest of a
// row at the row's end, so of an unfinished row only its whole groups show.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "core/gif_reader.h"
#include "core/pixel_writer.h"
#include "platform/z100.h"
#include "tests/support/giflib_oracle.h"
#include "tests/support/screen_check.h"

namespace {

using namespace testing_support;

constexpr Build BUILD = HAND_OVER_WRITER == 320 ? Build::dorvan320 : Build::dorvan640;

// The board as the tests know it: the bank-select port and its values, the
// three plane segments and the bytes of a row in each.
constexpr std::uint8_t PORT_BANK_SELECT = 0xD4;
constexpr std::uint8_t COMPONENT_BANKS[3] = {12, 10, 9};  // red, green, blue
constexpr std::uint8_t ALL_BANKS = 15;
constexpr std::uint16_t SEGMENTS[3] = {0xC000, 0xD000, 0xE000};
constexpr int SEGMENT_BYTES = 65536;
constexpr int ROW_BYTES = 128;

void clear_board() {
  z100::port_out(PORT_BANK_SELECT, ALL_BANKS);
  for (std::uint16_t segment : SEGMENTS) z100::plane_fill_words(segment, 0, 0, SEGMENT_BYTES / 2);
}

// Empty when the board shows the screen's dots in rows 0 to rows - 1; else
// how many differ and the first. A level's bit 0 lies in segment 0xC000 of
// its component's bank, bit 1 in 0xE000, bit 2 in 0xD000.
std::string board_difference(const Screen& wanted, int rows) {
  const std::size_t bytes = static_cast<std::size_t>(rows) * ROW_BYTES;
  static std::uint8_t planes[3][3][Screen::HEIGHT * ROW_BYTES];  // bank (r, g, b), then segment
  for (int component = 0; component < 3; ++component) {
    z100::port_out(PORT_BANK_SELECT, COMPONENT_BANKS[component]);
    for (int segment = 0; segment < 3; ++segment)
      z100::plane_move_out(SEGMENTS[segment], 0, planes[component][segment], static_cast<int>(bytes));
  }
  int differing = 0;
  std::string first;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < Screen::WIDTH; ++x) {
      const std::size_t offset = static_cast<std::size_t>(y) * ROW_BYTES + static_cast<std::size_t>(x) / 8;
      const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
      std::array<std::uint8_t, 3> found{};
      for (int c = 0; c < 3; ++c)
        found[c] = static_cast<std::uint8_t>(((planes[c][0][offset] & mask) ? 1 : 0) |
                                             ((planes[c][2][offset] & mask) ? 2 : 0) |
                                             ((planes[c][1][offset] & mask) ? 4 : 0));
      if (found == wanted.at(x, y) || differing++ > 0) continue;
      const auto& levels = wanted.at(x, y);
      first = "dot (" + std::to_string(x) + "," + std::to_string(y) + ") holds " + std::to_string(found[0]) + " " +
              std::to_string(found[1]) + " " + std::to_string(found[2]) + ", wanted " + std::to_string(levels[0]) +
              " " + std::to_string(levels[1]) + " " + std::to_string(levels[2]);
    }
  return differing == 0 ? "" : std::to_string(differing) + " dots differ, the first " + first;
}

struct HandOverCase {
  const char* name;
  std::uint16_t width;  // the image's, as the descriptor gives it
  std::size_t pixels;
  std::vector<int> pieces;  // sizes handed over in turn, over and over
  // More than 1: runs of one value, and each row's shown values are those
  // of the row before, but
  // for every rows_alike-th row, which is new, and every third row, whose
  // last shown value differs; values right of the screen are always new.
  int rows_alike = 0;
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

const std::vector<HandOverCase> CASES{
    {"one_pixel_a_time_width_20", 20, 45, {1}},
    {"one_pixel_a_time_width_1", 1, 20, {1}},
    {"pieces_of_7_width_100", 100, 700, {7}},
    {"pieces_of_15_then_1_width_16", 16, 200, {15, 1}},
    {"pieces_of_17_width_48", 48, 500, {17}},
    {"pieces_across_row_ends_width_320", 320, 2000, {319, 2, 1, 330, 16}},
    {"whole_rows_and_one_more_width_64", 64, 700, {64, 65, 63}},
    {"width_0", 0, 40, {3}},
    {"rows_alike_width_20", 20, 600, {70, 1, 39}, 5},
    {"rows_alike_width_0", 0, 60, {7, 2}, 4},
#if HAND_OVER_WRITER == 640
    {"rows_alike_in_pieces_width_640", 640, 640 * 40, {5000, 1, 3000}, 4},
    {"rows_alike_wider_than_the_screen", 700, 700 * 30, {2100, 700, 699}, 3},
    {"pieces_of_33_width_640", 640, 4000, {33}},
    {"rows_wider_than_the_screen", 700, 3000, {699, 2, 45}},
    {"rows_longer_than_the_plane_row", 1100, 4000, {1000, 150, 77}},
    {"past_the_last_row", 640, 640 * 481 + 20, {5000, 1, 6000}},
#else
    {"rows_alike_in_pieces_width_320", 320, 320 * 40, {1000, 1, 700}, 4},
    {"rows_alike_in_pieces_of_whole_rows_width_320", 320, 320 * 60, {640, 320, 960}, 5},
    {"past_the_last_row", 320, 320 * 241 + 5, {3000, 1, 999}},
#endif
};

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, TheBoardHoldsWhatIsPromisedAfterEveryPiece) {
  const HandOverCase& c = GetParam();
  // Every value a colour of its own that shows in every bank.
  const ColorTables tables = color_tables(7, telling_palette(), {});
  const ColorEntries& table = BUILD == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640;
  for (int value = 0; value < 256; ++value) {
    color_table.red[value] = table[value][0];
    color_table.green[value] = table[value][1];
    color_table.blue[value] = table[value][2];
  }
  std::mt19937 random(static_cast<unsigned>(c.pixels));
  std::vector<std::uint8_t> values(c.pixels);
  for (auto& value : values) value = static_cast<std::uint8_t>(random());
  // Rows alike are runs of one value, as in the drawings they stand for,
  // so that groups of one value come in them too.
  for (std::size_t at = 1; c.rows_alike > 1 && at < values.size(); ++at)
    if (values[at] % 24 != 0) values[at] = values[at - 1];
  const std::size_t row = std::max<std::size_t>(c.width, 1);
  const std::size_t shown = std::min<std::size_t>(row, BUILD == Build::dorvan320 ? 320 : 640);
  for (std::size_t y = 1; c.rows_alike > 1 && y * row < values.size(); ++y) {
    if (y % static_cast<std::size_t>(c.rows_alike) == 0) continue;
    const std::size_t end = std::min(values.size(), y * row + shown);
    for (std::size_t at = y * row; at < end; ++at) values[at] = values[at - row];
    if (y % 3 == 2 && end == y * row + shown) values[end - 1] ^= 1;
  }

  clear_board();
  image_info.width = drawing_width(c.width);
  prepare_pixel_writer();
  std::size_t handed = 0;
  for (std::size_t piece = 0; handed < values.size(); ++piece) {
    const std::size_t size =
        std::min<std::size_t>(c.pieces[piece % c.pieces.size()], values.size() - handed);
    write_pixels(values.data() + handed, static_cast<int>(size));
    handed += size;
    const std::vector<std::uint8_t> so_far(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(handed));
    // The rows the pixels so far reach and two below them; the rest of
    // the screen is looked at once all are handed over.
    const std::size_t image_rows = c.width == 0 ? handed : handed / c.width + 1;
    const std::size_t dot_rows = (BUILD == Build::dorvan320 ? 2 : 1) * image_rows + 2;
    const int rows = static_cast<int>(std::min<std::size_t>(Screen::HEIGHT, dot_rows));
    const bool last = handed == values.size();
    const std::string difference =
        board_difference(expected_screen(BUILD, so_far, c.width, table), last ? Screen::HEIGHT : rows);
    ASSERT_TRUE(difference.empty()) << "after " << handed << " pixels in " << piece + 1 << " pieces: " << difference;
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, HandOver, ::testing::ValuesIn(CASES),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
