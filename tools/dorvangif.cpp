// dorvangif: makes of a photo (or any picture ImageMagick reads) the GIF87a
// that dorvan640 or dorvan320 shows best: its first frame flattened on
// white, fitted within the screen, 256 colours chosen among those the board
// shows for that program and the picture dithered against exactly those.
//
// What the screen shows of a palette entry's component byte c:
//   dorvan640: level c >> 5, shown as round(level * 255 / 7);
//   dorvan320: the 2x2 block of dots at levels q = c / 36 and q + 1, raised
//     in k of the four dots (k thresholds 7, 14, 21, 28 that c % 36 passes):
//     the eye sees the mean, block level q + k / 4, 29 of them (quarters
//     0..28).
// Each entry is written as the byte in the middle of its level's range.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <libimagequant.h>
#include <wand/MagickWand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/short_name.h"
#include "gif87a/gif_writer.h"

namespace {

constexpr int PALETTE_SIZE = 256;
constexpr int LEVELS = 8;
constexpr int QUARTERS = 29;  // block levels of dorvan320: 0, 1/4, ... 7
constexpr int LEVEL_STEP_320 = 36;
constexpr int ORDERED_SIZE = 8;
// Bayer's 8x8 threshold matrix: entry + 0.5, over 64, is the dot's threshold.
constexpr int BAYER[ORDERED_SIZE][ORDERED_SIZE] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

enum class Dither { diffusion, ordered, none };

struct Board {
  int screen_width, screen_height;
  // Per component: the intensity the eye sees of each shown value, and the
  // byte written for it.
  std::vector<float> shown;
  std::vector<std::uint8_t> byte;
};

float level_intensity(int level) { return static_cast<float>(std::lround(level * 255.0 / 7)); }

Board board_of(int program) {
  Board board;
  if (program == 640) {
    board.screen_width = 640;
    board.screen_height = 480;
    for (int level = 0; level < LEVELS; ++level) {
      board.shown.push_back(level_intensity(level));
      board.byte.push_back(static_cast<std::uint8_t>(level_intensity(level)));
    }
    return board;
  }
  board.screen_width = 320;
  board.screen_height = 240;
  // The middle of each quarter's range of c % 36 (0-7, 8-14, 15-21, 22-28),
  // rounded down; level 7 alone is 252-255.
  constexpr int MIDDLES[4] = {3, 11, 18, 25};
  for (int quarter = 0; quarter < QUARTERS; ++quarter) {
    const int q = quarter / 4;
    const int k = quarter % 4;
    const float upper = q + 1 < LEVELS ? level_intensity(q + 1) : 0;
    board.shown.push_back((static_cast<float>(4 - k) * level_intensity(q) + static_cast<float>(k) * upper) / 4);
    board.byte.push_back(static_cast<std::uint8_t>(q == LEVELS - 1 ? 253 : LEVEL_STEP_320 * q + MIDDLES[k]));
  }
  return board;
}

// The index of the shown value nearest to v.
int nearest_value(const Board& board, float v) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(board.shown.size()); ++i)
    if (std::fabs(board.shown[i] - v) < std::fabs(board.shown[best] - v)) best = i;
  return best;
}

using Colour = std::array<float, 3>;
// A colour of the palette: each component an index into the board's values.
using Entry = std::array<int, 3>;

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows in order
};

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "dorvangif: %s\n", why.c_str());
  std::exit(1);
}

