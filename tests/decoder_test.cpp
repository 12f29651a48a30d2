// The LZW decoder seen through both programs: what they draw must be what
// giflib decodes from the same file, for pictures made by ImageMagick and for
// hand-built streams at the edges of the code window; every decoder error
// ends with its message and status, the text display restored. The decoder
// is also run alone, in decode_recorder, whose writer keeps every value
// handed to it: the values must be exactly the ones decoded, in order, also
// when the process ends in an error or the file is cut short anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <random>
#include <set>

#include "tests/decoder/recorded_pixels.h"
#include "gif87a/gif_writer.h"
#include "tests/support/giflib_oracle.h"
#include "test_pictures/imagemagick.h"
#include "tests/support/machine_expect.h"
#include "tests/support/run_program.h"
#include "tests/support/screen_check.h"

namespace {

using namespace testing_support;
using namespace test_pictures;
namespace gw = gif_writer;

const std::vector<Build> BOTH_BUILDS{Build::dorvan320, Build::dorvan640};

const std::string FILE_NAME = PICTURE_FILE;

Outcome run_build(Build build, const std::vector<std::uint8_t>& file, const std::vector<std::string>& mode = {},
                  bool screen = true) {
  return run_on_picture(program_path(build), file, mode, screen);
}

// Runs the build on the file and checks that it ends normally with the
// expected screen at its key wait.
void expect_drawn(Build build, const std::vector<std::uint8_t>& file, const Screen& wanted,
                  const std::vector<std::string>& mode = {}) {
  const Outcome outcome = run_build(build, file, mode);
  EXPECT_EQ(outcome.exit_status, 0) << name_of(build) << " signal " << outcome.signal << ", output "
                                    << printable(outcome.standard_output);
  EXPECT_EQ(printable(outcome.standard_output), printable(drawn_and_ended_output())) << name_of(build);
  const std::string difference = compare_screens(wanted, read_screen_png(outcome.directory + "/screen1.png"));
  EXPECT_TRUE(difference.empty()) << name_of(build) << " at its key wait: " << difference;
}

// How a run of decode_recorder ends: its status and its last line.
struct Ending {
  int status;
  std::string message;
};
const Ending DRAWN{0, FAREWELL};
const Ending SHORT_READ{5, message_line("Error reading", FILE_NAME, " ... unexpected end of file!")};
const Ending CORRUPT{1, message_line("GIF file is corrupt")};
const Ending CODE_SIZE_EXPECTED{1, message_line("Error reading", FILE_NAME, " ... image code size expected!")};

// Empty when the values are the ones wanted; else the counts and the first
// value that differs.
std::string pixel_difference(const std::vector<std::uint8_t>& wanted, const std::vector<std::uint8_t>& found) {
  if (found == wanted) return {};
  const auto [at, ignored] = std::mismatch(found.begin(), found.end(), wanted.begin(), wanted.end());
  const auto index = static_cast<std::size_t>(at - found.begin());
  std::string report = std::to_string(found.size()) + " values handed over, wanted " + std::to_string(wanted.size());
  if (index < found.size() && index < wanted.size())
    return report + "; value " + std::to_string(index) + " is " + std::to_string(found[index]) + ", wanted " +
           std::to_string(wanted[index]);
  return report + "; the first " + std::to_string(index) + " agree";
}

// Runs decode_recorder on the file, written as PIC.GIF, in mode I with the
// key x.
Outcome run_recorder(const std::vector<std::uint8_t>& file) {
  return run_with_file({.program = DECODE_RECORDER_PATH, .arguments = {"PIC"}, .standard_input = "x", .dump = false},
                       FILE_NAME, &file);
}

// Runs decode_recorder on the file (mode I, the key x) and checks the values
// it handed to its writer and how it ended: the farewell after the key
// wait, or the line of an error with the text display restored.
void expect_decoded(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& wanted,
                    const Ending& ending = DRAWN) {
  const Outcome outcome = run_recorder(file);
  EXPECT_EQ(outcome.exit_status, ending.status) << "signal " << outcome.signal;
  const std::string bell = ending.status == 0 ? "\a" : "";
  EXPECT_EQ(printable(outcome.standard_output),
            printable(CONSOLE_ENTER_TEXT + bell + CONSOLE_LEAVE_TEXT + ending.message));
  const std::string difference =
      pixel_difference(wanted, read_file(outcome.directory + "/" + RECORDED_PIXELS));
  EXPECT_TRUE(difference.empty()) << "decode_recorder: " << difference;
}

std::vector<std::uint8_t> noise(std::size_t count, int code_size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(count);
  const int values = code_size >= 8 ? 256 : 1 << code_size;
  for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(random() % values);
  return pixels;
}

// ---------------------------------------------------------------------------
// Hand-built streams: giflib and both programs agree pixel for pixel.

struct StreamCase {
  const char* name;
  std::uint16_t width, height;  // the image descriptor
  std::size_t data_pixels;      // how many pixels the data holds
  gw::EncodeOptions options;    // the code size among them
  std::vector<int> sub_block_sizes;
  bool runs = false;  // pixels in long runs of one value instead of noise
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

gw::EncodeOptions options(int code_size) {
  gw::EncodeOptions result;
  result.min_code_size = code_size;
  return result;
}
gw::EncodeOptions clearing_every(int code_size, int codes) {
  gw::EncodeOptions result = options(code_size);
  result.clear_every = codes;
  return result;
}
gw::EncodeOptions deferred(int code_size) {
  gw::EncodeOptions result = options(code_size);
  result.deferred_clear = true;
  return result;
}
gw::EncodeOptions deferred_then_clear(int code_size, int codes) {
  gw::EncodeOptions result = deferred(code_size);
  result.clear_every = codes;
  return result;
}
gw::EncodeOptions without_leading_clear(int code_size) {
  gw::EncodeOptions result = options(code_size);
  result.leading_clear = false;
  return result;
}
gw::EncodeOptions without_end_code(int code_size) {
  gw::EncodeOptions result = options(code_size);
  result.end_code = false;
  return result;
}

const std::vector<StreamCase> STREAM_CASES{
    {"one_byte_sub_blocks", 40, 30, 1200, options(8), {1}},
    {"two_byte_sub_blocks", 40, 30, 1200, options(4), {2}},
    {"mixed_sub_blocks", 100, 60, 6000, options(8), {1, 2, 3, 255, 1, 2, 254}},
    {"one_byte_sub_blocks_through_12_bit_codes", 200, 150, 30000, options(2), {1}},
    // Noise fills the table again and again: codes of every width from
    // code size + 1 up to 12 bits, and the clear codes the encoder sends.
    {"code_size_2", 200, 150, 30000, options(2), {255}},
    {"code_size_3", 200, 150, 30000, options(3), {255}},
    {"code_size_4", 200, 150, 30000, options(4), {255}},
    {"code_size_5", 200, 150, 30000, options(5), {200}},
    {"code_size_6", 200, 150, 30000, options(6), {255}},
    {"code_size_7", 200, 150, 30000, options(7), {255}},
    {"code_size_8", 200, 150, 30000, options(8), {255}},
    {"clear_after_every_code", 30, 20, 600, clearing_every(3, 1), {255}},
    {"clear_after_every_3_codes", 60, 40, 2400, clearing_every(4, 3), {255}},
    {"clear_after_every_7_codes_in_2_byte_blocks", 60, 40, 2400, clearing_every(2, 7), {2}},
    {"deferred_clear_code_size_2", 256, 240, 61440, deferred(2), {255}},
    {"deferred_clear_code_size_8", 256, 240, 61440, deferred(8), {255}},
    {"deferred_clear_then_a_clear", 256, 240, 61440, deferred_then_clear(2, 9000), {255}},
    {"deferred_clear_in_1_byte_blocks", 256, 240, 61440, deferred(4), {1}},
    {"no_leading_clear", 50, 40, 2000, without_leading_clear(4), {255}},
    {"no_leading_clear_code_size_8", 50, 40, 2000, without_leading_clear(8), {255}},
    {"no_end_code", 50, 40, 2000, without_end_code(4), {255}},
    {"no_end_code_code_size_2_small", 7, 3, 21, without_end_code(2), {255}},
    {"no_end_code_1_byte_blocks", 33, 5, 165, without_end_code(3), {1}},
    {"fewer_pixels_than_the_descriptor", 30, 20, 300, options(4), {255}},
    {"fewer_pixels_mid_row", 100, 20, 320, options(4), {255}},
    {"more_pixels_than_the_descriptor", 30, 10, 600, options(4), {255}},
    {"more_pixels_without_end_code", 30, 10, 650, without_end_code(3), {7}},
    {"long_runs_of_one_value", 64, 64, 4096, options(2), {255}, true},
    {"long_runs_in_1_byte_blocks", 160, 120, 19200, options(8), {1}, true},
    // More pixels than the decoder keeps behind it (more than the image
    // descriptor says, too, so that dorvan320 takes them), so that the strings it
    // copies from its earlier output are lost there and found again; with
    // clears, stale entries that long strings must not be copied from.
    {"long_runs_past_the_kept_output", 320, 240, 256000, options(8), {255}, true},
    {"long_runs_with_a_clear_every_500_codes", 320, 240, 256000, clearing_every(4, 500), {255}, true},
    {"long_runs_with_a_deferred_clear", 320, 240, 256000, deferred(4), {255}, true},
};

class StreamAgreement : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamAgreement, BothBuildsDrawWhatGiflibDecodes) {
  const StreamCase& c = GetParam();
  const int code_size = c.options.min_code_size;
  std::vector<std::uint8_t> pixels;
  if (c.runs) {
    // Runs of up to 300 of a value taken from the noise.
    std::mt19937 random(7);
    for (std::uint8_t value : noise(c.data_pixels, code_size, 77)) {
      if (pixels.size() >= c.data_pixels) break;
      pixels.insert(pixels.end(), 1 + random() % 300, value);
    }
    pixels.resize(c.data_pixels);
  } else {
    pixels = noise(c.data_pixels, code_size, 1234u + code_size);
  }
  gw::File file;
  file.width = c.width;
  file.height = c.height;
  file.global_table = telling_palette();
  file.min_code_size = code_size;
  file.image_data = gw::sub_blocks(gw::lzw_encode(pixels, c.options), c.sub_block_sizes);
  const std::vector<std::uint8_t> bytes = gw::serialize(file);

