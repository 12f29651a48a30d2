// A pixel writer that draws nothing and keeps every value the decoder hands
// over, in order, in the file RECORDED_PIXELS of the working directory: the
// decoder's output as it is, whatever the image descriptor says and however
// the run ends (the way out flushes every stream). Linked with the core in
// place of zoom/ or full/, it makes decode_recorder, a DORVAN program whose
// pixels the tests read back exactly.
#include <cstdio>

#include "core/pixel_writer.h"
#include "tests/decoder/recorded_pixels.h"

namespace {

std::FILE* recorded;

}  // namespace

void prepare_pixel_writer() { recorded = std::fopen(RECORDED_PIXELS, "wb"); }

void write_pixels(const std::uint8_t* values, int count) {
  if (recorded) std::fwrite(values, 1, static_cast<std::size_t>(count), recorded);
}

int pixels_per_hand_over(int most) { return most; }

// The file's bytes as they are, as dorvan320 keeps them.
std::uint8_t stored_component(std::uint8_t file_byte) { return file_byte; }

// Any size: the decoder does not look at it.
void check_image_size(const ImageInfo&) {}

const char* largest_shown_picture() { return "640x480"; }
std::uint16_t drawing_width(std::uint16_t image_width) { return image_width; }