// The first frame of the file, upright, in sRGB, flattened on white and
// fitted within the screen keeping its aspect, never enlarged. The file is
// opened here, so that ImageMagick sees no name to read a format or a frame
// number into; it tells the format by the file's first bytes.
Picture fitted_picture(const std::string& source, const Board& board) {
  std::FILE* file = std::fopen(source.c_str(), "rb");
  if (!file) give_up("cannot read " + source + ": " + std::strerror(errno));
  MagickWandGenesis();
  MagickWand* all = NewMagickWand();
  const MagickBooleanType read = MagickReadImageFile(all, file);
  std::fclose(file);
  if (read == MagickFalse || MagickGetNumberImages(all) == 0) {
    ExceptionType severity;
    char* text = MagickGetException(all, &severity);
    give_up("cannot read " + source + " as a picture: " + (text ? text : "unknown format"));
  }
  MagickSetIteratorIndex(all, 0);
  MagickWand* wand = MagickGetImage(all);
  DestroyMagickWand(all);
  MagickResetImagePage(wand, "0x0+0+0");
  MagickAutoOrientImage(wand);
  MagickTransformImageColorspace(wand, sRGBColorspace);
  PixelWand* white = NewPixelWand();
  PixelSetColor(white, "white");
  MagickSetImageBackgroundColor(wand, white);
  DestroyPixelWand(white);
  MagickSetImageAlphaChannel(wand, RemoveAlphaChannel);
  std::size_t width = MagickGetImageWidth(wand);
  std::size_t height = MagickGetImageHeight(wand);
  if (width > static_cast<std::size_t>(board.screen_width) || height > static_cast<std::size_t>(board.screen_height)) {
    const double scale = std::min(board.screen_width / static_cast<double>(width),
                                  board.screen_height / static_cast<double>(height));
    width = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(width) * scale)));
    height = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(height) * scale)));
    MagickResizeImage(wand, width, height, LanczosFilter, 1.0);
  }
  Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgb.resize(width * height * 3);
  MagickExportImagePixels(wand, 0, 0, width, height, "RGB", CharPixel, picture.rgb.data());
  DestroyMagickWand(wand);
  MagickWandTerminus();
  return picture;
}

// Floyd-Steinberg over serpentine rows in sRGB, each component on its own
// against all the board's values: the picture as the board could show it
// with no limit on colours. Returns each pixel's value indices.
std::vector<Entry> dither_against_all_values(const Picture& picture, const Board& board) {
  const int width = picture.width;
  std::vector<Entry> out(picture.rgb.size() / 3);
  std::vector<Colour> error_row(width + 2), next_row(width + 2);
  for (int y = 0; y < picture.height; ++y) {
    std::fill(next_row.begin(), next_row.end(), Colour{});
    const bool reverse = y % 2 == 1;
    for (int step = 0; step < width; ++step) {
      const int x = reverse ? width - 1 - step : step;
      const int direction = reverse ? -1 : 1;
      const std::size_t pixel = static_cast<std::size_t>(y) * width + x;
      for (int c = 0; c < 3; ++c) {
        const float wanted = picture.rgb[pixel * 3 + c] + error_row[x + 1][c];
        const int value = nearest_value(board, wanted);
        out[pixel][c] = value;
        const float error = wanted - board.shown[value];
        error_row[x + 1 + direction][c] += error * 7 / 16;
        next_row[x + 1 - direction][c] += error * 3 / 16;
        next_row[x + 1][c] += error * 5 / 16;
        next_row[x + 1 + direction][c] += error * 1 / 16;
      }
    }
    std::swap(error_row, next_row);
  }
  return out;
}

Colour shown_colour(const Board& board, const Entry& entry) {
  return {board.shown[entry[0]], board.shown[entry[1]], board.shown[entry[2]]};
}

std::vector<std::uint8_t> rgba_of(const std::vector<Colour>& pixels) {
  std::vector<std::uint8_t> rgba(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(pixels[i][c], 0.0f, 255.0f)));
    rgba[i * 4 + 3] = 255;
  }
  return rgba;
}

