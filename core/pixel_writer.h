// What a DORVAN build links in beside the core: its pixel writer and the two
// things the header reader and the driver ask of it. zoom/ supplies these for
// dorvan320, full/ for dorvan640.
#pragma once

#include <cstdint>

#include "core/gif_reader.h"

// Makes the writer ready from the complete colour table and image size,
// before the first pixel, which it draws at dot (0, 0).
void prepare_pixel_writer();

// Draws the next count pixels of the image, in stream order; the decoder
// hands them over some thousands at a time. When this returns, the board holds
// every pixel handed over that a writer storing straight into the planes
// would have stored by then.
void write_pixels(const std::uint8_t* values, int count);

// How many pixels the writer would be handed at a time, from before the first
// pixel on, given that the decoder hands over at most `most` (more than a
// string of the LZW table holds): whole rows, say, when its paths over whole
// rows should take every row. The decoder keeps to the figure when it lies
// above TABLE_SIZE (4096) and at most `most`, and hands over `most` otherwise.
int pixels_per_hand_over(int most);

// Whole rows of `row` pixels, as many as `most` pixels hold, or `most` when
// not one does: a row then never starts in one hand-over and ends in the
// next.
inline int whole_rows(int row, int most) { return row > 0 && row <= most ? most / row * row : most; }

// The form in which a colour table byte of the file is kept in ColorTable.
std::uint8_t stored_component(std::uint8_t file_byte);

// Ends the run through quit when the image is too big for this build.
void check_image_size(const ImageInfo& image);

// The largest picture this build shows whole, as ImageMagick writes a
// size: "320x240".
const char* largest_shown_picture();

// The width the writer counts its row in, from the image's width.
std::uint16_t drawing_width(std::uint16_t image_width);
