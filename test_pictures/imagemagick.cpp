/*
 * Runs convert as a child process, reads back the file it wrote and walks its blocks, copying only
 * what a plain GIF87a file needs. The file on disk is rewritten only if that copy differs, and the
 * copy is returned. Failures on the way are thrown as std::runtime_error.
 */
#include "test_pictures/imagemagick.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace test_pictures {

namespace {

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error("plain_gif87a: " + why); }

// Index just past a run of sub-blocks starting at `at` (its zero terminator included).
std::size_t skip_sub_blocks(const std::vector<std::uint8_t>& file, std::size_t at) {
  while (at < file.size() && file[at] != 0) at += file[at] + 1u;
  // A length byte near the end can carry the index past it, hence >= and not ==.
  if (at >= file.size()) refuse("sub-blocks run past the end");
  return at + 1;
}

}  // namespace

std::vector<std::uint8_t> plain_gif87a(const std::vector<std::uint8_t>& file) {
  if (file.size() < 13 || file[0] != 'G' || file[1] != 'I' || file[2] != 'F') refuse("no GIF header");
  std::size_t at = 13;
  // The low three bits n give 2 << n entries of three bytes: n = 1 means 4 entries, 12 bytes, so
  // the blocks start at 25.
  if (file[10] & 0x80) at += 3u * (2u << (file[10] & 7));
  if (at > file.size()) refuse("global colour table cut short");
  std::vector<std::uint8_t> plain(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  plain[3] = '8';
  plain[4] = '7';
  plain[5] = 'a';
  for (;;) {
    if (at >= file.size()) refuse("no image");
    if (file[at] == 0x21) {
      at = skip_sub_blocks(file, at + 2);
    } else if (file[at] == 0x2C) {
      std::size_t start = at;
      // Ten descriptor bytes and the code size byte must be there before the flags are read.
      if (at + 11 > file.size()) refuse("image descriptor cut short");
      std::uint8_t flags = file[at + 9];
      at += 10;
      if (flags & 0x80) at += 3u * (2u << (flags & 7));
      // A local table running past the end is caught in here too.
      at = skip_sub_blocks(file, at + 1);  // the code size byte, then the data
      plain.insert(plain.end(), file.begin() + static_cast<std::ptrdiff_t>(start),
                   file.begin() + static_cast<std::ptrdiff_t>(at));
      plain.push_back(0x3B);
      return plain;
    } else {
      // A trailer before any image also ends here.
      refuse("unexpected block byte before the image");
    }
  }
}

std::vector<std::uint8_t> convert_to_gif87a(const std::vector<std::string>& arguments,
                                            const std::string& output_path) {
  std::vector<std::string> words{"convert"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  words.push_back("GIF87:" + output_path);
  // argv points into the strings of words, so words must not change from here until the spawn. No
  // shell splits the arguments.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "convert", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start convert");
  int status = 0;
  // The exit status means something only after a normal exit; death by a signal counts as failure.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& word : words) command += word + " ";
    throw std::runtime_error("convert failed: " + command);
  }
  // A file that cannot be opened reads as empty and is refused for its missing header.
  std::ifstream in(output_path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> plain = plain_gif87a(bytes);
  if (plain != bytes) {
    std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
  }
  return plain;
}

}  // namespace test_pictures