// At most 256 of the board's colours for the picture: the picture dithered
// against every colour the board shows, quantised by libimagequant to 256
// (a picture of at most 256 colours keeps exactly those), each colour
// snapped to the nearest the board shows, duplicates dropped.
std::vector<Entry> chosen_palette(const Picture& picture, const Board& board) {
  const std::vector<Entry> predithered = dither_against_all_values(picture, board);
  std::vector<Colour> shown(predithered.size());
  for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = shown_colour(board, predithered[i]);
  std::vector<std::uint8_t> rgba = rgba_of(shown);
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, PALETTE_SIZE);
  liq_set_speed(attr, 1);  // its slowest and best: a photo takes well under a second
  liq_image* image = liq_image_create_rgba(attr, rgba.data(), picture.width, picture.height, 0);
  liq_result* result = nullptr;
  if (!image || liq_image_quantize(image, attr, &result) != LIQ_OK) give_up("libimagequant cannot quantise the picture");
  const liq_palette* palette = liq_get_palette(result);
  std::vector<Entry> entries;
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& colour = palette->entries[i];
    const Entry entry = {nearest_value(board, colour.r), nearest_value(board, colour.g), nearest_value(board, colour.b)};
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  }
  liq_result_destroy(result);
  liq_image_destroy(image);
  liq_attr_destroy(attr);
  return entries;
}

