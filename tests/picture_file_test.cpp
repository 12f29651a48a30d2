// The picture file that both DORVAN builds write when the finished picture is
// answered with Q or q: its size, its plane order checked against the levels
// shown on the screen, the keys that write nothing, and saves that fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"
#include "tests/support/scratch_disk.h"
#include "tests/support/screen_check.h"

using namespace testing_support;

namespace {


// Every level bit of every component is set on some dot and clear on another.
std::string weak_screen(const Screen& screen) {
  std::string missing;
  for (const PlaneImage& image : PLANE_IMAGES) {
    bool set = false, clear = false;
    for (const auto& dot : screen.dots) (dot[image.component] & image.level_bit ? set : clear) = true;
    if (!set || !clear) missing += std::string(" ") + image.name;
  }
  return missing.empty() ? "" : "the screen does not vary in" + missing;
}

// What a directory holds: relative name -> contents, or "<directory>".
using Listing = std::map<std::string, std::string>;

Listing listing(const std::string& directory) {
  Listing entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string name = std::filesystem::relative(entry.path(), directory).string();
    if (entry.is_directory()) {
      entries[name] = "<directory>";
    } else {
      const auto bytes = read_file(entry.path().string());
      entries[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return entries;
}

std::string listing_difference(const Listing& wanted, const Listing& found) {
  std::string report;
  for (const auto& [name, contents] : wanted) {
    const auto it = found.find(name);
    if (it == found.end()) report += "  " + name + " is gone\n";
    else if (it->second != contents)
      report += "  " + name + " changed: " + std::to_string(it->second.size()) + " bytes, was " +
                std::to_string(contents.size()) + "\n";
  }
  for (const auto& [name, contents] : found)
    if (!wanted.count(name)) report += "  " + name + " is new (" + std::to_string(contents.size()) + " bytes)\n";
  return report;
}

struct SaveCase {
  const Program* program;
  std::string key;
  std::string argument;           // the GIF is argument + ".GIF" in the run's directory
  std::size_t existing_size = 0;  // a picture file of this size is there before; 0: none
};

TEST(PictureFile, QAndLowerQSaveTheLevelsOnTheScreen) {
  const std::vector<SaveCase> cases = {
      {&DORVAN640, "Q", "pic"},
      {&DORVAN640, "q", "pic", 400000},
      {&DORVAN320, "q", "pic"},
      {&DORVAN320, "Q", "sub/pic", 100},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(std::string(c.program->name) + " " + c.argument + ", key " + c.key +
                 (c.existing_size ? ", over an existing file of " + std::to_string(c.existing_size) + " bytes" : ""));
    const auto gif = (c.program->magnifying ? busy_picture(320, 240, 11) : busy_picture(640, 480, 12)).gif;
    testing_support::Run request{.program = c.program->path, .arguments = {c.argument}, .standard_input = c.key, .screen = true};
    request.working_directory = scratch_directory();
    std::filesystem::create_directories(std::filesystem::path(request.working_directory + "/" + c.argument).parent_path());
    write_file(request.working_directory + "/" + c.argument + ".GIF", gif);
    const std::string saved_path = request.working_directory + "/" + c.argument + ".512";
    if (c.existing_size) write_file(saved_path, std::vector<std::uint8_t>(c.existing_size, 0xFF));

    const Outcome outcome = run(request);
    EXPECT_EQ(outcome.exit_status, 0) << printable(outcome.standard_output);
    EXPECT_TRUE(outcome.standard_output.ends_with(FAREWELL)) << printable(outcome.standard_output);

    const Screen shown = read_screen_png(outcome.directory + "/screen1.png");
    EXPECT_EQ(weak_screen(shown), "");
    EXPECT_EQ(picture_file_difference(picture_file_of(shown), read_file(saved_path)), "");
    // Nothing is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(saved_path).parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "pic.GIF" || name == "pic.512" || name == "sub" || name.starts_with("screen") ||
                  name.starts_with("z100-"))
          << "unexpected file " << name;
    }
  }
}

TEST(PictureFile, AnyOtherKeyWritesNothing) {
  // End of input reads as 0x1A; a key of two codes sends 0 first, and its
  // second code is never read.
  const std::vector<std::string> keys = {"x", " ", "\r", "\x1B", "S", std::string(1, '\0') + "Q",
                                         "\x11", "\xD1", "\xF1", ""};
  const auto gif = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const std::string& key : keys) {
      SCOPED_TRACE(std::string(program.name) + ", key " + printable(key.empty() ? "end of input" : key));
      const Outcome outcome =
          run_with_file({.program = program.path, .arguments = {"pic"}, .standard_input = key}, "pic.GIF", &gif);
      EXPECT_EQ(outcome.exit_status, 0);
      EXPECT_TRUE(outcome.standard_output.ends_with(FAREWELL)) << printable(outcome.standard_output);
      Listing found = listing(outcome.directory);
      found.erase("z100-trace.txt");
      found.erase("z100-dump.bin");
      EXPECT_EQ(listing_difference({{"pic.GIF", std::string(gif.begin(), gif.end())}}, found), "");
    }
  }
}

