// dorvangif: makes of a photo (or any picture ImageMagick reads) the GIF87a
// that dorvan640 or dorvan320 shows best: its first frame, upright,
// flattened on white and fitted within the screen, in at most 256 of the
// colours the board shows for that program (board_colours.h).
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
#include "tools/board_colours.h"

namespace {

using board_colours::Board;
using board_colours::Dither;
using board_colours::Picture;

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "dorvangif: %s\n", why.c_str());
  std::exit(1);
}

Picture pixels_of(MagickWand* wand) {
  Picture picture;
  picture.width = static_cast<int>(MagickGetImageWidth(wand));
  picture.height = static_cast<int>(MagickGetImageHeight(wand));
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  MagickExportImagePixels(wand, 0, 0, picture.width, picture.height, "RGB", CharPixel, picture.rgb.data());
  return picture;
}

struct Fitted {
  Picture picture;    // at the GIF's size
  Picture on_screen;  // at the size of the dots it covers
};

// The first frame of the file, upright, in sRGB, flattened on white and
// fitted within the screen keeping its aspect, never enlarged: w x h become
// round(w * s) x round(h * s), s = min(screen width / w, screen height / h),
// by Lanczos. The file is opened here, so that ImageMagick sees no name to
// read a format or a frame number into; it tells the format by the file's
// first bytes.
Fitted fitted_picture(const std::string& source, const Board& board) {
  std::FILE* file = std::fopen(source.c_str(), "rb");
  if (!file) give_up("cannot read " + source + ": " + std::strerror(errno));
  MagickWandGenesis();
  // Only the first frame is read (an animation's later ones may be broken
  // without harm to it).
  ImageInfo* info = AcquireImageInfo();
  info->file = file;
  info->scene = 0;
  info->number_scenes = 1;
  ExceptionInfo* exception = AcquireExceptionInfo();
  Image* image = ReadImage(info, exception);
  std::fclose(file);
  info->file = nullptr;
  DestroyImageInfo(info);
  if (!image) {
    const std::string reason = exception->reason ? exception->reason : "not a picture ImageMagick knows";
    give_up("cannot read " + source + " as a picture: " + reason);
  }
  DestroyExceptionInfo(exception);
  MagickWand* wand = NewMagickWandFromImage(image);
  DestroyImage(image);
  MagickResetImagePage(wand, "0x0+0+0");
  MagickAutoOrientImage(wand);
  MagickTransformImageColorspace(wand, sRGBColorspace);
  PixelWand* white = NewPixelWand();
  PixelSetColor(white, "white");
  MagickSetImageBackgroundColor(wand, white);
  DestroyPixelWand(white);
  MagickSetImageAlphaChannel(wand, RemoveAlphaChannel);
  const std::size_t original_width = MagickGetImageWidth(wand), original_height = MagickGetImageHeight(wand);
  std::size_t width = original_width, height = original_height;
  if (width > static_cast<std::size_t>(board.screen_width) || height > static_cast<std::size_t>(board.screen_height)) {
    const double scale = std::min(board.screen_width / static_cast<double>(width),
                                  board.screen_height / static_cast<double>(height));
    width = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(width) * scale)));
    height = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(height) * scale)));
  }
  const std::size_t side = static_cast<std::size_t>(board.dots_per_side);
  MagickWand* on_screen = CloneMagickWand(wand);
  if (width != original_width || height != original_height) MagickResizeImage(wand, width, height, LanczosFilter, 1.0);
  if (width * side != original_width || height * side != original_height)
    MagickResizeImage(on_screen, width * side, height * side, LanczosFilter, 1.0);
  Fitted fitted{pixels_of(wand), pixels_of(on_screen)};
  DestroyMagickWand(on_screen);
  DestroyMagickWand(wand);
  MagickWandTerminus();
  return fitted;
}

// The 256 colours libimagequant chooses for the picture pre-dithered
// against the board's values (board_colours::predithered).
std::vector<gif_writer::Rgb> quantised(const Picture& fitted, const Board& board) {
  std::vector<std::uint8_t> rgba = board_colours::predithered(fitted, board);
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, 256);
  liq_set_speed(attr, 1);  // its slowest and best: well under a second for a screenful
  liq_image* image = liq_image_create_rgba(attr, rgba.data(), fitted.width, fitted.height, 0);
  liq_result* result = nullptr;
  if (!image || liq_image_quantize(image, attr, &result) != LIQ_OK) give_up("libimagequant cannot quantise the picture");
  const liq_palette* palette = liq_get_palette(result);
  std::vector<gif_writer::Rgb> colours;
  for (unsigned i = 0; i < palette->count; ++i) colours.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
  liq_result_destroy(result);
  liq_image_destroy(image);
  liq_attr_destroy(attr);
  return colours;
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
  const Board board = board_colours::board_for(std::stoi(words[0]));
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

  // Said before the work; O_EXCL below is what keeps an existing file.
  if (access(target.c_str(), F_OK) == 0) give_up("cannot make " + target + ": " + std::strerror(EEXIST));
  const Fitted fitted = fitted_picture(source, board);
  const board_colours::Converted converted = board_colours::convert(fitted.picture, fitted.on_screen, board, dither, quantised(fitted.picture, board));
  std::vector<gif_writer::Rgb> table = converted.palette;
  // GIF's table holds a power of two entries, at least two; the spare ones
  // repeat the first, so that every entry is one of the board's values.
  std::size_t table_size = 2;
  while (table_size < table.size()) table_size *= 2;
  table.resize(table_size, table.front());
  const std::vector<std::uint8_t> bytes =
      gif_writer::make_gif(static_cast<std::uint16_t>(fitted.picture.width),
                           static_cast<std::uint16_t>(fitted.picture.height), converted.indices, table);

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
