// Every prefix of a few small pictures, in modes I and D: each cut ends in
// the answer for a file that ends there, with the text display back; a cut
// after the whole image data draws the picture.
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

#include "gif87a/gif_writer.h"
#include "test_pictures/heavy_pictures.h"
#include "tests/support/run_endings.h"

namespace {

using namespace testing_support;
using namespace test_pictures;
namespace gw = gif_writer;

struct SweepPicture {
  const char* name;
  GifPicture picture;
};

const std::vector<SweepPicture>& sweep_pictures() {
  static const std::vector<SweepPicture> pictures{
      {"global_table", picture(5, 3, 4, 2, palette(4))},
      {"local_table", picture(4, 4, 8, 3, palette(2), palette(8))},
      {"interlaced_flag", picture(7, 9, 16, 4, palette(16), {}, {255}, true)},
      // Codes of 9 bits and more, each spread over two or three sub-blocks.
      {"one_byte_sub_blocks", picture(6, 4, 3, 8, palette(4), {}, {1})},
  };
  return pictures;
}

// The answer for the file cut to its first `cut` bytes.
RunEnding expected_cut(const GifPicture& picture, std::size_t cut, char mode) {
  const Layout at = layout_of(picture.file);
  if (cut < 6) return SIGNATURE_EXPECTED;
  if (cut < 13) return SCREEN_DESCRIPTOR_EXPECTED;
  // A global table cut short is not noticed; the block scan then meets the end.
  if (cut <= at.separator) return END_OF_FILE_IN_HEADER;
  if (cut < at.separator + 10) return IMAGE_DESCRIPTOR_EXPECTED;
  if (mode == 'D') {
    const std::size_t local = picture.file.local_table.size();
    const int colors = static_cast<int>(local ? local : picture.file.global_table.size());
    return {0, info_line(picture.file.width, picture.file.height, colors) + FAREWELL, Stage::text};
  }
  // Likewise a local table cut short: the decoder misses its code size.
  if (cut <= at.code_size) return CODE_SIZE_EXPECTED;
  // Each sub-block is read with the length byte after it, so the image data
  // is short until the terminator is in; the trailer is never read.
  if (cut <= at.terminator) return SHORT_IMAGE_DATA;
  return DRAWN;
}

const GifPicture& sweep_picture(const std::string& name) {
  for (const auto& sweep : sweep_pictures())
    if (sweep.name == name) return sweep.picture;
  throw std::invalid_argument("no sweep picture " + name);
}

std::vector<std::string> sweep_names() {
  std::vector<std::string> names;
  for (const auto& sweep : sweep_pictures()) names.push_back(sweep.name);
  return names;
}

class PrefixSweep : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(PrefixSweep, EveryCutGivesTheAnswerForAFileEndingThere) {
  const GifPicture& picture = sweep_picture(std::get<0>(GetParam()));
  const Program& program = program_named(std::get<1>(GetParam()));
  const std::vector<std::uint8_t> bytes = gw::serialize(picture.file);
  const Layout at = layout_of(picture.file);
  ASSERT_EQ(bytes.size(), at.size) << "the fixture is not laid out as reckoned";

  std::vector<std::string> failures;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const RunEnding wanted = expected_cut(picture, cut, 'I');
    const bool drawn = wanted.stage == Stage::key_wait;
    const Outcome got = run_dorvan(program, prefix, 'I', drawn);
    std::string problem = differences(got, wanted, 'I');
    if (drawn && problem.empty())
      problem = compare_screens(drawn_screen(picture, build_of(program)),
                                read_screen_png(got.directory + "/screen1.png"));
    if (!problem.empty()) failures.push_back("cut at " + std::to_string(cut) + ", mode I: " + problem);

    if (cut > at.code_size + 1) continue;
    const Outcome shown = run_dorvan(program, prefix, 'D');
    problem = differences(shown, expected_cut(picture, cut, 'D'), 'D');
    if (!problem.empty()) failures.push_back("cut at " + std::to_string(cut) + ", mode D: " + problem);
  }
  EXPECT_TRUE(failures.empty()) << program.name << " on " << bytes.size() << " bytes:\n" << joined(failures);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PrefixSweep,
                         testing::Combine(testing::ValuesIn(sweep_names()), testing::ValuesIn(PROGRAM_NAMES)),
                         [](const auto& test) { return std::get<0>(test.param) + "_" + std::get<1>(test.param); });

}  // namespace
