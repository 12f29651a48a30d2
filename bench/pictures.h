// The pictures the benchmark times: made by ImageMagick, or read in place
// from the public GIF corpus beside the project when it is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Role {
  plain,
  peak_base,  // the 640x480 run whose peak resident size the large run is set against
  large,      // also timed as a whole process beside gif2rgb, and its peak set against peak_base
};

struct Picture {
  std::string name;
  Role role;
  std::vector<std::uint8_t> file;  // a plain GIF87a file
};

// Every picture, made with `directory` as scratch room. The corpus's are left
// out when CORPUS_FOLDER is not there, and `corpus_missing` then says so.
std::vector<Picture> make_pictures(const std::string& directory, bool& corpus_missing);

}  // namespace bench
