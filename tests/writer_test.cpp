// The two pixel writers: where dorvan640 puts each dot and what it keeps of a
// component, how dorvan320 dithers a component over its 2x2 block, and what
// neither may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "gif87a/gif_writer.h"
#include "tests/support/giflib_oracle.h"
#include "tests/support/machine_expect.h"
#include "tests/support/run_program.h"
#include "tests/support/screen_check.h"

namespace {

using namespace testing_support;
namespace gw = gif_writer;

// Pixel values under telling_palette(), in which none looks cleared.
std::vector<std::uint8_t> visible_noise(std::size_t count) {
  std::mt19937 random(99);
  std::vector<std::uint8_t> pixels(count);
  for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(1 + random() % 255);
  return pixels;
}

std::vector<std::uint8_t> picture(std::uint16_t width, std::uint16_t height, const std::vector<std::uint8_t>& pixels,
                                  const std::vector<gw::Rgb>& palette) {
  gw::File file;
  file.width = width;
  file.height = height;
  file.global_table = palette;
  file.min_code_size = 8;
  file.image_data = gw::sub_blocks(gw::lzw_encode(pixels, {}));
  return gw::serialize(file);
}

const std::map<std::string, std::string> FILLED{{"Z100_FILL", "FF"}};

// Plane memory starts as 0xFF everywhere (Z100_FILL); at the end the shown
// part has been cleared and everything else must still hold 0xFF: bytes
// 80-127 of every row and rows 480-511, in all nine planes.
void expect_nothing_stored_outside_the_screen(const Outcome& outcome) {
  ASSERT_EQ(outcome.dump.size(), 9u * 65536u);
  int touched = 0;
  std::string first;
  for (char component : {'r', 'g', 'b'})
    for (int segment : {0xC000, 0xD000, 0xE000})
      for (std::size_t offset = 0; offset < 65536; ++offset) {
        const bool shown = offset / 128 < 480 && offset % 128 < 80;
        if (shown || outcome.dump[dump_index(component, static_cast<std::uint16_t>(segment), offset)] == 0xFF) continue;
        if (touched++ == 0)
          first = std::string(1, component) + " bank, segment " + std::to_string(segment) + ", offset " +
                  std::to_string(offset);
      }
  EXPECT_EQ(touched, 0) << "bytes outside the shown rows and columns changed, the first at " << first;
}


Screen shown_at_key_wait(const Outcome& outcome) {
  EXPECT_EQ(outcome.exit_status, 0) << "signal " << outcome.signal;
  EXPECT_EQ(printable(outcome.standard_output), printable(drawn_and_ended_output()));
  return read_screen_png(outcome.directory + "/screen1.png");
}

// ---------------------------------------------------------------------------
// Placement: the k-th pixel at column k % width of row k / width (dorvan640),
// or as a 2x2 block at twice that (dorvan320).

struct Placement {
  const char* name;
  Build build;
  std::uint16_t width, height;
  std::size_t data_pixels;
};
void PrintTo(const Placement& c, std::ostream* os) { *os << c.name; }

const std::vector<Placement> PLACEMENTS{
    {"dorvan640_width_1", Build::dorvan640, 1, 30, 30},
    {"dorvan640_width_16", Build::dorvan640, 16, 20, 320},
    {"dorvan640_width_20", Build::dorvan640, 20, 20, 400},
    {"dorvan640_width_640", Build::dorvan640, 640, 12, 7680},
    {"dorvan640_wider_and_taller_than_the_screen", Build::dorvan640, 700, 500, 350000},
    {"dorvan640_rows_longer_than_the_plane_row", Build::dorvan640, 1500, 10, 15000},
    {"dorvan640_more_pixels_than_the_descriptor", Build::dorvan640, 640, 470, 640 * 490},
    {"dorvan640_data_stops_mid_row", Build::dorvan640, 100, 10, 320},
    {"dorvan640_data_stops_after_a_whole_group", Build::dorvan640, 100, 10, 332},
    {"dorvan320_320_wide", Build::dorvan320, 320, 3, 960},
    {"dorvan320_full_size", Build::dorvan320, 320, 240, 76800},
    {"dorvan320_more_pixels_than_the_screen_holds", Build::dorvan320, 320, 240, 320 * 250},
    {"dorvan320_data_stops_mid_row", Build::dorvan320, 100, 10, 321},
    {"dorvan320_width_1", Build::dorvan320, 1, 30, 30},
};

class WriterPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(WriterPlacement, DrawsEveryPixelInPlaceAndNothingOutsideTheScreen) {
  const Placement& c = GetParam();
  const std::vector<std::uint8_t> pixels = visible_noise(c.data_pixels);
  const auto palette = telling_palette();
  const ColorTables tables = color_tables(7, palette, {});
  const Outcome outcome = run_on_picture(program_path(c.build), picture(c.width, c.height, pixels, palette), {},
                                         true, FILLED);
  const Screen shown = shown_at_key_wait(outcome);
  const Screen wanted = expected_screen(c.build, pixels, c.width,
                                        c.build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640);
  const std::string difference = compare_screens(wanted, shown);
  EXPECT_TRUE(difference.empty()) << difference;
  expect_nothing_stored_outside_the_screen(outcome);
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterPlacement, ::testing::ValuesIn(PLACEMENTS),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Runs of one value, which the writers fill instead of gathering their dots:
// the values 1 to 255 in turn, each with levels of its own under
// telling_palette(), in runs of one to six groups of sixteen dots and of some
// dots more, so that runs begin and end at and between groups (of sixteen
// dots in dorvan640, of 32 pixels in dorvan320), and now and then a run
// longer than a row.
std::vector<std::uint8_t> runs_of_one_value(std::size_t count) {
  std::vector<std::uint8_t> pixels;
  for (int run = 0; pixels.size() < count; ++run) {
    const auto value = static_cast<std::uint8_t>(1 + run % 255);
    const std::size_t length = run % 7 == 6 ? 700 : 16 * (1 + run % 6) + 3 * (run % 5);
    pixels.insert(pixels.end(), length, value);
  }
  pixels.resize(count);
  return pixels;
}

struct Runs {
  const char* name;
  Build build;
  std::uint16_t width, height;
};
void PrintTo(const Runs& c, std::ostream* os) { *os << c.name; }

const std::vector<Runs> RUNS{
    {"dorvan640_width_640", Build::dorvan640, 640, 480},
    {"dorvan640_width_100", Build::dorvan640, 100, 300},
    {"dorvan320_width_320", Build::dorvan320, 320, 240},
    {"dorvan320_width_100", Build::dorvan320, 100, 200},
};

class RunsOfOneValue : public ::testing::TestWithParam<Runs> {};

TEST_P(RunsOfOneValue, EveryDotInItsColour) {
  const Runs& c = GetParam();
  const std::vector<std::uint8_t> pixels = runs_of_one_value(std::size_t{c.width} * c.height);
  const auto palette = telling_palette();
  const ColorTables tables = color_tables(7, palette, {});
  const Outcome outcome = run_on_picture(program_path(c.build), picture(c.width, c.height, pixels, palette), {},
                                         true, FILLED);
  const Screen wanted = expected_screen(c.build, pixels, c.width,
                                        c.build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640);
  const std::string difference = compare_screens(wanted, shown_at_key_wait(outcome));
  EXPECT_TRUE(difference.empty()) << difference;
  expect_nothing_stored_outside_the_screen(outcome);
}

INSTANTIATE_TEST_SUITE_P(Writers, RunsOfOneValue, ::testing::ValuesIn(RUNS),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Pictures whose table has 2 or 4 colours, in rows of long runs, of mixed
// dots and, in some rows, of values past the table, which show the default
// colours: every dot where and as it belongs.
struct FewColours {
  const char* name;
  int size_field;  // the table holds 2 << size_field colours
  bool values_past_the_table;
};
void PrintTo(const FewColours& c, std::ostream* os) { *os << c.name; }

const std::vector<FewColours> FEW_COLOURS{
    {"two_colours", 0, false},
    {"four_colours", 1, false},
    {"two_colours_and_values_past_the_table", 0, true},
    {"four_colours_and_values_past_the_table", 1, true},
};

class FewColourPictures : public ::testing::TestWithParam<FewColours> {};

TEST_P(FewColourPictures, Dorvan640DrawsEveryDotInItsColour) {
  const FewColours& c = GetParam();
  const int colours = 2 << c.size_field;
  // Colours that differ in every component's every level bit between them.
  const std::vector<gw::Rgb> palette = {{0x20, 0xE0, 0x60}, {0xC0, 0x40, 0xA0}, {0xE0, 0xE0, 0x00}, {0x00, 0x80, 0xFF}};
  const std::vector<gw::Rgb> table(palette.begin(), palette.begin() + colours);
  constexpr std::uint16_t WIDTH = 600, HEIGHT = 12;
  std::mt19937 random(7);
  std::vector<std::uint8_t> pixels(WIDTH * HEIGHT);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t row = i / WIDTH;
    if (row % 3 == 0)
      pixels[i] = static_cast<std::uint8_t>(i / 150 % colours);
    else
      pixels[i] = static_cast<std::uint8_t>(random() % colours);
    if (c.values_past_the_table && row % 3 == 2 && random() % 40 == 0)
      pixels[i] = static_cast<std::uint8_t>(colours + random() % (256 - colours));
  }
  const Outcome outcome =
      run_on_picture(program_path(Build::dorvan640), picture(WIDTH, HEIGHT, pixels, table), {}, true, FILLED);
  const Screen shown = shown_at_key_wait(outcome);
  const Screen wanted =
      expected_screen(Build::dorvan640, pixels, WIDTH, color_tables(c.size_field, table, {}).dorvan640);
  const std::string difference = compare_screens(wanted, shown);
  EXPECT_TRUE(difference.empty()) << difference;
}

INSTANTIATE_TEST_SUITE_P(Writers, FewColourPictures, ::testing::ValuesIn(FEW_COLOURS),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Rows that repeat the row above but for a stretch of each: a run of one
// value or of mixed dots put over the row before, at any dot and of any
// length, so that rows match the row above at either end and in groups in
// between, and runs end inside the groups that follow them (which dorvan640
// leaves as the row before drew them, and dorvan320 in part gathers again).
// Wider than the screen as well.
std::vector<std::uint8_t> rows_like_the_one_above(std::uint16_t width, std::uint16_t height) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height);
  for (std::uint16_t x = 0; x < width; ++x) pixels[x] = static_cast<std::uint8_t>(1 + x / 37 % 255);
  for (std::size_t row = 1; row < height; ++row) {
    std::uint8_t* line = &pixels[row * width];
    std::copy_n(line - width, width, line);
    const std::size_t start = random() % width, length = 1 + random() % (width - start);
    const auto value = static_cast<std::uint8_t>(1 + random() % 255);
    for (std::size_t x = start; x < start + length; ++x)
      line[x] = row % 4 == 3 ? static_cast<std::uint8_t>(1 + random() % 255) : value;
  }
  return pixels;
}

struct LikeAbove {
  const char* name;
  Build build;
  std::uint16_t width, height;
};
void PrintTo(const LikeAbove& c, std::ostream* os) { *os << c.name; }

const std::vector<LikeAbove> LIKE_ABOVE{
    {"dorvan640_width_640", Build::dorvan640, 640, 480},
    {"dorvan640_width_100", Build::dorvan640, 100, 400},
    {"dorvan640_width_700", Build::dorvan640, 700, 480},
    {"dorvan320_width_320", Build::dorvan320, 320, 240},
    {"dorvan320_width_100", Build::dorvan320, 100, 240},
};

class RowsLikeTheOneAbove : public ::testing::TestWithParam<LikeAbove> {};

TEST_P(RowsLikeTheOneAbove, EveryDotInItsColour) {
  const LikeAbove& c = GetParam();
  const std::vector<std::uint8_t> pixels = rows_like_the_one_above(c.width, c.height);
  const auto palette = telling_palette();
  const Outcome outcome =
      run_on_picture(program_path(c.build), picture(c.width, c.height, pixels, palette), {}, true, FILLED);
  const ColorTables tables = color_tables(7, palette, {});
  const Screen wanted =
      expected_screen(c.build, pixels, c.width, c.build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640);
  const std::string difference = compare_screens(wanted, shown_at_key_wait(outcome));
  EXPECT_TRUE(difference.empty()) << difference;
  expect_nothing_stored_outside_the_screen(outcome);
}

INSTANTIATE_TEST_SUITE_P(Writers, RowsLikeTheOneAbove, ::testing::ValuesIn(LIKE_ABOVE),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Placements worked out by hand at the telling places: row ends, groups cut short, width 0.
TEST(PlacementByHand, Dorvan640Width20StoresDots16To19AtTheRowEnd) {
  // One colour, levels 7 0 4: the 20 dots of each row and nothing after them.
  const std::vector<std::uint8_t> pixels(40, 1);
  const Outcome outcome =
      run_on_picture(DORVAN640_PATH, picture(20, 2, pixels, {{0, 0, 0}, {0xFF, 0x00, 0x80}}), {}, true);
  const Screen shown = shown_at_key_wait(outcome);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 33; ++x) {
      const std::array<std::uint8_t, 3> wanted =
          y < 2 && x < 20 ? std::array<std::uint8_t, 3>{7, 0, 4} : std::array<std::uint8_t, 3>{0, 0, 0};
      EXPECT_EQ(shown.at(x, y), wanted) << "dot (" << x << "," << y << ")";
    }
}

TEST(PlacementByHand, Dorvan640DataStoppingMidRowShowsOnlyTheWholeGroups) {
  // 100 wide, 320 pixels of one colour: rows 0-2 whole, dots 0-15 of row 3.
  const std::vector<std::uint8_t> pixels(320, 1);
  const Outcome outcome =
      run_on_picture(DORVAN640_PATH, picture(100, 10, pixels, {{0, 0, 0}, {0x20, 0x40, 0x80}}), {}, true);
  const Screen shown = shown_at_key_wait(outcome);
  const std::array<std::uint8_t, 3> drawn{1, 2, 4}, cleared{0, 0, 0};
  for (int x = 0; x < 100; ++x) EXPECT_EQ(shown.at(x, 2), drawn) << "dot (" << x << ",2)";
  for (int x = 0; x < 16; ++x) EXPECT_EQ(shown.at(x, 3), drawn) << "dot (" << x << ",3)";
  for (int x = 16; x < 100; ++x) EXPECT_EQ(shown.at(x, 3), cleared) << "dot (" << x << ",3)";
}

TEST(PlacementByHand, Dorvan640Width0DrawsNothing) {
  const Outcome outcome =
      run_on_picture(DORVAN640_PATH, picture(0, 10, std::vector<std::uint8_t>(500, 1), {{0, 0, 0}, {0xFF, 0xFF, 0xFF}}),
                     {}, true, FILLED);
  const std::string difference = compare_screens(Screen{}, shown_at_key_wait(outcome));
  EXPECT_TRUE(difference.empty()) << difference;
  expect_nothing_stored_outside_the_screen(outcome);
}

TEST(PlacementByHand, Dorvan320Width0DrawsEveryBlockAtColumns0And1TwoRowsApart) {
  const Outcome outcome = run_on_picture(
      DORVAN320_PATH, picture(0, 5, std::vector<std::uint8_t>(8, 1), {{0, 0, 0}, {0xFF, 0xFF, 0xFF}}), {}, true);
  Screen wanted;
  for (int y = 0; y < 16; ++y) wanted.at(0, y) = wanted.at(1, y) = {7, 7, 7};
  const std::string difference = compare_screens(wanted, shown_at_key_wait(outcome));
  EXPECT_TRUE(difference.empty()) << difference;
}

TEST(PlacementByHand, Dorvan320LastPixelOfA320RowCoversColumns638And639) {
  // Row 0 all value 1 but the last pixel (2); row 1 starts with 2.
  std::vector<std::uint8_t> pixels(640, 1);
  pixels[319] = 2;
  pixels[320] = 2;
  const Outcome outcome = run_on_picture(
      DORVAN320_PATH, picture(320, 2, pixels, {{0, 0, 0}, {0x24, 0x24, 0x24}, {0xFF, 0xFF, 0xFF}}), {}, true);
  const Screen shown = shown_at_key_wait(outcome);
  const std::array<std::uint8_t, 3> one{1, 1, 1}, seven{7, 7, 7};
  for (int y : {0, 1}) {
    EXPECT_EQ(shown.at(637, y), one);
    EXPECT_EQ(shown.at(638, y), seven);
    EXPECT_EQ(shown.at(639, y), seven);
  }
  for (int y : {2, 3}) {
    EXPECT_EQ(shown.at(0, y), seven);
    EXPECT_EQ(shown.at(1, y), seven);
    EXPECT_EQ(shown.at(2, y), one);
    EXPECT_EQ(shown.at(639, y), one);
  }
  EXPECT_EQ(shown.at(0, 4), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

// ---------------------------------------------------------------------------
// What each build makes of a component.

// dorvan320: q = c / 36 and m = c % 36; the dots (0,0) (1,0) (0,1) (1,1) get
// q + 1 where m passes 7, 14, 21, 28 in turn.
struct Dither {
  int component;
  std::array<int, 4> levels;
};
const std::vector<Dither> DITHERS{
    {0, {0, 0, 0, 0}},   {7, {0, 0, 0, 0}},   {8, {1, 0, 0, 0}},     {15, {1, 1, 0, 0}},
    {22, {1, 1, 1, 0}},  {29, {1, 1, 1, 1}},  {36, {1, 1, 1, 1}},    {100, {3, 3, 3, 2}},
    {200, {6, 6, 5, 5}}, {251, {7, 7, 7, 7}}, {255, {7, 7, 7, 7}},
};

TEST(Dithering, EachComponentIsSpreadOverItsBlock) {
  // Pixel i has red DITHERS[i], green DITHERS[i + 4], blue DITHERS[i + 8]
  // (indices modulo the table), so each value is seen in every bank.
  const int count = static_cast<int>(DITHERS.size());
  std::vector<gw::Rgb> palette;
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < count; ++i) {
    palette.push_back({static_cast<std::uint8_t>(DITHERS[i].component),
                       static_cast<std::uint8_t>(DITHERS[(i + 4) % count].component),
                       static_cast<std::uint8_t>(DITHERS[(i + 8) % count].component)});
    pixels.push_back(static_cast<std::uint8_t>(i));
  }
  const Outcome outcome =
      run_on_picture(DORVAN320_PATH, picture(static_cast<std::uint16_t>(count), 1, pixels, palette), {}, true);
  const Screen shown = shown_at_key_wait(outcome);
  static constexpr int DX[4] = {0, 1, 0, 1}, DY[4] = {0, 0, 1, 1};
  for (int i = 0; i < count; ++i)
    for (int dot = 0; dot < 4; ++dot) {
      const auto& found = shown.at(2 * i + DX[dot], DY[dot]);
      for (int c = 0; c < 3; ++c) {
        const Dither& d = DITHERS[(i + 4 * c) % count];
        EXPECT_EQ(found[c], d.levels[dot]) << "component " << "rgb"[c] << " = " << d.component << ", dot ("
                                           << DX[dot] << "," << DY[dot] << ") of pixel " << i;
      }
    }
  // The helper that the other tests use says the same.
  for (const Dither& d : DITHERS) EXPECT_EQ(dithered_block(d.component), d.levels) << d.component;
}

// dorvan640 keeps a component's top three bits. (The default colours of a
// file without colour tables, in both builds: gif_header_test.)
struct Levels {
  const char* name;
  std::vector<gw::Rgb> table;  // empty: no global table
  int size_field;
  std::vector<std::uint8_t> pixels;
  std::vector<std::array<std::uint8_t, 3>> wanted_640;
};
void PrintTo(const Levels& c, std::ostream* os) { *os << c.name; }
const std::vector<Levels> LEVELS{
    {"top_three_bits",
     {{0xFF, 0x00, 0x80}, {0x20, 0x40, 0x80}, {0x1F, 0xE0, 0xDF}, {0x3F, 0x60, 0xA0}},
     1,
     {0, 1, 2, 3},
     {{7, 0, 4}, {1, 2, 4}, {0, 7, 6}, {1, 3, 5}}},
};

class ComponentLevels : public ::testing::TestWithParam<Levels> {};

TEST_P(ComponentLevels, Dorvan640ShowsTheTopThreeBits) {
  const Levels& c = GetParam();
  gw::File file;
  file.width = static_cast<std::uint16_t>(c.pixels.size());
  file.height = 1;
  file.global_table = c.table;
  file.global_size_field = c.size_field;
  file.image_data = gw::sub_blocks(gw::lzw_encode(c.pixels, {}));
  const Screen shown = shown_at_key_wait(run_on_picture(DORVAN640_PATH, gw::serialize(file), {}, true));
  for (std::size_t i = 0; i < c.pixels.size(); ++i)
    EXPECT_EQ(shown.at(static_cast<int>(i), 0), c.wanted_640[i]) << "pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(Writers, ComponentLevels, ::testing::ValuesIn(LEVELS),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
