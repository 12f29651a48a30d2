// Where the programs meet the host: a save that honours a file its owner
// protected, links and MS-DOS's case-blind names; names that are no plain
// file; and the settings and files that the simulation writes, whose failures
// are told and end the run with a status that says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"
#include "tests/support/scratch_disk.h"
#include "tests/support/screen_check.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string CANNOT_CREATE = message_line("Can't create Vantoro 512 color file!");

mode_t mode_of(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// ---------------------------------------------------------------------------
// The save.

struct SaveCase {
  const char* label;
  std::string gif;       // where the GIF lies, under the run's directory
  std::string argument;  // the name typed
  // Made before the run: folders, then "file:mode" pictures of noise, then
  // "link->target" symbolic links.
  std::vector<std::string> folders, files, links;
  std::string saved;      // where the picture must land; empty: nowhere
  mode_t saved_mode = 0;  // its mode after the save; 0: not checked
  std::vector<std::string> absent;  // names that must not be there after the run
  std::string user;       // run as this user
};

void make_file(const std::string& directory, const std::string& entry) {
  const std::size_t colon = entry.find(':');
  const std::string path = directory + "/" + entry.substr(0, colon);
  write_file(path, random_bytes(PICTURE_FILE_BYTES, 5));
  ::chmod(path.c_str(), static_cast<mode_t>(std::stoi(entry.substr(colon + 1), nullptr, 8)));
}

// Runs `dorvan640 ARGUMENT` with the key q in a directory laid out as the
// case says, and checks where the picture went and what else changed.
void expect_save(const SaveCase& c) {
  SCOPED_TRACE(c.label);
  const BusyPicture picture = busy_picture(64, 48, 21);
  testing_support::Run request{.program = DORVAN640.path, .arguments = {c.argument}, .standard_input = "q"};
  request.working_directory = scratch_directory();
  request.user = c.user;
  const std::string& directory = request.working_directory;
  for (const auto& folder : c.folders) fs::create_directories(directory + "/" + folder);
  write_file(directory + "/" + c.gif, picture.gif);
  std::map<std::string, std::pair<std::vector<std::uint8_t>, mode_t>> before;
  for (const auto& file : c.files) {
    make_file(directory, file);
    const std::string name = file.substr(0, file.find(':'));
    before[name] = {read_file(directory + "/" + name), mode_of(directory + "/" + name)};
  }
  for (const auto& link : c.links) {
    const std::size_t arrow = link.find("->");
    fs::create_symlink(link.substr(arrow + 2), directory + "/" + link.substr(0, arrow));
  }
  const Outcome outcome = run(request);

  if (c.saved.empty()) {
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(outcome.standard_output.ends_with(CONSOLE_LEAVE_TEXT + CANNOT_CREATE))
        << printable(outcome.standard_output);
    for (const auto& [name, kept] : before) {
      EXPECT_TRUE(read_file(directory + "/" + name) == kept.first) << name << " changed";
      EXPECT_EQ(mode_of(directory + "/" + name), kept.second) << name << "'s mode";
    }
  } else {
    EXPECT_EQ(outcome.exit_status, 0) << printable(outcome.standard_output) << outcome.standard_error;
    EXPECT_TRUE(outcome.standard_output.ends_with(FAREWELL)) << printable(outcome.standard_output);
    EXPECT_EQ(picture_file_difference(picture_file_of(picture.screen), read_file(directory + "/" + c.saved)), "");
    if (c.saved_mode) {
      EXPECT_EQ(mode_of(directory + "/" + c.saved), c.saved_mode) << "the mode of " << c.saved;
    }
  }
  for (const auto& link : c.links) {
    const std::string name = link.substr(0, link.find("->"));
    EXPECT_TRUE(fs::is_symlink(directory + "/" + name)) << name << " is no longer a link";
  }
  for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(directory + "/" + name)) << name << " was made";
  // Nothing of the save is left beside the picture file.
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    EXPECT_EQ(entry.path().filename().string().find(".512.~"), std::string::npos) << "left: " << entry.path();
}

