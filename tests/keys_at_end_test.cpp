// Key input at its end: every key wait gets 0x1A, and the run goes on from
// there to its end with the text display back and no picture file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "gif87a/gif_writer.h"
#include "tests/support/picture_model.h"
#include "tests/support/run_endings.h"

namespace {

using namespace testing_support;
namespace gw = gif_writer;
namespace fs = std::filesystem;

// The parameter is a program's name, so the same body runs once for each entry of PROGRAM_NAMES;
// program_named looks up the program itself.
class KeysAtEnd : public testing::TestWithParam<std::string> {};

TEST_P(KeysAtEnd, TheWaitEndsTheRunWithoutAPictureFile) {
  const Program& program = program_named(GetParam());
  const Outcome got = run_dorvan(program, gw::serialize(save_picture().file), 'I', false, "");
  const std::string problem = differences(got, DRAWN, 'I');
  EXPECT_TRUE(problem.empty()) << problem;
  // Exactly one: none would mean the run never came to its key wait, two that it waited again
  // after the input had ended.
  EXPECT_EQ(std::count(got.trace.begin(), got.trace.end(), "key 1A"), 1) << joined(got.trace);
  EXPECT_FALSE(fs::exists(got.directory + "/" + BASE_NAME + ".512"));
}

INSTANTIATE_TEST_SUITE_P(Both, KeysAtEnd, testing::ValuesIn(PROGRAM_NAMES),
                         [](const auto& test) { return test.param; });

TEST(VantoroKeysAtEnd, PauseModeGoesThroughAllTenWaits) {
  std::vector<std::uint8_t> file(PICTURE_FILE_BYTES);
  // Seven times 256 is a multiple of 256, so i * 7 alone would repeat every 256 bytes. Adding i /
  // 80 breaks that: byte 0 is 0, byte 256 is 1792 + 3, cut to 3.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 80);
  testing_support::Run request{.program = VANTORO_PATH, .arguments = {BASE_NAME, "p"}, .dump = false};
  const Outcome got = run_with_file(request, BASE_NAME + ".512", &file);
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(printable(got.standard_output), printable("\n"));
  EXPECT_EQ(got.standard_error, "");
  EXPECT_EQ(std::count(got.trace.begin(), got.trace.end(), "key 1A"), 10) << joined(got.trace);
  // The status comes from the run itself, so this pins no particular value, only that the trace
  // closes with the text timing's lines and then an exit line that agrees with the real status.
  const Lines tail = crtc_load_lines(TEXT_TIMING) + Lines{"exit " + std::to_string(got.exit_status)};
  EXPECT_EQ(joined(last_lines(got.trace, tail.size())), joined(tail));
}

}  // namespace
