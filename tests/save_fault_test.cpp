// The picture file cannot be written: its folder taken away while the
// picture is shown, a directory in its place, a full disk. The run ends with
// the writer's message and the display back, leaving nothing half written.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "platform/z100_hardware.h"
#include "tests/support/run_endings.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

enum class SaveTrouble { directory_gone, name_is_directory, small_disk };

struct SaveFault {
  const char* name;
  SaveTrouble trouble;
  const char* folder;  // where the GIF file lies, under the run's directory
  const char* message;
  const char* reason;  // on standard error, after "PROGRAM: cannot save NAME.512: "
};
void PrintTo(const SaveFault& fault, std::ostream* os) { *os << fault.name; }

const std::vector<SaveFault> SAVE_FAULTS{
    // The folder of the GIF file is taken away while the picture is shown.
    {"directory_gone", SaveTrouble::directory_gone, "pictures", "Can't create Vantoro 512 color file!",
     "No such file or directory"},
    // A directory of that name is refused before anything is written.
    {"name_is_directory", SaveTrouble::name_is_directory, "", "Can't create Vantoro 512 color file!", "Is a directory"},
    // A 64 KiB file system: the GIF file fits, the picture file does not.
    {"small_disk", SaveTrouble::small_disk, "disk", "Error writing Vantoro 512 color file!", "No space left on device"},
};

class SaveFaults : public testing::TestWithParam<std::tuple<SaveFault, std::string>> {};

TEST_P(SaveFaults, EndWithTheWriterMessageAndTheDisplayBack) {
  const auto& [fault, name] = GetParam();
  const Program& program = program_named(name);
  const std::string directory = scratch_directory();
  const std::string folder = std::string(fault.folder).empty() ? directory : directory + "/" + fault.folder;
  const std::string argument = std::string(fault.folder).empty() ? BASE_NAME : fault.folder + ("/" + BASE_NAME);
  const std::string saved = folder + "/" + BASE_NAME + ".512";
  fs::create_directories(folder);

  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  switch (fault.trouble) {
    case SaveTrouble::directory_gone: break;
    case SaveTrouble::name_is_directory: fs::create_directory(saved); break;
    case SaveTrouble::small_disk:
      if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs for a full disk here: " << std::strerror(errno);
      unmount.path = folder;
      break;
  }
  const GifPicture shown = save_picture();
  write_picture(folder + "/" + PICTURE_FILE, shown.file);

  testing_support::Run request = live_run(program, {argument, "I"}, directory, "Q");
  if (fault.trouble == SaveTrouble::directory_gone) request.at_bell = [&] { fs::remove_all(folder); };
  const Outcome got = run(request);

  const RunEnding wanted{1, message_line(fault.message), Stage::key_wait};
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.exit_status, 1);
  EXPECT_EQ(printable(got.standard_output), printable(expected_output(wanted, 'I')));
  EXPECT_EQ(got.standard_error, name + ": cannot save " + argument + ".512: " + fault.reason + "\n");
  // After the key: the writer's bank selects (none when no file could be
  // made, and no bank again after the failing row), then the restore.
  const auto key = std::find(got.trace.begin(), got.trace.end(), "key 51");
  ASSERT_NE(key, got.trace.end()) << "no key Q in the trace\n" << joined(got.trace);
  const Lines after_key(key + 1, got.trace.end());
  const Lines restore = video_restore_lines() + Lines{"exit 1"};
  const Lines banks{out_line(PORT_BANK_SELECT, 9), out_line(PORT_BANK_SELECT, 12), out_line(PORT_BANK_SELECT, 10)};
  const std::size_t selects = after_key.size() - std::min(after_key.size(), restore.size());
  const bool opened = fault.trouble == SaveTrouble::small_disk;
  const Lines wanted_after = first_lines(banks, opened ? std::max<std::size_t>(selects, 1) : 0) + restore;
  EXPECT_EQ(joined(after_key), joined(wanted_after)) << "the trace after the key Q";

  if (fault.trouble == SaveTrouble::name_is_directory) {
    EXPECT_TRUE(fs::is_directory(saved));
  }
  // Nothing of the failed save is left: neither the picture file nor the
  // file it was being written into.
  if (fault.trouble == SaveTrouble::small_disk) {
    EXPECT_FALSE(fs::exists(saved)) << "a partly written picture file";
  }
  if (fs::exists(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(BASE_NAME + ".512."), std::string::npos)
          << "left behind: " << entry.path().filename();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, SaveFaults, testing::Combine(testing::ValuesIn(SAVE_FAULTS), testing::ValuesIn(PROGRAM_NAMES)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
                         });

}  // namespace