TEST(HostSave, GoesWhereMsDosWouldPutIt) {
  const std::vector<SaveCase> cases = {
      {"an existing file keeps its mode", "pic.GIF", "pic", {}, {"pic.512:640"}, {}, "pic.512", 0640},
      {"through a link, the picture goes to its target", "pic.GIF", "pic", {"elsewhere"}, {"elsewhere/kept.512:600"},
       {"pic.512->elsewhere/kept.512"}, "elsewhere/kept.512", 0600},
      {"a link to nothing makes its target", "pic.GIF", "pic", {"elsewhere"}, {}, {"pic.512->elsewhere/new.512"},
       "elsewhere/new.512"},
      {"folders found case-blind", "pics/ROSE.GIF", "PICS/ROSE", {"pics"}, {}, {}, "pics/ROSE.512", 0, {"PICS"}},
      {"an existing file in another case is replaced", "rose.gif", "rose", {}, {"ROSE.512:600"}, {}, "ROSE.512", 0600,
       {"rose.512"}},
      {"a new file takes the name as typed", "rose.gif", "Rose", {}, {}, {}, "Rose.512", 0, {"rose.512", "ROSE.512"}},
  };
  for (const SaveCase& c : cases) expect_save(c);
}

TEST(HostSave, AFileItsOwnerMadeReadOnlyIsNotReplaced) {
  // Root may write any file, so the refusal is only seen as a user.
  const std::string user = unprivileged_user();
  if (user.empty()) GTEST_SKIP() << "not root, or no user 'nobody': cannot run as a user whose read-only file refuses a write";
  expect_save({"read-only", "pic.GIF", "pic", {}, {"pic.512:444"}, {}, "", 0, {}, user});
  expect_save({"writable", "pic.GIF", "pic", {}, {"pic.512:644"}, {}, "pic.512", 0644, {}, user});
}

// ---------------------------------------------------------------------------
// Names that are no plain file: refused at once, as an open that fails.

TEST(HostFiles, ANameThatIsNoPlainFileIsRefusedAtOnce) {
  struct NameCase {
    const char* label;
    const char* program;
    std::vector<std::string> arguments;
    const char* entry;  // made as a FIFO or a folder
    bool fifo;
    std::string output;
    std::string error = "";
  };
  const std::vector<NameCase> cases = {
      {"a FIFO, mode D", DORVAN640.path, {"pipe", "D"}, "pipe.GIF", true,
       message_line("Unable to open", "pipe.GIF", "image file!")},
      {"a FIFO found case-blind, mode I", DORVAN320.path, {"PIPE", "I"}, "pipe.gif", true,
       CONSOLE_LEAVE_TEXT + message_line("Unable to open", "PIPE.GIF", "image file!")},
      {"a folder", DORVAN640.path, {"pics", "D"}, "pics.GIF", false,
       message_line("Unable to open", "pics.GIF", "image file!")},
      {"a FIFO for vantoro", VANTORO_PATH, {"pipe"}, "pipe.512", true, "Can't open 512 color file!\n",
       "vantoro: cannot read pipe.512: Permission denied\n"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::Run request{.program = c.program, .arguments = c.arguments, .dump = false};
    request.working_directory = scratch_directory();
    const std::string entry = request.working_directory + "/" + c.entry;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0) << std::strerror(errno);
    } else {
      fs::create_directory(entry);
    }
    // A program that waits on the FIFO is opened up after a while, so that
    // the test ends and says so.
    bool waited = false;
    std::thread unblock;
    request.after_start = [&](int) {
      if (!c.fifo) return;
      unblock = std::thread([&] {
        for (int tries = 0; tries < 100; ++tries) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (fs::exists(request.working_directory + "/z100-trace.txt") &&
              fs::file_size(request.working_directory + "/z100-trace.txt") > 0)
            return;
        }
        const int writer = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK);
        waited = writer >= 0;
        if (writer >= 0) ::close(writer);
      });
    };
    const Outcome outcome = run(request);
    if (unblock.joinable()) unblock.join();
    EXPECT_FALSE(waited) << "the program waited on the FIFO";
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(printable(outcome.standard_output.substr(outcome.standard_output.size() -
                                                       std::min(outcome.standard_output.size(), c.output.size()))),
              printable(c.output));
    EXPECT_EQ(outcome.standard_error, c.error);
  }
}

// ---------------------------------------------------------------------------
// Settings and the files of the simulation.

