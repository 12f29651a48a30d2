// Decodes the LZW image data of current_file into pixel values, handed to the
// build's write_pixels in stream order, some thousands at a time.
#pragma once

void lzw_decode();
