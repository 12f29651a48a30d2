/*
 * Computes what a GIF decode should yield, with giflib as the reference, and what screen each of
 * two builds should show for it. Bytes go through an in-memory reader into giflib, which gives
 * pixel indices and color maps; the maps become one table per build, and pixels, width and table
 * are then turned into a Screen of levels 0 to 7 per component. A failed decode is reported as
 * text in the result, next to the pixels delivered before the failure.
 */
#include "tests/support/giflib_oracle.h"

#include <gif_lib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

// Does not own the bytes: the vector must outlive the giflib handle that reads through it.
struct MemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position = 0;
};

int read_memory(GifFileType* gif, GifByteType* into, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  std::size_t left = reader->bytes->size() - reader->position;
  // Near the end this hands over fewer bytes than asked, which giflib takes as a read failure.
  // Since taken never exceeds left, position stays within the vector and the subtraction above
  // cannot wrap.
  std::size_t taken = count < 0 ? 0 : std::min<std::size_t>(left, static_cast<std::size_t>(count));
  std::memcpy(into, reader->bytes->data() + reader->position, taken);
  reader->position += taken;
  return static_cast<int>(taken);
}

// Offset of the first image descriptor's ',' in a GIF file, or 0 when the
// block structure before it cannot be followed.
std::size_t first_image_offset(const std::vector<std::uint8_t>& file) {
  // Signature and screen descriptor take 13 bytes, so 0 can never be a real image offset and is
  // free to mean failure.
  if (file.size() < 13) return 0;
  std::size_t at = 13;
  // A size field of 7 means 2 << 7 = 256 entries, so 768 bytes are skipped and the scan starts at
  // 781.
  if (file[10] & 0x80) at += 3u * (2u << (file[10] & 7));
  while (at < file.size()) {
    std::uint8_t byte = file[at];
    if (byte == 0x2C) return at;
    if (byte == 0x21) {
      // Skips the introducer and label, then hops over sub-blocks by their length byte. A 0x2C
      // inside extension data is therefore not mistaken for the image.
      at += 2;
      while (at < file.size() && file[at] != 0) at += file[at] + 1u;
      at += 1;
    } else {
      at += 1;
    }
  }
  return 0;
}

std::vector<Rgb> entries_of(const ColorMapObject* map) {
  std::vector<Rgb> entries;
  if (map == nullptr) return entries;
  for (int i = 0; i < map->ColorCount; ++i)
    entries.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  return entries;
}

}  // namespace

// Later writes win: first the default ramp i / 32, then the global table, then the local one. A
// local table of 4 colors thus replaces entries 0 to 3 and leaves the global colors above them.
// The dorvan320 table keeps 8-bit components, while dorvan640 keeps the top three bits, so 255
// becomes 7.
ColorTables color_tables(int global_size_field, const std::vector<Rgb>& global_table,
                         const std::vector<Rgb>& local_table) {
  ColorTables tables;
  int global_count = 2 << (global_size_field & 7);
  for (int i = 0; i < global_count; ++i)
    for (int c = 0; c < 3; ++c) {
      tables.dorvan320[i][c] = static_cast<std::uint8_t>(i / 32);
      tables.dorvan640[i][c] = static_cast<std::uint8_t>(i / 32);
    }
  for (const auto* table : {&global_table, &local_table})
    for (std::size_t i = 0; i < table->size() && i < 256; ++i)
      for (int c = 0; c < 3; ++c) {
        tables.dorvan320[i][c] = (*table)[i][c];
        tables.dorvan640[i][c] = static_cast<std::uint8_t>((*table)[i][c] >> 5);
      }
  return tables;
}

Decoded decode_with_giflib(const std::vector<std::uint8_t>& original, bool whole_stream) {
  Decoded decoded;
  std::size_t image_at = first_image_offset(original);
  // The descriptor is 10 bytes long; this check keeps the size reads below, and the overwrite of
  // the copy, in bounds.
  if (image_at == 0 || image_at + 10 > original.size()) {
    decoded.stop = "no image descriptor";
    return decoded;
  }
  decoded.width = original[image_at + 5] | original[image_at + 6] << 8;
  decoded.height = original[image_at + 7] | original[image_at + 8] << 8;

  // giflib stops at width x height pixels, and on the last of them it goes on
  // to read the rest of the data, failing the call when that is cut short. So
  // it is always given the largest size and the count is applied here.
  std::vector<std::uint8_t> file = original;
  for (int i = 5; i <= 8; ++i) file[image_at + i] = 0xFF;

  MemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read_memory, &error);
  if (gif == nullptr) {
    decoded.stop = GifErrorString(error) ? GifErrorString(error) : "DGifOpen failed";
    return decoded;
  }
  std::vector<Rgb> global = entries_of(gif->SColorMap);
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      // The break leaves only this inner loop. A normal end has block null, so a block still set
      // afterwards means the read failed and the outer loop must stop too.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) break;
      if (block != nullptr) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) break;
    if (DGifGetImageDesc(gif) == GIF_ERROR) break;
    decoded.opened = true;
    decoded.interlaced = gif->Image.Interlace;
    decoded.tables = color_tables(original[10] & 7, global, entries_of(gif->Image.ColorMap));
    std::size_t wanted = static_cast<std::size_t>(decoded.width) * decoded.height;
    // One pixel a call, so that a failing call has delivered exactly the
    // pixels before it.
    GifPixelType pixel = 0;
    // With whole_stream the size is ignored and reading goes on until giflib reports an error, so
    // stop then carries a text even for a sound file.
    while (whole_stream || decoded.pixels.size() < wanted) {
      if (DGifGetLine(gif, &pixel, 1) == GIF_ERROR) break;
      decoded.pixels.push_back(pixel);
    }
    // Only the first image is decoded.
    break;
  }
  if (!whole_stream && decoded.opened &&
      decoded.pixels.size() >= static_cast<std::size_t>(decoded.width) * decoded.height) {
    decoded.stop.clear();
  } else {
    const char* text = GifErrorString(gif->Error);
    decoded.stop = text ? text : "stopped";
  }
  DGifCloseFile(gif, &error);
  return decoded;
}