TEST(HostObservation, WhatCannotBeWrittenIsToldAndTheStatusSaysSo) {
  struct ObservationCase {
    const char* label;
    std::map<std::string, std::string> environment;
    std::string output;  // standard output: a path, or "" for closed
    char mode;
    int status;
    std::string error;
  };
  const std::vector<ObservationCase> cases = {
      {"dump to a full device", {{"Z100_DUMP", "/dev/full"}}, "/dev/null", 'I', WRITE_FAILED,
       "Z100_DUMP: cannot write /dev/full: No space left on device\n"},
      {"trace to a full device", {{"Z100_TRACE", "/dev/full"}}, "/dev/null", 'I', WRITE_FAILED,
       "Z100_TRACE: cannot write /dev/full: No space left on device\n"},
      {"dump into a missing folder", {{"Z100_DUMP", "/no/such/dir/x"}}, "/dev/null", 'I', BAD_SETTING,
       "Z100_DUMP: cannot create /no/such/dir/x: No such file or directory\n"},
      {"trace into a missing folder", {{"Z100_TRACE", "/no/such/dir/x"}}, "/dev/null", 'I', BAD_SETTING,
       "Z100_TRACE: cannot create /no/such/dir/x: No such file or directory\n"},
      {"standard output full, mode D", {}, "/dev/full", 'D', WRITE_FAILED,
       "standard output: cannot write: No space left on device\n"},
      {"standard output closed, mode D", {}, "", 'D', WRITE_FAILED,
       "standard output: cannot write: Bad file descriptor\n"},
      {"standard output full, mode I", {}, "/dev/full", 'I', WRITE_FAILED,
       "standard output: cannot write: No space left on device\n"},
  };
  const auto picture = small_gif(4, 2);
  for (const ObservationCase& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic", std::string(1, c.mode)},
                                 .environment = c.environment, .trace = false, .dump = false};
    if (c.output.empty()) request.output = StandardOutput::closed;
    request.output_file = c.output;
    const Outcome outcome = run_with_file(request, "pic.GIF", &picture);
    EXPECT_EQ(outcome.exit_status, c.status);
    EXPECT_EQ(outcome.standard_error, c.error);
    EXPECT_FALSE(fs::exists("/no/such/dir"));
  }
}

TEST(HostObservation, ATraceThatCouldBeWrittenEndsWithTheStatusOfTheProcess) {
  // The dump fails: the trace, whole, says the run ended with 4.
  const auto picture = small_gif(4, 2);
  const Outcome outcome = run_with_file(
      {.program = DORVAN640.path, .arguments = {"pic", "D"}, .environment = {{"Z100_DUMP", "/dev/full"}}}, "pic.GIF",
      &picture);
  EXPECT_EQ(outcome.exit_status, WRITE_FAILED);
  EXPECT_EQ(outcome.standard_output, "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL);
  EXPECT_EQ(joined(outcome.trace), joined({"exit 4"}));
}

TEST(HostObservation, AScreenPictureThatDoesNotFitLeavesTheLastOneWhole) {
  ScratchDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs to fill (" << disk.why_not() << ")";
  const std::string screen = disk.directory() + "/screen.png";
  const std::vector<std::uint8_t> earlier = random_bytes(1000, 3);
  write_file(screen, earlier);
  // Noise on every dot makes a PNG of hundreds of kilobytes: 8 KiB free
  // cuts it in the middle.
  ASSERT_TRUE(disk.leave_free(8 * 1024));
  const std::vector<std::uint8_t> gif = busy_picture(640, 480, 4).gif;
  const Outcome outcome = run_with_file(
      {.program = DORVAN640.path, .arguments = {"pic"}, .environment = {{"Z100_SCREEN", screen}}}, "pic.GIF", &gif);
  EXPECT_EQ(outcome.exit_status, WRITE_FAILED);
  EXPECT_TRUE(outcome.standard_output.ends_with(FAREWELL)) << printable(outcome.standard_output);
  EXPECT_EQ(outcome.standard_error, "Z100_SCREEN: cannot write " + screen + ": No space left on device\n");
  ASSERT_FALSE(outcome.trace.empty());
  EXPECT_EQ(outcome.trace.back(), "exit 4");
  EXPECT_TRUE(read_file(screen) == earlier) << "the earlier screen picture was cut";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(disk.directory())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(joined(names), joined({"filler", "screen.png"}));
}

TEST(HostObservation, Z100WindowTakesOnlyZeroOrOne) {
  const auto picture = small_gif(4, 2);
  for (const char* value : {"0", "1", "2", "no", "", "00"}) {
    SCOPED_TRACE(std::string("Z100_WINDOW=\"") + value + "\"");
    const bool taken = std::string(value) == "0" || std::string(value) == "1";
    const Outcome outcome = run_with_file(
        {.program = DORVAN640.path, .arguments = {"pic", "D"}, .environment = {{"Z100_WINDOW", value}}}, "pic.GIF",
        &picture);
    EXPECT_EQ(outcome.exit_status, taken ? 0 : BAD_SETTING);
    EXPECT_EQ(outcome.standard_output, taken ? "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL : "");
    EXPECT_EQ(outcome.standard_error, taken ? "" : "Z100_WINDOW: 0 or 1 wanted\n");
  }
}

}  // namespace
