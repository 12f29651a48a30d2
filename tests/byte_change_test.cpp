// One byte changed at every offset of a small picture, to 0x00, 0xFF and its
// complement: every run ends in one of the answers the programs define (the
// picture, or one message line with its status) with the text display back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "gif87a/gif_writer.h"
#include "test_pictures/heavy_pictures.h"
#include "tests/support/run_endings.h"

namespace {

using namespace testing_support;
using namespace test_pictures;
namespace gw = gif_writer;

class ByteChanges : public testing::TestWithParam<std::string> {};

TEST_P(ByteChanges, EveryChangeEndsInADefinedAnswer) {
  const Program& program = program_named(GetParam());
  // Header, table, descriptor, code size and the first sub-blocks: all of it.
  const GifPicture changed = picture(8, 4, 4, 2, palette(4), {}, {5});
  const std::vector<std::uint8_t> bytes = gw::serialize(changed.file);
  const Layout at = layout_of(changed.file);

  std::vector<std::string> failures;
  for (std::size_t offset = 0; offset < bytes.size(); ++offset) {
    const std::uint8_t original = bytes[offset];
    std::vector<std::uint8_t> replacements;
    for (const int value : {0x00, 0xFF, ~original & 0xFF})
      if (value != original && std::count(replacements.begin(), replacements.end(), value) == 0)
        replacements.push_back(static_cast<std::uint8_t>(value));
    for (const std::uint8_t replacement : replacements) {
      std::vector<std::uint8_t> file = bytes;
      file[offset] = replacement;
      std::vector<char> modes{'I', 'P'};
      if (offset <= at.code_size) modes.push_back('D');
      for (const char mode : modes) {
        const std::string problem = undefined_answer(run_dorvan(program, file, mode), program, mode);
        if (problem.empty()) continue;
        char where[64];
        std::snprintf(where, sizeof where, "byte %zu %02X -> %02X, mode %c: ", offset, original, replacement, mode);
        failures.push_back(where + problem);
      }
    }
  }
  EXPECT_TRUE(failures.empty()) << program.name << ":\n" << joined(failures);
}

INSTANTIATE_TEST_SUITE_P(Both, ByteChanges, testing::ValuesIn(PROGRAM_NAMES),
                         [](const auto& test) { return test.param; });

}  // namespace
