#include "core/gif_reader.h"

#include <cerrno>
#include <cstring>

#include "core/advice.h"
#include "core/command_line.h"
#include "core/pixel_writer.h"
#include "core/program.h"
#include "platform/z100.h"

ColorTable color_table;
ImageInfo image_info;
std::uint16_t global_color_count;

namespace {

constexpr int HEADER_LENGTH = 6;
constexpr int SCREEN_DESCRIPTOR_LENGTH = 7;
constexpr int IMAGE_DESCRIPTOR_LENGTH = 9;

constexpr int EXTENSION_INTRODUCER = 0x21;
constexpr int IMAGE_SEPARATOR = 0x2C;

constexpr std::uint8_t TABLE_PRESENT = 0x80;
constexpr std::uint8_t TABLE_SIZE_FIELD = 0x07;
constexpr std::uint8_t INTERLACED = 0x40;

std::uint16_t little_endian(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// What the first bytes of a file that is no GIF say it is.
const char* kind_of_picture(const std::uint8_t* bytes) {
  if (std::memcmp(bytes, "\x89PNG", 4) == 0) return "is a PNG picture, not a GIF";
  if (std::memcmp(bytes, "\xFF\xD8\xFF", 3) == 0) return "is a JPEG picture, not a GIF";
  if (std::memcmp(bytes, "BM", 2) == 0) return "is a BMP picture, not a GIF";
  if (std::memcmp(bytes, "II*", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0) return "is a TIFF picture, not a GIF";
  if (std::memcmp(bytes, "RIFF", 4) == 0) return "is a RIFF file (a WebP picture?), not a GIF";
  return "is no GIF picture";
}

bool read_exactly(std::size_t count) {
  return std::fread(work_buffer, 1, count, current_file) == count;
}

// Skips to the first image separator. Only the image separator and the
// extension introducer mean anything here; every other byte, the trailer
// included, is passed over.
void scan_to_image() {
  for (;;) {
    int byte = std::fgetc(current_file);
    if (byte == EOF) fail(READ_ERROR, path_buffer, " ... unexpected end of file!");
    if (byte == EXTENSION_INTRODUCER) {
      advise_conversion("has extension blocks before its image");
      quit("Extension block encountered ... not supported by this program!");
    }
    if (byte == IMAGE_SEPARATOR) return;
  }
}

}  // namespace

// Header:                    Screen descriptor:        Image descriptor (after ','):
//   0  "GIF"                   0  width   (LE 16)        0  left    (LE 16)
//   3  "87a"                   2  height  (LE 16)        2  top     (LE 16)
//                              4  flags: 7 table,        4  width   (LE 16)
//                                 4-6 resolution,        6  height  (LE 16)
//                                 0-2 size field         8  flags: 7 table, 6 interlaced,
//                              5  background                0-2 size field
//                              6  aspect
void read_gif_header() {
  current_file = z100::dos_open(path_buffer, "rb");
  if (!current_file) {
    const char* reason = z100::dos_error_text(errno);
    hint("cannot read %s: %s", z100::dos_quoted_name(path_buffer), reason);
    advise_unopened_name();
    fail("Unable to open", path_buffer, "image file!");
  }

  if (!read_exactly(HEADER_LENGTH)) fail(READ_ERROR, path_buffer, " ... GIF signature expected!");
  if (std::memcmp(work_buffer, "GIF", 3) != 0) {
    advise_conversion(kind_of_picture(work_buffer));
    quit("This is not a GIF file!");
  }
  if (std::memcmp(work_buffer + 3, "87a", 3) != 0) {
    advise_conversion(std::memcmp(work_buffer + 3, "89a", 3) == 0 ? "is a GIF89a picture" : "is of an unknown GIF version");
    quit("Unknown GIF file version!");
  }

  if (!read_exactly(SCREEN_DESCRIPTOR_LENGTH)) fail(READ_ERROR, path_buffer, " ... screen descriptor expected!");
  std::uint8_t screen_flags = work_buffer[4];
  global_color_count = static_cast<std::uint16_t>(2 << (screen_flags & TABLE_SIZE_FIELD));

  // Default colours: the same in both builds, whatever form the file's
  // components take.
  for (int i = 0; i < global_color_count; ++i) {
    std::uint8_t level = static_cast<std::uint8_t>(i / 32);
    color_table.red[i] = color_table.green[i] = color_table.blue[i] = level;
  }
  if (screen_flags & TABLE_PRESENT) load_color_table(static_cast<std::int16_t>(global_color_count));

  scan_to_image();

  if (!read_exactly(IMAGE_DESCRIPTOR_LENGTH)) fail(READ_ERROR, path_buffer, " ... image descriptor expected!");
  // The position is not used: the picture always starts at the top-left dot.
  // Nor is the interlace flag: rows are drawn in the order they arrive, and
  // the user is told.
  image_info.width = little_endian(work_buffer + 4);
  image_info.height = little_endian(work_buffer + 6);
  std::uint8_t image_flags = work_buffer[8];

  check_image_size(image_info);
  if ((image_flags & INTERLACED) && !display_only) advise_interlaced();

  if (image_flags & TABLE_PRESENT) {
    std::int16_t count = static_cast<std::int16_t>(2 << (image_flags & TABLE_SIZE_FIELD));
    load_color_table(count);
    image_info.color_count = count;
  } else {
    image_info.color_count = static_cast<std::int16_t>(global_color_count);
  }

  if (display_only)
    std::printf("Image is:  %u x %u pixels, %d colors.\n", static_cast<unsigned>(image_info.width),
                static_cast<unsigned>(image_info.height), static_cast<int>(image_info.color_count));
}

// A table cut short by the end of the file is not reported here: the next
// read of the header or of the image data meets the end of the file.
void load_color_table(std::int16_t count) {
  std::fread(work_buffer, 1, static_cast<std::size_t>(count) * 3, current_file);
  for (int i = 0; i < count; ++i) {
    color_table.red[i] = stored_component(work_buffer[3 * i]);
    color_table.green[i] = stored_component(work_buffer[3 * i + 1]);
    color_table.blue[i] = stored_component(work_buffer[3 * i + 2]);
  }
}