enum class Trouble { name_is_a_directory, name_is_an_empty_directory, read_only, full };

struct FailedSaveCase {
  const char* label;
  Trouble trouble;
  std::size_t room = 0;  // full disk: bytes free for the new file
  bool existing_picture;
  const char* message;
};

const char* const CANNOT_CREATE = "Can't create Vantoro 512 color file!";
const char* const CANNOT_WRITE = "Error writing Vantoro 512 color file!";

// Runs dorvan640 on a small picture in `directory`, made ready by `prepare`,
// answers Q, and checks that the save failed and left the directory as it was.
void expect_failed_save(const FailedSaveCase& c, const std::string& directory,
                        const std::function<bool()>& prepare) {
  SCOPED_TRACE(c.label);
  const auto gif = small_gif(8, 4);
  write_file(directory + "/pic.GIF", gif);
  if (c.existing_picture) {
    write_file(directory + "/pic.512", random_bytes(PICTURE_FILE_BYTES, 7));
  }
  if (c.trouble == Trouble::name_is_a_directory || c.trouble == Trouble::name_is_an_empty_directory)
    std::filesystem::create_directory(directory + "/pic.512");
  if (c.trouble == Trouble::name_is_a_directory) write_file(directory + "/pic.512/kept", {1, 2, 3});
  ASSERT_TRUE(prepare()) << "could not make the disk ready";
  const Listing before = listing(directory);

  // The trace goes elsewhere, so that it takes no room on the disk under test.
  const std::string aside = scratch_directory();
  const Outcome outcome = run({.program = DORVAN640.path,
                               .arguments = {"pic"},
                               .environment = {{"Z100_TRACE", aside + "/trace.txt"}},
                               .standard_input = "Q",
                               .working_directory = directory,
                               .dump = false});
  EXPECT_EQ(outcome.exit_status, 1);
  const std::string wanted_end = CONSOLE_LEAVE_TEXT + message_line(c.message);
  EXPECT_TRUE(outcome.standard_output.ends_with(wanted_end))
      << "output: " << printable(outcome.standard_output) << "\nwanted it to end with: " << printable(wanted_end);
  const Lines restore_and_exit = video_restore_lines(0x78) + Lines{"exit 1"};
  EXPECT_EQ(joined(last_lines(outcome.trace, restore_and_exit.size())), joined(restore_and_exit));
  EXPECT_EQ(listing_difference(before, listing(directory)), "");
}

TEST(PictureFile, SaveOnAFullOrReadOnlyDiskLeavesTheDiskAsItWas) {
  // With the C library's usual 4096-byte stream buffer, room for all but the
  // last 1536 bytes lets every row write succeed and only the final flush fail.
  const std::vector<FailedSaveCase> cases = {
      {"read-only disk", Trouble::read_only, 0, true, CANNOT_CREATE},
      {"read-only disk, no picture before", Trouble::read_only, 0, false, CANNOT_CREATE},
      {"full disk, no room", Trouble::full, 0, true, CANNOT_WRITE},
      {"full disk, room for 14 pages, no picture before", Trouble::full, 14 * 4096, false, CANNOT_WRITE},
      {"full disk, room for all but 1536 bytes", Trouble::full, PICTURE_FILE_BYTES - 1536, true, CANNOT_WRITE},
  };
  for (const FailedSaveCase& c : cases) {
    ScratchDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs to fill (" << disk.why_not() << ")";
    expect_failed_save(c, disk.directory(), [&] {
      return c.trouble == Trouble::read_only ? disk.make_read_only() : disk.leave_free(c.room);
    });
  }
}

TEST(PictureFile, SaveUnderTheNameOfADirectoryLeavesItAsItWas) {
  for (const FailedSaveCase& c : std::vector<FailedSaveCase>{
           {"pic.512 is a directory", Trouble::name_is_a_directory, 0, false, CANNOT_CREATE},
           {"pic.512 is an empty directory", Trouble::name_is_an_empty_directory, 0, false, CANNOT_CREATE},
       })
    expect_failed_save(c, scratch_directory(), [] { return true; });
}

}  // namespace
