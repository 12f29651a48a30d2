// A pixel writer that keeps nothing: linked into draw_timer_decode, whose pass
// is then the decoder alone (reading the image data, decoding it and handing
// the pixels over), for the floor the benchmark sets each pass against.
#include "core/pixel_writer.h"

void prepare_pixel_writer() {}
void write_pixels(const std::uint8_t*, int) {}
int pixels_per_hand_over(int most) { return most; }
std::uint8_t stored_component(std::uint8_t file_byte) { return static_cast<std::uint8_t>(file_byte >> 5); }
void check_image_size(const ImageInfo&) {}
const char* largest_shown_picture() { return "640x480"; }
std::uint16_t drawing_width(std::uint16_t image_width) { return image_width; }