// A file that cannot be opened reads as empty and comes back with stop set to "no image
// descriptor".
Decoded decode_file_with_giflib(const std::string& path, bool whole_stream) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decode_with_giflib(bytes, whole_stream);
}

std::vector<std::uint8_t> slurp_with_giflib(const std::vector<std::uint8_t>& file) {
  MemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read_memory, &error);
  if (gif == nullptr) return {};
  std::vector<std::uint8_t> pixels;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    const std::size_t count = static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
    // Copied before the close below, which frees the raster.
    pixels.assign(image.RasterBits, image.RasterBits + count);
  }
  DGifCloseFile(gif, &error);
  return pixels;
}

// Gives every index its own color: the low three bits set red, the next three green, the top two
// blue. Index 77 becomes 180, 36, 72. As multiples of 36, the components leave no remainder to
// dither, and dithered_block and a shift by 5 agree on the level.
std::vector<Rgb> telling_palette() {
  std::vector<Rgb> palette;
  for (int i = 0; i < 256; ++i)
    palette.push_back({static_cast<std::uint8_t>((i & 7) * 36), static_cast<std::uint8_t>((i >> 3 & 7) * 36),
                       static_cast<std::uint8_t>((i >> 6) * 36 + 36)});
  return palette;
}

const char* program_path(Build build) {
  return build == Build::dorvan320 ? DORVAN320_PATH : DORVAN640_PATH;
}

const char* name_of(Build build) { return build == Build::dorvan320 ? "dorvan320" : "dorvan640"; }

// The quotient by 36 is the base level, and the remainder decides how many of the four dots go one
// higher. 100 is 2 remainder 28, giving 3, 3, 3, 2. 255 is 7 remainder 3, so no dot exceeds 7.
std::array<int, 4> dithered_block(int component) {
  static constexpr int THRESHOLDS[4] = {7, 14, 21, 28};
  std::array<int, 4> levels{};
  for (int dot = 0; dot < 4; ++dot)
    levels[dot] = component / 36 + (component % 36 > THRESHOLDS[dot] ? 1 : 0);
  return levels;
}

Screen expected_screen(Build build, const std::vector<std::uint8_t>& pixels, int width,
                       const ColorEntries& table) {
  Screen screen;
  const std::size_t count = pixels.size();
  if (build == Build::dorvan640) {
    if (width <= 0) return screen;
    const std::size_t full_rows = count / width;
    // Of the row that the data leaves unfinished only whole groups of 16
    // dots have been stored.
    const std::size_t shown_of_last = (count % width) / 16 * 16;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t row = k / width, column = k % width;
      if (row >= Screen::HEIGHT || column >= Screen::WIDTH) continue;
      if (row == full_rows && column >= shown_of_last) continue;
      for (int c = 0; c < 3; ++c) screen.at(static_cast<int>(column), static_cast<int>(row))[c] = table[pixels[k]][c] & 7;
    }
    return screen;
  }
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t x = width > 0 ? 2 * (k % width) : 0;
    // Each pixel covers 2 x 2 dots. At width 0 there are no rows to divide by, so the blocks run
    // down the left edge.
    std::size_t y = width > 0 ? 2 * (k / width) : 2 * k;
    // y never falls as k grows, so nothing later can be visible; a column past the right edge only
    // skips its dot.
    if (y >= Screen::HEIGHT) break;
    std::array<std::array<int, 4>, 3> blocks;
    for (int c = 0; c < 3; ++c) blocks[c] = dithered_block(table[pixels[k]][c]);
    static constexpr int DX[4] = {0, 1, 0, 1}, DY[4] = {0, 0, 1, 1};
    for (int dot = 0; dot < 4; ++dot) {
      std::size_t dot_x = x + DX[dot], dot_y = y + DY[dot];
      if (dot_x >= Screen::WIDTH || dot_y >= Screen::HEIGHT) continue;
      for (int c = 0; c < 3; ++c)
        screen.at(static_cast<int>(dot_x), static_cast<int>(dot_y))[c] = static_cast<std::uint8_t>(blocks[c][dot]);
    }
  }
  return screen;
}

Screen expected_screen(Build build, const Decoded& decoded) {
  return expected_screen(build, decoded.pixels, decoded.width,
                         build == Build::dorvan320 ? decoded.tables.dorvan320 : decoded.tables.dorvan640);
}

}  // namespace testing_support
