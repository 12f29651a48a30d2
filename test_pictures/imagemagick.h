// Pictures made by ImageMagick's convert, an encoder that is not ours, as
// plain GIF87a files: the first image with nothing but its descriptor, colour
// tables and data, and no extension block in front of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_pictures {

// Runs `convert ARGUMENTS... GIF87:OUTPUT` (convert from PATH) and returns
// the file made plain (see plain_gif87a). Throws std::runtime_error when
// convert fails or its output cannot be followed.
std::vector<std::uint8_t> convert_to_gif87a(const std::vector<std::string>& arguments,
                                            const std::string& output_path);

// The header, screen descriptor and global table, then the first image as it
// stands in the file, then the trailer; version "87a", every extension block
// dropped. Throws std::runtime_error on a file whose blocks cannot be followed.
std::vector<std::uint8_t> plain_gif87a(const std::vector<std::uint8_t>& file);

}  // namespace test_pictures
