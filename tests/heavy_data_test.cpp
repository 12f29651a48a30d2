// Large but valid data: strings of 4091 pixels under a full table, millions
// of pixels from a few kilobytes, a descriptor of 65535 x 65535, a screenful
// in one-byte sub-blocks. Each ends in its picture or its message.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <utility>

#include "test_pictures/heavy_pictures.h"
#include "tests/support/run_endings.h"

namespace {

using namespace testing_support;
using namespace test_pictures;

struct Heavy {
  std::vector<std::uint8_t> file;
  RunEnding ending;              // in mode I
  std::optional<Screen> screen;  // at the key wait, when drawn
  std::optional<RunEnding> display_only;
};

Screen filled(std::array<std::uint8_t, 3> levels) {
  Screen screen;
  for (auto& dot : screen.dots) dot = levels;
  return screen;
}

// The display's size in image pixels: dorvan320 shows each as a 2x2 block.
std::pair<std::uint16_t, std::uint16_t> screenful(Build build) {
  return build == Build::dorvan320 ? std::pair<std::uint16_t, std::uint16_t>{320, 240}
                                   : std::pair<std::uint16_t, std::uint16_t>{640, 480};
}

// One colour under code size 2 with the clear deferred: the table fills to
// strings of 4091 pixels and stays full. The descriptor says a screenful; the
// data holds some 8 million pixels. Its colour is levels 7, 3, 1 in both
// builds (dorvan320 shows multiples of 36 undithered).
Heavy longest_strings(Build build) {
  const auto [width, height] = screenful(build);
  return {longest_strings_picture(width, height).file, DRAWN, filled({7, 3, 1}), std::nullopt};
}

// A few kilobytes that decode to 4096 x 2048 pixels of one colour.
Heavy millions_from_kilobytes(Build build) {
  const auto [width, height] =
      build == Build::dorvan640 ? std::pair<std::uint16_t, std::uint16_t>{4096, 2048} : screenful(build);
  return {millions_from_kilobytes_picture(width, height).file, DRAWN, filled({1, 7, 4}), std::nullopt};
}

// 65535 x 65535 over 40 pixels: dorvan640 draws the two whole groups of 16
// dots of its first row; dorvan320 refuses the width.
Heavy huge_descriptor(Build build) {
  const HeavyPicture made = huge_descriptor_picture();
  Heavy heavy{made.file, WIDER, std::nullopt, RunEnding{WIDER.status, WIDER.message, Stage::text}};
  if (build == Build::dorvan640) {
    heavy.ending = DRAWN;
    heavy.screen = expected_screen(build, made.pixels, made.width, color_tables(1, made.colours, {}).dorvan640);
    heavy.display_only = RunEnding{0, info_line(65535, 65535, 4) + FAREWELL, Stage::text};
  }
  return heavy;
}

// A screenful of noise in 256 colours, every sub-block one byte long.
Heavy one_byte_sub_blocks(Build build) {
  const auto [width, height] = screenful(build);
  const HeavyPicture made = one_byte_sub_blocks_picture(width, height);
  const auto tables = color_tables(7, made.colours, {});
  return {made.file, DRAWN,
          expected_screen(build, made.pixels, width, build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640),
          std::nullopt};
}

struct HeavyCase {
  const char* name;
  Heavy (*make)(Build);
};
void PrintTo(const HeavyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<HeavyCase> HEAVY_CASES{
    {"longest_strings_full_table", longest_strings},
    {"millions_from_kilobytes", millions_from_kilobytes},
    {"huge_descriptor", huge_descriptor},
    {"one_byte_sub_blocks_whole_screen", one_byte_sub_blocks},
};

class HeavyData : public testing::TestWithParam<std::tuple<HeavyCase, std::string>> {};

TEST_P(HeavyData, EndsWithTheRightOutcome) {
  const auto& [heavy_case, name] = GetParam();
  const Program& program = program_named(name);
  const Heavy heavy = heavy_case.make(build_of(program));
  if (std::string(heavy_case.name) == "millions_from_kilobytes") {
    ASSERT_LT(heavy.file.size(), 16384u) << "the fixture is meant to be a few kilobytes";
  }
  // The trace of millions of pixels would be a bank select each; the output
  // shows the console strings all the same.
  const bool drawn = heavy.screen.has_value();
  const Outcome got = run_dorvan(program, heavy.file, 'I', drawn, KEY, !drawn);
  const std::string problem = differences(got, heavy.ending, 'I', {.trace = !drawn});
  EXPECT_TRUE(problem.empty()) << problem;
  if (drawn) {
    const std::string difference = compare_screens(*heavy.screen, read_screen_png(got.directory + "/screen1.png"));
    EXPECT_TRUE(difference.empty()) << "at the key wait: " << difference;
  }
  if (heavy.display_only) {
    const std::string shown = differences(run_dorvan(program, heavy.file, 'D'), *heavy.display_only, 'D');
    EXPECT_TRUE(shown.empty()) << "mode D: " << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, HeavyData,
                         testing::Combine(testing::ValuesIn(HEAVY_CASES), testing::ValuesIn(PROGRAM_NAMES)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
                         });

}  // namespace