  const Decoded decoded = decode_with_giflib(bytes, /*whole_stream=*/true);
  ASSERT_TRUE(decoded.opened) << decoded.stop;
  // The fixture is what it claims to be: giflib finds exactly these pixels.
  ASSERT_EQ(decoded.pixels.size(), pixels.size()) << "giflib stopped: " << decoded.stop;
  ASSERT_TRUE(decoded.pixels == pixels);

  expect_decoded(bytes, pixels);
  for (Build build : BOTH_BUILDS) {
    SCOPED_TRACE(name_of(build));
    expect_drawn(build, bytes, expected_screen(build, decoded));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamAgreement, ::testing::ValuesIn(STREAM_CASES),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Code sizes 9 to 11, which giflib refuses: codes start at 10 to 12 bits and
// a root code stands for the pixel of its low 8 bits, so the pixels drawn are
// the ones encoded.
TEST(WideCodeSizes, RootsAboveThePixelRangeAreDecoded) {
  const std::vector<std::uint8_t> pixels = noise(6000, 8, 5);
  for (int code_size : {9, 10, 11}) {
    gw::File file;
    file.width = 100;
    file.height = 60;
    file.global_table = telling_palette();
    file.min_code_size = code_size;
    file.image_data = gw::sub_blocks(gw::lzw_encode(pixels, options(code_size)), {1, 255});
    const auto bytes = gw::serialize(file);
    const ColorTables tables = color_tables(7, telling_palette(), {});
    {
      SCOPED_TRACE(testing::Message() << "code size " << code_size);
      expect_decoded(bytes, pixels);
    }
    for (Build build : BOTH_BUILDS) {
      SCOPED_TRACE(testing::Message() << name_of(build) << " code size " << code_size);
      expect_drawn(build, bytes,
                   expected_screen(build, pixels, 100, build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640));
    }
  }
}

// Streams written code by code, code size 2 (clear 4, end 5, first entry 6),
// with the pixels worked out by hand.
struct CodeStream {
  const char* name;
  std::vector<std::pair<int, int>> codes;  // code, width
  std::vector<std::uint8_t> pixels;
};
void PrintTo(const CodeStream& c, std::ostream* os) { *os << c.name; }

const std::vector<CodeStream> CODE_STREAMS{
    // 6 is the entry about to be made: 1, then 1 and its first pixel.
    {"code_equal_to_next_free", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, {1, 1, 1}},
    {"clear_after_clear", {{4, 3}, {4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 3}}, {1, 2, 1, 2}},
    // Entries 6 = 2 3 and 7 = 3 2 bring next_free to 8: codes are 4 bits
    // from the one after 6 on.
    {"widening_after_entry_7", {{4, 3}, {2, 3}, {3, 3}, {6, 3}, {7, 4}, {5, 4}}, {2, 3, 2, 3, 3, 2}},
    // Nothing after the end code is decoded.
    {"codes_after_the_end_code", {{4, 3}, {1, 3}, {5, 3}, {2, 3}, {3, 3}, {7, 3}}, {1}},
    // Without the leading clear the table starts as a clear leaves it.
    {"no_clear_first", {{3, 3}, {0, 3}, {6, 3}, {5, 3}}, {3, 0, 3, 0}},
};

class CodeStreamAgreement : public ::testing::TestWithParam<CodeStream> {};

TEST_P(CodeStreamAgreement, BothBuildsDrawTheHandWorkedPixels) {
  const CodeStream& c = GetParam();
  gw::File file;
  file.width = static_cast<std::uint16_t>(c.pixels.size());
  file.height = 1;
  file.global_table = telling_palette();
  file.min_code_size = 2;
  file.image_data = gw::sub_blocks(gw::pack_codes(c.codes), {1});
  const auto bytes = gw::serialize(file);
  ASSERT_EQ(decode_with_giflib(bytes, true).pixels, c.pixels) << "giflib disagrees with the hand-worked pixels";
  expect_decoded(bytes, c.pixels);
  const ColorTables tables = color_tables(7, telling_palette(), {});
  for (Build build : BOTH_BUILDS) {
    SCOPED_TRACE(name_of(build));
    expect_drawn(build, bytes,
                 expected_screen(build, c.pixels, file.width,
                                 build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640));
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, CodeStreamAgreement, ::testing::ValuesIn(CODE_STREAMS),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// A clear before every pixel: each code is the first after a clear, so no
// entry is ever made, and the pixels gather to more than the decoder holds
// at once before any other kind of code comes. They are all drawn; none is
// lost or written outside the decoder's buffer (the sanitizer build checks).
TEST(ClearBeforeEveryPixel, ThirteenThousandPixelsAreAllDrawn) {
  constexpr std::uint16_t width = 100, height = 130;
  std::vector<std::pair<int, int>> codes;
  for (int i = 0; i < width * height; ++i) {
    codes.push_back({4, 3});
    codes.push_back({1 + i % 3, 3});
  }
  codes.push_back({5, 3});
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.push_back(static_cast<std::uint8_t>(1 + i % 3));
  gw::File file;
  file.width = width;
  file.height = height;
  file.global_table = telling_palette();
  file.min_code_size = 2;
  file.image_data = gw::sub_blocks(gw::pack_codes(codes));
  const auto bytes = gw::serialize(file);
  ASSERT_EQ(decode_with_giflib(bytes, true).pixels, pixels) << "giflib disagrees with the hand-worked pixels";
  expect_decoded(bytes, pixels);
  const ColorTables tables = color_tables(7, telling_palette(), {});
  for (Build build : BOTH_BUILDS) {
    SCOPED_TRACE(name_of(build));
    expect_drawn(build, bytes,
                 expected_screen(build, pixels, width, build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640));
  }
}

// A code read first after a clear is unwound through the table as it stands,
// and so is every string made from it while that table lasts: here entry 7
// (2 3, left from before the clear) comes first, entry 6 becomes 7 + 1, and
// once entry 7 has been made again as 1 1, code 6 stands for 1 1 1. Strict
// readers refuse such data, so the pixels are worked by hand only.
TEST(StaleFirstCode, LaterStringsFollowTheEntriesAsTheyAreRemade) {
  const std::vector<std::pair<int, int>> codes{{4, 3}, {1, 3}, {2, 3}, {3, 3}, {7, 4}, {1, 4},
                                               {4, 4}, {7, 3}, {1, 3}, {1, 3}, {6, 4}, {5, 4}};
  const std::vector<std::uint8_t> pixels{1, 2, 3, 2, 3, 1, 2, 3, 1, 1, 1, 1, 1};
  gw::File file;
  file.width = static_cast<std::uint16_t>(pixels.size());
  file.height = 1;
  file.global_table = telling_palette();
  file.min_code_size = 2;
  file.image_data = gw::sub_blocks(gw::pack_codes(codes), {1});
  expect_decoded(gw::serialize(file), pixels);
  const ColorTables tables = color_tables(7, telling_palette(), {});
  for (Build build : BOTH_BUILDS) {
    SCOPED_TRACE(name_of(build));
    expect_drawn(build, gw::serialize(file),
                 expected_screen(build, pixels, file.width,
                                 build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640));
  }
}

// The smallest image: code size 2, one 2-byte sub-block holding the three
// 3-bit codes clear (4), the pixel (2) and end (5): bits 100 010 101 packed
// from the least significant bit: 0x54 0x01.
TEST(SmallestImage, OnePixelInOneTwoByteSubBlockIsDrawn) {
  const std::vector<std::uint8_t> codes = gw::pack_codes({{4, 3}, {2, 3}, {5, 3}});
  ASSERT_EQ(codes, (std::vector<std::uint8_t>{0x54, 0x01}));
  gw::File file;
  file.width = 1;
  file.height = 1;
  file.global_table = {{0, 0, 0}, {0, 0, 0}, {0xFF, 0x80, 0x24}, {0, 0, 0}};
  file.min_code_size = 2;
  file.image_data = gw::sub_blocks(codes, {2});
  const auto bytes = gw::serialize(file);
  ASSERT_EQ(decode_with_giflib(bytes).pixels, std::vector<std::uint8_t>{2});
  expect_decoded(bytes, {2});

  // dorvan640: levels 7, 4, 1 at dot (0,0).
  Screen wide;
  wide.at(0, 0) = {7, 4, 1};
  expect_drawn(Build::dorvan640, bytes, wide);
  // dorvan320: 0xFF is 7 in all four dots; 0x80 = 128 is q 3, m 20: 4 4 3 3;
  // 0x24 = 36 is q 1, m 0: 1 1 1 1.
  Screen magnified;
  magnified.at(0, 0) = {7, 4, 1};
  magnified.at(1, 0) = {7, 4, 1};
  magnified.at(0, 1) = {7, 3, 1};
  magnified.at(1, 1) = {7, 3, 1};
  expect_drawn(Build::dorvan320, bytes, magnified);
}

TEST(SmallestImage, FirstSubBlockLengthZeroDrawsNothingAndEndsNormally) {
  gw::File file;
  file.width = 4;
  file.height = 4;
  file.global_table = telling_palette();
  file.min_code_size = 8;
  file.image_data = {0};
  expect_decoded(gw::serialize(file), {});
  for (Build build : BOTH_BUILDS) {
    SCOPED_TRACE(name_of(build));
    expect_drawn(build, gw::serialize(file), Screen{});
  }
}

// ---------------------------------------------------------------------------
// Pictures made by ImageMagick.

struct MadePicture {
  const char* name;
  std::vector<std::string> convert_arguments;
  std::vector<Build> builds;
  std::vector<std::string> mode;
};
void PrintTo(const MadePicture& c, std::ostream* os) { *os << c.name; }

const std::vector<MadePicture> PICTURES{
    {"logo_256", {"logo:", "-colors", "256"}, {Build::dorvan640}, {}},
    {"logo_2", {"logo:", "-colors", "2"}, {Build::dorvan640}, {"P"}},
    {"logo_32_interlaced", {"logo:", "-colors", "32", "-interlace", "GIF"}, {Build::dorvan640}, {"I"}},
    {"wizard_64_taller", {"wizard:", "-colors", "64"}, {Build::dorvan640}, {}},
    {"logo_128_wider_and_taller", {"logo:", "-resize", "800x600!", "-colors", "128"}, {Build::dorvan640}, {}},
    {"wizard_16_beyond_1024", {"wizard:", "-resize", "1100x700!", "-colors", "16", "-interlace", "GIF"},
     {Build::dorvan640}, {}},
    {"rose_2", {"rose:", "-colors", "2"}, BOTH_BUILDS, {}},
    {"rose_16", {"rose:", "-colors", "16"}, BOTH_BUILDS, {"P"}},
    {"rose_256_interlaced", {"rose:", "-colors", "256", "-interlace", "GIF"}, BOTH_BUILDS, {}},
    {"granite_8", {"granite:", "-colors", "8"}, BOTH_BUILDS, {}},
    {"granite_5_interlaced", {"granite:", "-colors", "5", "-interlace", "GIF"}, BOTH_BUILDS, {}},
    {"logo_320x240_256", {"logo:", "-resize", "320x240!", "-colors", "256"}, BOTH_BUILDS, {}},
    {"logo_320x240_3_interlaced", {"logo:", "-resize", "320x240!", "-colors", "3", "-interlace", "GIF"},
     BOTH_BUILDS, {}},
    {"wizard_180x240_100", {"wizard:", "-resize", "180x240!", "-colors", "100"}, BOTH_BUILDS, {"P"}},
};

class ImageMagickPicture : public ::testing::TestWithParam<MadePicture> {};

TEST_P(ImageMagickPicture, IsDrawnExactly) {
  const MadePicture& picture = GetParam();
  const std::string made = scratch_directory() + "/made.gif";
  const std::vector<std::uint8_t> bytes = convert_to_gif87a(picture.convert_arguments, made);
  const Decoded decoded = decode_with_giflib(bytes);
  ASSERT_TRUE(decoded.opened && decoded.stop.empty()) << "giflib: " << decoded.stop;
  // The data holds the descriptor's pixels and no more.
  ASSERT_EQ(decode_with_giflib(bytes, true).pixels.size(), decoded.pixels.size());
  const bool wants_interlace =
      std::find(picture.convert_arguments.begin(), picture.convert_arguments.end(), "-interlace") !=
      picture.convert_arguments.end();
  ASSERT_EQ(decoded.interlaced, wants_interlace);
  for (Build build : picture.builds) {
    SCOPED_TRACE(name_of(build));
    expect_drawn(build, bytes, expected_screen(build, decoded), picture.mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageMagickPicture, ::testing::ValuesIn(PICTURES),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// Decoder errors: the message and status in both builds and both timings,
// the text display restored after the graphics one.

// A 1x4 image under a four-entry table, with the given bytes after the
// image descriptor (the code size byte and what follows), and no trailer.
const std::vector<Rgb> FOUR_COLOURS{{0, 0, 0}, {0xFF, 0xFF, 0xFF}, {0x24, 0x48, 0x6C}, {0x90, 0xB4, 0xD8}};

std::vector<std::uint8_t> image_followed_by(const std::vector<std::uint8_t>& after_descriptor) {
  gw::File file;
  file.width = 1;
  file.height = 4;
  file.global_table = FOUR_COLOURS;
  file.trailer = false;
  std::vector<std::uint8_t> bytes = gw::serialize(file);
  bytes.pop_back();  // the code size byte serialize always writes
  bytes.insert(bytes.end(), after_descriptor.begin(), after_descriptor.end());
  return bytes;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct ErrorCase {
  const char* name;
  std::vector<std::uint8_t> after_descriptor;
  std::string message;
  int status;
  std::vector<std::uint8_t> pixels_drawn;  // before the error, in a 1-pixel-wide image
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ErrorCase> ERROR_CASES{
    {"missing_code_size", {}, CODE_SIZE_EXPECTED.message, 1, {}},
    {"end_of_file_for_the_first_sub_block_length", {2}, SHORT_READ.message, 5, {}},
    // A sub-block of 10 bytes of which 5 are there.
    {"sub_block_cut_short", concat({2, 10}, {0x54, 0x01, 0, 0, 0}), SHORT_READ.message, 5, {}},
    // All data bytes there, the terminator missing: the refill's read of the
    // block and the length byte after it comes up short.
    {"last_sub_block_without_terminator", concat({2, 2}, gw::pack_codes({{4, 3}, {1, 3}, {5, 3}})), SHORT_READ.message,
     5, {}},
    // clear (4), 1, then 7 while next_free is 6.
    {"code_above_next_free", concat({2, 2}, concat(gw::pack_codes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}), {0})),
     CORRUPT.message, 1, {1}},
    // clear (4), 2, 3 (entry 6 = 2 3), 6 (entry 7 = 3 2, next_free 8: the
    // codes widen to 4 bits), then 9 at 4 bits while next_free is 8. Read at
    // 3 bits the same bits would give the valid code 1.
    {"code_above_next_free_after_widening",
     concat({2, 3}, concat(gw::pack_codes({{4, 3}, {2, 3}, {3, 3}, {6, 3}, {9, 4}, {5, 4}}), {0})), CORRUPT.message,
     1, {2, 3, 2, 3}},
    // clear, then 6 as the first code: it is unwound through the zero table
    // (0 0) and, being first, makes no entry; 6 again is next_free, so entry
    // 6 gets prefix 6, and the third 6 never ends.
    {"string_longer_than_the_stack",
     concat({2, 2}, concat(gw::pack_codes({{4, 3}, {6, 3}, {6, 3}, {6, 3}, {5, 3}}), {0})),
     message_line("Internal buffer overflow"), 1, {0, 0, 0, 0, 0}},
    {"code_size_12", {12, 2, 0x00, 0x10, 0}, CORRUPT.message, 1, {}},
    {"code_size_255", {255, 2, 0x00, 0x10, 0}, CORRUPT.message, 1, {}},
};

class DecoderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecoderError, ReportsWithTheDisplayRestored) {
  const ErrorCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = image_followed_by(c.after_descriptor);
  // Exactly the values of the codes before the error, handed over before the end.
  expect_decoded(bytes, c.pixels_drawn, {c.status, c.message});
  for (Build build : BOTH_BUILDS)
    for (bool progressive : {false, true}) {
      SCOPED_TRACE(std::string(name_of(build)) + (progressive ? " mode P" : " mode I"));
      const Outcome outcome = run_build(build, bytes, {progressive ? "P" : "I"}, false);
      EXPECT_EQ(outcome.exit_status, c.status) << "signal " << outcome.signal;
      EXPECT_EQ(printable(outcome.standard_output),
                printable(CONSOLE_ENTER_TEXT + CONSOLE_LEAVE_TEXT + c.message));
      const auto loads = crtc_loads(outcome.trace);
      EXPECT_EQ(describe(loads), describe({progressive ? PROGRESSIVE_TIMING : INTERLACED_TIMING, TEXT_TIMING}));
      // The last thing before the end is the text display coming back.
      EXPECT_EQ(joined(last_lines(outcome.trace, 24)),
                joined(video_restore_lines() + Lines{"exit " + std::to_string(c.status)}));
      // The pixels of the codes before the error are on the board.
      const ColorTables tables = color_tables(1, FOUR_COLOURS, {});
      const Screen wanted =
          expected_screen(build, c.pixels_drawn, 1, build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640);
      const std::string difference = compare_screens(wanted, screen_from_dump(outcome.dump));
      EXPECT_TRUE(difference.empty()) << "board at the end: " << difference;
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, DecoderError, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// A short stream cut at every byte from its code size on: until the data
// is there whole the run ends at the read that comes up short, with the
// values of the codes decoded before that read handed over.

// Code size 2, codes clear 4, 1, 2 (entry 6 = 1 2), 6 (entry 7 = 2 1, and
// next_free 8 widens the codes to 4 bits), 7 (entry 8 = 1 2 2), 3 (entry 9 =
// 2 1 3), 8 (entry 10 = 3 1), end 5: 12 bits of 3-bit codes and 16 bits of
// 4-bit ones, packed from the least significant bit into 8C 7C 83 05.
const std::vector<std::pair<int, int>> CUT_CODES{{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 4}, {3, 4}, {8, 4}, {5, 4}};
const std::vector<std::uint8_t> CUT_DATA{0x8C, 0x7C, 0x83, 0x05};
const std::vector<std::uint8_t> CUT_PIXELS{1, 2, 1, 2, 2, 1, 3, 1, 2, 2};

// How a run ends when the file keeps the bytes after the image descriptor
// up to (not including) `kept_below`.
struct Cut {
  std::size_t kept_below;
  Ending ending;
  std::vector<std::uint8_t> pixels;
};

struct CutStream {
  const char* name;
  std::vector<int> sub_block_sizes;
  std::vector<Cut> cuts;  // ascending; a cut applies from the one before it
};
void PrintTo(const CutStream& c, std::ostream* os) { *os << c.name; }

const std::vector<CutStream> CUT_STREAMS{
    // 02 | 03 8C 7C 83 | 01 05 | 00. The first refill reads the 3-byte block
    // and the length after it, enough for the codes that start in byte 0
    // (clear, 1, 2); the code at bit 9 starts in byte 1, with fewer than
    // three bytes left from there, and waits for the next block.
    {"sub_blocks_of_3_and_1",
     {3, 1},
     {{1, CODE_SIZE_EXPECTED, {}}, {6, SHORT_READ, {}}, {8, SHORT_READ, {1, 2}}, {9, DRAWN, CUT_PIXELS}}},
    // 02 | 01 8C | 01 7C | 01 83 | 01 05 | 00. Single bytes are gathered
    // until three are there, so the first code waits for three blocks.
    {"sub_blocks_of_1",
     {1},
     {{1, CODE_SIZE_EXPECTED, {}}, {8, SHORT_READ, {}}, {10, SHORT_READ, {1, 2}}, {11, DRAWN, CUT_PIXELS}}},
};

class CutShort : public ::testing::TestWithParam<CutStream> {};

TEST_P(CutShort, EveryCutEndsAtTheReadThatComesUpShort) {
  const CutStream& c = GetParam();
  ASSERT_EQ(gw::pack_codes(CUT_CODES), CUT_DATA);
  const std::vector<std::uint8_t> after_descriptor = concat({2}, gw::sub_blocks(CUT_DATA, c.sub_block_sizes));
  ASSERT_EQ(c.cuts.back().kept_below, after_descriptor.size() + 1);
  const std::vector<std::uint8_t> whole = image_followed_by(after_descriptor);
  ASSERT_EQ(decode_with_giflib(whole, true).pixels, CUT_PIXELS) << "giflib disagrees with the hand-worked pixels";
  const std::size_t data_at = whole.size() - after_descriptor.size();
  auto cut = c.cuts.begin();
  for (std::size_t kept = 0; kept <= after_descriptor.size(); ++kept) {
    while (kept >= cut->kept_below) ++cut;
    SCOPED_TRACE(testing::Message() << kept << " bytes after the image descriptor");
    const auto end = whole.begin() + static_cast<std::ptrdiff_t>(data_at + kept);
    expect_decoded(std::vector<std::uint8_t>(whole.begin(), end), cut->pixels, cut->ending);
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutShort, ::testing::ValuesIn(CUT_STREAMS),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// The public corpus, read in place where it lies beside the project
// (CORPUS_DIR); without it these tests say they are skipped.

bool corpus_missing() { return !std::filesystem::is_directory(CORPUS_DIR); }
#define SKIP_WITHOUT_CORPUS()                                                                     \
  if (corpus_missing())                                                                           \
  GTEST_SKIP() << "no public GIF corpus at " << CORPUS_DIR << " (it lies beside the project when " \
               << "there is one); the tests over it are skipped"

std::string corpus_folder(const char* sub_folder) { return (std::filesystem::path(CORPUS_DIR) / sub_folder).string(); }

std::vector<std::string> gif_files(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".gif") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Runs a build on a corpus file through a link named PIC.GIF, so that the
// file is read where it lies and its name fits the program's buffer.
Outcome run_on_corpus_file(Build build, const std::string& path, bool screen) {
  testing_support::Run request;
  request.program = program_path(build);
  request.working_directory = scratch_directory();
  std::filesystem::create_symlink(std::filesystem::absolute(path), request.working_directory + "/" + FILE_NAME);
  request.arguments = {"PIC"};
  request.standard_input = "x";
  request.screen = screen;
  request.dump = false;
  return run(request);
}

// The lines a run may end with.
bool is_defined_ending(const std::string& output) {
  static const std::set<std::string> endings{
      message_line("Bye!"),
      message_line("This is not a GIF file!"),
      message_line("Unknown GIF file version!"),
      message_line("Extension block encountered ... not supported by this program!"),
      message_line("GIF file is corrupt"),
      message_line("Internal buffer overflow"),
      message_line("Image is wider than 320 pixels"),
      message_line("Image is taller than 240 pixels"),
      message_line("Error reading", FILE_NAME, " ... GIF signature expected!"),
      message_line("Error reading", FILE_NAME, " ... screen descriptor expected!"),
      message_line("Error reading", FILE_NAME, " ... unexpected end of file!"),
      message_line("Error reading", FILE_NAME, " ... image descriptor expected!"),
      message_line("Error reading", FILE_NAME, " ... image code size expected!"),
  };
  for (const auto& ending : endings)
    if (output.size() >= ending.size() && output.compare(output.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  return false;
}

// What decode_recorder hands over for a corpus file. Where giflib reads the
// file it is the oracle: the values it decodes from the whole stream, and
// the farewell. Where it cannot be, the ending and the values are worked
// out by hand from the file's bytes.
enum class Values { as_giflib, these, count, zeros_per_zero_bit };
struct HandWorked {
  const char* file;
  Ending ending;
  Values values;
  std::vector<std::uint8_t> these = {};
  std::size_t count = 0;
};

const std::vector<HandWorked> HAND_WORKED{
    // Code size 11, which giflib refuses (it takes at most 8): codes of 12
    // bits from the first on, and, as the manifest finds, the image's
    // 100 x 100 pixels in the data.
    {"Pillow__Tests__images__issue_2811.gif", DRAWN, Values::count, {}, 10000},
    {"pygif__test-suite__max-codes.gif", DRAWN, Values::count, {}, 10000},
    // Code size 0: clear 1, end 2, and next_free (3) already past the first
    // width limit (2), so codes stay 1 bit wide: 0 is the pixel 0, 1 the
    // clear code, and the end code cannot be written. The data ends at its
    // terminator, with a value 0 for every 0 bit (giflib widens the codes).
    {"image-gif__tests__crashtest__issue-117-out-of-range.gif", DRAWN, Values::zeros_per_zero_bit},
    // Cut short inside the image data: nothing is decoded before the read
    // that comes up short, as giflib finds no pixel.
    {"image-gif__tests__crashtest__issue-96-small-codesize-2.gif", SHORT_READ, Values::as_giflib},
    {"image-gif__tests__stall__issue-101-infinite-empty-loop.gif", SHORT_READ, Values::as_giflib},
    // Code sizes above 11 (12, 12, 59, 255, 12): corrupt before any code.
    {"libgd__tests__fuzzing__corpus__gif__ossfuzz5700.gif", CORRUPT, Values::these},
    {"libgd__tests__gif__ossfuzz5700.gif", CORRUPT, Values::these},
    {"pygif__test-suite__image-zero-width.gif", CORRUPT, Values::these},
    {"pygif__test-suite__overflow-codes-max.gif", CORRUPT, Values::these},
    {"pygif__test-suite__overflow-codes.gif", CORRUPT, Values::these},
    {"libnsgif__test__data__lzwoob.gif", CORRUPT, Values::these},
    // The file ends right after the image descriptor.
    {"pygif__test-suite__image-zero-height.gif", CODE_SIZE_EXPECTED, Values::these},
    {"pygif__test-suite__image-zero-size.gif", CODE_SIZE_EXPECTED, Values::these},
    // Code size 2, one sub-block FF FF: 3-bit codes 7 7 ... without a clear
    // first. The first code is unwound through the table as it starts
    // (entry 7: prefix 0, pixel 0), giving 0 0 and no entry; the second 7 is
    // above next_free (6). giflib refuses the first code already.
    {"pygif__test-suite__invalid-code.gif", CORRUPT, Values::these, {0, 0}},
    // Code size 2, one sub-block 84 F1: 3-bit codes 4 (clear), 0, 6 (the
    // entry about to be made: 0 0), 0 (entry 7 makes next_free 8: 4 bits
    // from here), then 15 above next_free 8.
    {"wuffs__test__data__artificial-gif__pixel-data-too-much-bad-lzw.gif", CORRUPT, Values::these, {0, 0, 0, 0}},
    // Code size 4, one sub-block 10 CB 41 F3 ...: 5-bit codes 16 (clear),
    // 24 (first after the clear, unwound through the zero table: 0 0), 18
    // (the entry about to be made: 0 0 0), 3, 20 (again the entry about to
    // be made: 3 3), then 25 above next_free 21.
    {"libnsgif__test__data__lzwof.gif", CORRUPT, Values::these, {0, 0, 0, 0, 0, 3, 3, 3}},
};

const HandWorked* hand_worked(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  for (const HandWorked& entry : HAND_WORKED)
    if (name == entry.file) return &entry;
  return nullptr;
}

// The number of 0 bits in the data sub-blocks of the first image, for a
// file without a local colour table.
std::size_t zero_bits_of_image_data(const std::vector<std::uint8_t>& file) {
  std::size_t at = 13 + ((file[10] & 0x80) ? 3u * (2u << (file[10] & 7)) : 0u);
  while (at < file.size() && file[at] != 0x2C) ++at;
  at += 1 + 9 + 1;  // the separator, the descriptor and the code size
  std::size_t zeros = 0;
  while (at < file.size() && file[at] != 0) {
    const std::size_t length = file[at++];
    for (std::size_t i = 0; i < length && at < file.size(); ++i, ++at)
      zeros += 8 - static_cast<std::size_t>(std::popcount(file[at]));
  }
  return zeros;
}

// Runs decode_recorder on the bytes (written as PIC.GIF) and checks them
// against giflib or the hand-worked ending.
void expect_recorded_as_worked(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  SCOPED_TRACE(path);
  const HandWorked* worked = hand_worked(path);
  const Outcome outcome = run_recorder(bytes);
  const std::vector<std::uint8_t> values = read_file(outcome.directory + "/" + RECORDED_PIXELS);
  const Ending wanted = worked ? worked->ending : DRAWN;
  EXPECT_EQ(outcome.exit_status, wanted.status) << "signal " << outcome.signal;
  EXPECT_TRUE(outcome.standard_output.ends_with(wanted.message)) << printable(outcome.standard_output);
  switch (worked ? worked->values : Values::as_giflib) {
    case Values::as_giflib: {
      const Decoded decoded = decode_with_giflib(bytes, /*whole_stream=*/true);
      EXPECT_EQ(pixel_difference(decoded.pixels, values), "") << "against giflib, which stopped: " << decoded.stop;
      break;
    }
    case Values::these: EXPECT_EQ(pixel_difference(worked->these, values), ""); break;
    case Values::count: EXPECT_EQ(values.size(), worked->count); break;
    case Values::zeros_per_zero_bit:
      EXPECT_EQ(values.size(), zero_bits_of_image_data(bytes));
      EXPECT_EQ(std::count(values.begin(), values.end(), 0), static_cast<std::ptrdiff_t>(values.size()));
      break;
  }
}

TEST(Corpus, Gif87aFilesDecodeAsGiflibDecodesThemAndAreDrawnSo) {
  SKIP_WITHOUT_CORPUS();
  for (const std::string& path : gif_files(corpus_folder("gif87a"))) {
    expect_recorded_as_worked(path, read_file(path));
    const Decoded decoded = decode_file_with_giflib(path, true);
    for (Build build : BOTH_BUILDS) {
      SCOPED_TRACE(std::string(name_of(build)) + " " + path);
      const Outcome outcome = run_on_corpus_file(build, path, true);
      ASSERT_EQ(outcome.signal, 0);
      EXPECT_TRUE(is_defined_ending(outcome.standard_output)) << printable(outcome.standard_output);
      if (outcome.exit_status == 0) {
        EXPECT_TRUE(decoded.opened) << "giflib: " << decoded.stop;
        const std::string difference =
            compare_screens(expected_screen(build, decoded), read_screen_png(outcome.directory + "/screen1.png"));
        EXPECT_TRUE(difference.empty()) << difference << "giflib stopped: " << decoded.stop;
      } else {
        EXPECT_TRUE(outcome.exit_status == 1 || outcome.exit_status == 5) << "status " << outcome.exit_status;
      }
    }
  }
}

TEST(Corpus, VersionOnlyFilesAreRefused) {
  SKIP_WITHOUT_CORPUS();
  for (const std::string& path : gif_files(corpus_folder("version-only")))
    for (Build build : BOTH_BUILDS) {
      SCOPED_TRACE(std::string(name_of(build)) + " " + path);
      const Outcome outcome = run_on_corpus_file(build, path, false);
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_EQ(printable(outcome.standard_output),
                printable(CONSOLE_LEAVE_TEXT + message_line("Unknown GIF file version!")));
    }
}

// Only the version differs from GIF87a: with it changed, each file decodes
// as giflib decodes it, or as worked out by hand where giflib cannot say.
TEST(Corpus, VersionOnlyFilesMadeGif87aDecodeAsGiflibDecodesThem) {
  SKIP_WITHOUT_CORPUS();
  for (const std::string& path : gif_files(corpus_folder("version-only"))) {
    std::vector<std::uint8_t> bytes = read_file(path);
    ASSERT_GE(bytes.size(), 6u) << path;
    std::copy_n("87a", 3, bytes.begin() + 3);
    expect_recorded_as_worked(path, bytes);
  }
}

TEST(Corpus, FilesWithAnExtensionBeforeTheImageAreRefused) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<std::string> files = gif_files(corpus_folder("refused"));
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files)
    for (Build build : BOTH_BUILDS) {
      SCOPED_TRACE(std::string(name_of(build)) + " " + path);
      const Outcome outcome = run_on_corpus_file(build, path, false);
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_EQ(printable(outcome.standard_output),
                printable(CONSOLE_LEAVE_TEXT +
                          message_line("Extension block encountered ... not supported by this program!")));
    }
}

// Every file in the folder ends in the build with a status of its own, its
// output one of the defined endings and the trace complete.
void expect_defined_endings(const std::string& folder, Build build) {
  for (const std::string& path : gif_files(folder)) {
    SCOPED_TRACE(std::string(name_of(build)) + " " + path);
    const Outcome outcome = run_on_corpus_file(build, path, false);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_TRUE(outcome.exit_status == 0 || outcome.exit_status == 1 || outcome.exit_status == 5)
        << "status " << outcome.exit_status;
    EXPECT_TRUE(is_defined_ending(outcome.standard_output)) << printable(outcome.standard_output);
    ASSERT_FALSE(outcome.trace.empty());
    EXPECT_EQ(outcome.trace.back(), "exit " + std::to_string(outcome.exit_status));
  }
}

// One test a build, so that the two may run side by side.
class CorpusFuzzFiles : public ::testing::TestWithParam<Build> {};

TEST_P(CorpusFuzzFiles, EndWithADefinedStatus) {
  SKIP_WITHOUT_CORPUS();
  expect_defined_endings(corpus_folder("fuzz"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFuzzFiles, ::testing::ValuesIn(BOTH_BUILDS),
                         [](const auto& case_info) { return std::string(name_of(case_info.param)); });

// Inputs that once broke a build, as fuzzing found them.
TEST(FuzzFindings, EndWithADefinedStatus) {
  ASSERT_FALSE(gif_files(TEST_DATA_DIR).empty());
  for (Build build : BOTH_BUILDS) expect_defined_endings(TEST_DATA_DIR, build);
}

}  // namespace
