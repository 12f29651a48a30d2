// The advice for a picture that the programs do not take, followed as a user
// follows it: the command that the hint prints, run as printed in the
// picture's folder, makes a picture that the program it names then shows.
// Over the refused files of the public corpus and pictures of the kinds
// people have, made with ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "tests/support/machine_expect.h"
#include "tests/support/screen_check.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct Source {
  std::string label;
  std::string file_name;   // in the run's folder
  std::string argument;    // as typed
  std::vector<std::string> make;  // convert's arguments that make it; empty: copied from `corpus_file`
  std::string corpus_file;
};

std::string program_folder() { return fs::path(DORVAN640.path).parent_path().string(); }

Outcome shell(const std::string& directory, const std::string& command, const std::string& input = "") {
  // Bounded, so that a file ImageMagick chokes on fails the test instead of hanging it.
  return run({.program = "/usr/bin/timeout",
              .arguments = {"60", "sh", "-c", command},
              .environment = {{"PATH", program_folder() + ":" + std::string(std::getenv("PATH"))}},
              .standard_input = input,
              .working_directory = directory,
              .trace = false,
              .dump = false});
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// The command of a conversion hint: the run of dorvangif (by the program's
// folder) to the end of its line.
std::string printed_command(const std::string& standard_error) {
  const std::size_t start = standard_error.find(": " + program_folder() + "/dorvangif ");
  if (start == std::string::npos) return "";
  const std::size_t end = standard_error.find('\n', start);
  return standard_error.substr(start + 2, end - start - 2);
}

enum class Result { converted_and_shown, not_refused, unreadable, failed };

Result follow_the_advice(const Program& program, const Source& source, std::string& problem) {
  const std::string directory = scratch_directory();
  fs::create_directories(fs::path(directory + "/" + source.file_name).parent_path());
  if (source.make.empty()) {
    fs::copy_file(source.corpus_file, directory + "/" + source.file_name);
  } else {
    std::string command = "convert";
    for (const auto& argument : source.make) command += " " + quoted(argument);
    const Outcome made = shell(directory, command);
    if (made.exit_status != 0) {
      problem = "cannot make it: " + made.standard_error;
      return Result::failed;
    }
  }
  const Outcome refused =
      run({.program = program.path, .arguments = {source.argument, "I"}, .standard_input = "x",
           .working_directory = directory, .trace = false, .dump = false});
  const std::string command = printed_command(refused.standard_error);
  if (command.empty()) return Result::not_refused;
  if (shell(directory, "convert " + quoted(source.file_name + "[0]") + " null:").exit_status != 0)
    return Result::unreadable;
  const Outcome followed = shell(directory, command, "x");
  if (followed.exit_status == 0 && followed.standard_output.ends_with(FAREWELL)) return Result::converted_and_shown;
  problem = "`" + command + "` ended with " + std::to_string(followed.exit_status) + ": " +
            printable(followed.standard_output.substr(followed.standard_output.size() -
                                                      std::min<std::size_t>(60, followed.standard_output.size()))) +
            " " + followed.standard_error;
  return Result::failed;
}

std::vector<Source> pictures_people_have() {
  return {
      {"an animated GIF89a", "anim.gif", "anim", {"-delay", "20", "-size", "64x48", "xc:red", "xc:blue", "-loop", "0", "anim.gif"}},
      {"a GIF89a with transparency", "clear.gif", "clear",
       {"-size", "64x48", "xc:none", "-fill", "red", "-draw", "circle 32,24 40,24", "clear.gif"}},
      {"an interlaced GIF87a", "rows.gif", "rows", {"-size", "64x48", "gradient:red-blue", "-interlace", "GIF", "GIF87:rows.gif"}},
      {"a PNG named .gif", "shot.gif", "shot", {"-size", "64x48", "gradient:", "png:shot.gif"}},
      {"a JPEG named .gif", "photo.gif", "PHOTO", {"-size", "64x48", "gradient:green-white", "jpg:photo.gif"}},
      {"a PNG too large for either screen, named with its extension", "rose.png", "rose.png",
       {"-size", "1000x700", "gradient:", "rose.png"}},
      {"a GIF89a too large for either screen, in a folder with a space", "my pics/big.gif", "my pics/big",
       {"-size", "900x900", "gradient:", "my pics/big.gif"}},
  };
}

TEST(Conversion, TheCommandThatAHintPrintsMakesAPictureTheProgramShows) {
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const Source& source : pictures_people_have()) {
      SCOPED_TRACE(std::string(program.name) + ", " + source.label);
      std::string problem;
      EXPECT_EQ(follow_the_advice(program, source, problem), Result::converted_and_shown) << problem;
    }
  }
}

// Every file of the corpus that a program refuses, but those that
// ImageMagick cannot read either (broken beyond what it decodes). The files
// are shared out among a few threads: each run is a process of its own.
TEST(Conversion, EveryRefusedCorpusFileThatImageMagickReadsIsShownAfterTheAdvice) {
  if (!fs::is_directory(CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
  std::vector<std::string> files;
  for (const char* folder : {"version-only", "refused", "fuzz"})
    for (const auto& entry : fs::directory_iterator(std::string(CORPUS_DIR) + "/" + folder))
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  constexpr int THREADS = 6;
  for (const Program& program : DORVAN_PROGRAMS) {
    std::atomic<int> counts[4] = {}, next{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < THREADS; ++worker) {
      workers.emplace_back([&] {
        for (int i; (i = next++) < static_cast<int>(files.size());) {
          std::string problem;
          const Result result = follow_the_advice(program, {files[i], "pic.gif", "pic", {}, files[i]}, problem);
          ++counts[static_cast<int>(result)];
          if (result != Result::failed) continue;
          std::lock_guard<std::mutex> hold(failures_lock);
          failures.push_back(files[i] + ": " + problem);
        }
      });
    }
    for (auto& worker : workers) worker.join();
    std::cout << "[          ] " << program.name << ": of " << files.size() << " files, " << counts[0]
              << " refused and shown after the advice, " << counts[2]
              << " refused and left out as ImageMagick cannot read them, " << counts[1] << " not refused\n";
    std::string shown;
    for (std::size_t i = 0; i < failures.size() && i < 5; ++i) shown += failures[i] + "\n";
    EXPECT_TRUE(failures.empty()) << program.name << ": " << failures.size() << " failed; the first:\n" << shown;
    EXPECT_GT(counts[0].load(), 0);
  }
}

}  // namespace