int nearest_entry(const std::vector<Colour>& colours, const Colour& wanted) {
  int best = 0;
  float best_distance = INFINITY;
  for (int i = 0; i < static_cast<int>(colours.size()); ++i) {
    float distance = 0;
    for (int c = 0; c < 3; ++c) distance += (colours[i][c] - wanted[c]) * (colours[i][c] - wanted[c]);
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

// Floyd-Steinberg over serpentine rows in sRGB against exactly the
// palette's shown colours. (libimagequant's own remap, with the palette as
// its fixed colours, bounds the error it carries and gave dorvan640 some
// 5 dB less; diffusing in linear light gave less too.)
std::vector<std::uint8_t> diffused(const Picture& picture, const std::vector<Colour>& colours) {
  const int width = picture.width;
  std::vector<std::uint8_t> out(picture.rgb.size() / 3);
  std::vector<Colour> error_row(width + 2), next_row(width + 2);
  for (int y = 0; y < picture.height; ++y) {
    std::fill(next_row.begin(), next_row.end(), Colour{});
    const bool reverse = y % 2 == 1;
    const int direction = reverse ? -1 : 1;
    for (int step = 0; step < width; ++step) {
      const int x = reverse ? width - 1 - step : step;
      const std::size_t pixel = static_cast<std::size_t>(y) * width + x;
      Colour wanted;
      for (int c = 0; c < 3; ++c) wanted[c] = picture.rgb[pixel * 3 + c] + error_row[x + 1][c];
      const int index = nearest_entry(colours, wanted);
      out[pixel] = static_cast<std::uint8_t>(index);
      for (int c = 0; c < 3; ++c) {
        const float error = wanted[c] - colours[index][c];
        error_row[x + 1 + direction][c] += error * 7 / 16;
        next_row[x + 1 - direction][c] += error * 3 / 16;
        next_row[x + 1][c] += error * 5 / 16;
        next_row[x + 1 + direction][c] += error * 1 / 16;
      }
    }
    std::swap(error_row, next_row);
  }
  return out;
}

// Bayer's ordered dither: each pixel moved by its threshold, up to half a
// step of the board's values either way, then the nearest colour.
std::vector<std::uint8_t> ordered(const Picture& picture, const std::vector<Colour>& colours, float step) {
  std::vector<std::uint8_t> indices(picture.rgb.size() / 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t pixel = static_cast<std::size_t>(y) * picture.width + x;
      const float offset = ((static_cast<float>(BAYER[y % ORDERED_SIZE][x % ORDERED_SIZE]) + 0.5f) / 64 - 0.5f) * step;
      const Colour wanted = {picture.rgb[pixel * 3] + offset, picture.rgb[pixel * 3 + 1] + offset,
                             picture.rgb[pixel * 3 + 2] + offset};
      indices[pixel] = static_cast<std::uint8_t>(nearest_entry(colours, wanted));
    }
  }
  return indices;
}

std::vector<std::uint8_t> nearest(const Picture& picture, const std::vector<Colour>& colours) {
  return ordered(picture, colours, 0);
}

bool same_name_blind(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

// Whether the folder holds an entry of that name in any case, as MS-DOS
// would find it.
bool taken_in(const std::string& folder, const std::string& name) {
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (!directory) return false;
  bool taken = false;
  while (const dirent* entry = readdir(directory))
    if (same_name_blind(entry->d_name, name)) taken = true;
  closedir(directory);
  return taken;
}

void usage() {
  std::fprintf(stderr,
               "usage: dorvangif [-d diffusion|ordered|none] 640|320 PICTURE [NAME.GIF]\n"
               "  makes of PICTURE's first frame a GIF87a for dorvan640 or dorvan320, named NAME.GIF or,\n"
               "  without it, an MS-DOS name of PICTURE's beside it; never over an existing file. Prints the\n"
               "  name made. -d: error diffusion (the default), ordered dither, or none (nearest colour).\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Dither dither = Dither::diffusion;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-d" && i + 1 < argc) {
      const std::string choice = argv[++i];
      if (choice == "diffusion") dither = Dither::diffusion;
      else if (choice == "ordered") dither = Dither::ordered;
      else if (choice == "none") dither = Dither::none;
      else usage();
    } else if (word == "--") {
      for (++i; i < argc; ++i) words.push_back(argv[i]);
    } else if (word.size() > 1 && word[0] == '-') {
      usage();
    } else {
      words.push_back(word);
    }
  }
  if (words.size() < 2 || words.size() > 3 || (words[0] != "640" && words[0] != "320")) usage();
  const Board board = board_of(std::stoi(words[0]));
  const std::string& source = words[1];

  // The name: given, or made of the picture's own beside it.
  std::string target;
  std::string folder;
  if (words.size() == 3) {
    target = words[2];
  } else {
    const std::size_t slash = source.rfind('/');
    folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
    const std::string name = short_picture_name(source.substr(folder.size()),
                                                [&](const std::string& candidate) { return taken_in(folder, candidate); });
    if (name.empty()) give_up("every name made of " + source + " is taken");
    target = folder + name;
  }

  const Picture picture = fitted_picture(source, board);
  const std::vector<Entry> palette = chosen_palette(picture, board);
  std::vector<Colour> colours;
  for (const Entry& entry : palette) colours.push_back(shown_colour(board, entry));
  std::vector<std::uint8_t> indices;
  const float step = 255.0f / static_cast<float>(board.shown.size() - 1);
  switch (dither) {
    case Dither::diffusion: indices = diffused(picture, colours); break;
    case Dither::ordered: indices = ordered(picture, colours, step); break;
    case Dither::none: indices = nearest(picture, colours); break;
  }
  std::vector<gif_writer::Rgb> table;
  for (const Entry& entry : palette) table.push_back({board.byte[entry[0]], board.byte[entry[1]], board.byte[entry[2]]});
  // GIF's table holds at least two entries.
  while (table.size() < 2) table.push_back(table.front());
  const std::vector<std::uint8_t> bytes = gif_writer::make_gif(static_cast<std::uint16_t>(picture.width),
                                                               static_cast<std::uint16_t>(picture.height), indices, table);

  // Never over an existing file: O_EXCL makes the name or fails.
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0) give_up("cannot make " + target + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(out, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      const int error = errno;
      close(out);
      unlink(target.c_str());
      give_up("cannot write " + target + ": " + std::strerror(error));
    }
    written += static_cast<std::size_t>(count);
  }
  if (close(out) != 0) {
    const int error = errno;
    unlink(target.c_str());
    give_up("cannot write " + target + ": " + std::strerror(error));
  }
  std::printf("%s\n", target.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
