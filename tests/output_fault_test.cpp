// Standard output that goes nowhere: the program still runs to its end with
// the display restored and its picture file saved, no output of it lands in
// another file, and the lost output is told on standard error, a run that
// would have ended with 0 ending with 4 instead.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/picture_model.h"
#include "tests/support/run_endings.h"

namespace {

using namespace testing_support;

// One way of losing standard output, with the file and keys of that run. The name ends up in the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct OutputFault {
  const char* name;
  StandardOutput output;
  bool default_sigpipe;
  bool valid;  // a picture; else a file that is no GIF
  const char* keys;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutputFault; without it a failure would show the struct's raw bytes.
void PrintTo(const OutputFault& fault, std::ostream* os) { *os << fault.name; }

// The keys also choose a check: a case with exactly "Q" has its saved picture file compared.
const std::vector<OutputFault> OUTPUT_FAULTS{
    {"closed_then_saved", StandardOutput::closed, true, true, "Q"},
    {"closed_not_a_gif", StandardOutput::closed, true, false, ""},
    {"pipe_closed_before_start", StandardOutput::closed_before_start, true, true, "x"},
    {"pipe_closed_before_start_not_a_gif", StandardOutput::closed_before_start, true, false, ""},
    {"pipe_closed_at_key_wait", StandardOutput::closed_at_bell, true, true, "x"},
    {"pipe_closed_before_start_broken_pipe_ignored", StandardOutput::closed_before_start, false, true, "x"},
};


class OutputFaults : public testing::TestWithParam<std::tuple<OutputFault, std::string>> {};

TEST_P(OutputFaults, EndWithTheStatusAndTheDisplayBack) {
  const auto& [fault, name] = GetParam();
  const Program& program = program_named(name);
  const std::string directory = scratch_directory();
  const GifPicture shown = save_picture();
  if (fault.valid) {
    write_picture(directory + "/" + PICTURE_FILE, shown.file);
  } else {
    const std::string text = "Not a picture at all";
    write_file(directory + "/" + PICTURE_FILE, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  testing_support::Run request = live_run(program, {BASE_NAME, "I"}, directory, fault.keys);
  request.output = fault.output;
  request.default_sigpipe = fault.default_sigpipe;
  const Outcome got = run(request);
  // A copy, so that the status can change for this case alone. Only 0 gives way to WRITE_FAILED;
  // an ending that already has another status keeps it, and the lost output shows just on standard
  // error.
  RunEnding wanted = fault.valid ? DRAWN : NOT_A_GIF;
  if (wanted.status == 0) wanted.status = WRITE_FAILED;
  // Writing to a closed descriptor fails with EBADF, writing to a pipe without a reader with
  // EPIPE; these are the system's texts for the two.
  const std::string reason = fault.output == StandardOutput::closed ? "Bad file descriptor" : "Broken pipe";
  const std::string problem =
      differences(got, wanted, 'I', {.output = false, .standard_error = "standard output: cannot write: " + reason + "\n"});
  EXPECT_TRUE(problem.empty()) << problem;
  // Here the reader stays until the bell, so the output up to it can still be compared.
  if (fault.output == StandardOutput::closed_at_bell) {
    EXPECT_EQ(printable(got.standard_output), printable(CONSOLE_ENTER_TEXT + "\a")) << "the output up to the bell";
  }
  // Made a std::string first, since == between two char pointers would compare addresses.
  if (std::string(fault.keys) == "Q") {
    const std::vector<std::uint8_t> written = read_file(directory + "/" + BASE_NAME + ".512");
    // The expected picture depends on the program's build. Comparing inside EXPECT_TRUE keeps a
    // failure from printing both vectors; the message gives the size instead.
    EXPECT_TRUE(written == picture_file_of(drawn_screen(shown, build_of(program))))
        << "the picture file holds " << written.size() << " bytes, not the " << PICTURE_FILE_BYTES
        << " of the picture shown";
  }
}

INSTANTIATE_TEST_SUITE_P(Both, OutputFaults,
                         testing::Combine(testing::ValuesIn(OUTPUT_FAULTS), testing::ValuesIn(PROGRAM_NAMES)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
                         });

}  // namespace
