// build/fidelity_bench: how close the screen comes to the photo, for the
// GIF87a of today's generic recipe (ImageMagick's -colors 256) and of
// dorvangif with each of its dithers, on both DORVAN programs.
//
// Fidelity is the PSNR (8-bit RGB, all three channels) of the screen the
// program shows (Z100_SCREEN, cropped to the area the picture covers: the
// GIF's size on dorvan640, twice it on dorvan320) against the photo fitted
// to that same area (Lanczos), both blurred by a Gaussian of one dot, the
// way the eye mixes a dither.
//
// Usage: fidelity_bench [--pictures FOLDER] [PHOTO...]
// Without photos it takes the colour photographs of scikit-image's data
// (Debian's python3-skimage). With --pictures it writes into FOLDER, for
// each program, a side-by-side crop of the first photo: the photo, the
// generic recipe's screen, dorvangif's.
#include <sys/stat.h>
#include <unistd.h>

#include <wand/MagickWand.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char PHOTO_FOLDER[] = "/usr/lib/python3/dist-packages/skimage/data";
// An animal, a face, a still life, a sky.
constexpr const char* PHOTOS[] = {"chelsea.png", "astronaut.png", "coffee.png", "rocket.jpg"};
constexpr const char* DITHERS[] = {"diffusion", "ordered", "none"};
constexpr int DITHER_COUNT = 3;
constexpr double BLUR_SIGMA = 1.0;
// The side-by-side crops: this many dots of each screen, from the middle.
constexpr int CROP_WIDTH = 200;
constexpr int CROP_HEIGHT = 150;

struct Program {
  const char* name;
  const char* path;
  const char* size;  // the screen, for dorvangif and the generic recipe
  int scale;         // dots a pixel of the GIF
};

const Program PROGRAMS[] = {{"dorvan640", DORVAN640_PATH, "640", 1}, {"dorvan320", DORVAN320_PATH, "320", 2}};

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "fidelity_bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

MagickWand* read_picture(const std::string& path) {
  MagickWand* wand = NewMagickWand();
  if (MagickReadImage(wand, path.c_str()) == MagickFalse) {
    std::fprintf(stderr, "fidelity_bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  MagickSetIteratorIndex(wand, 0);
  MagickWand* first = MagickGetImage(wand);
  DestroyMagickWand(wand);
  MagickResetImagePage(first, "0x0+0+0");
  MagickTransformImageColorspace(first, sRGBColorspace);
  PixelWand* white = NewPixelWand();
  PixelSetColor(white, "white");
  MagickSetImageBackgroundColor(first, white);
  DestroyPixelWand(white);
  MagickSetImageAlphaChannel(first, RemoveAlphaChannel);
  return first;
}

std::vector<double> blurred_pixels(MagickWand* wand) {
  MagickWand* copy = CloneMagickWand(wand);
  MagickGaussianBlurImage(copy, 0, BLUR_SIGMA);
  const std::size_t width = MagickGetImageWidth(copy), height = MagickGetImageHeight(copy);
  std::vector<double> pixels(width * height * 3);
  MagickExportImagePixels(copy, 0, 0, width, height, "RGB", DoublePixel, pixels.data());
  DestroyMagickWand(copy);
  for (double& value : pixels) value *= 255;
  return pixels;
}

double psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

struct Shown {
  double fidelity;
  MagickWand* screen;  // cropped to the picture's area
};

// Shows the GIF with the program and measures its screen against the photo.
Shown measure(const Program& program, const std::string& gif, const std::string& photo, const std::string& scratch) {
  MagickWand* gif_wand = NewMagickWand();
  MagickReadImage(gif_wand, gif.c_str());
  const std::size_t width = MagickGetImageWidth(gif_wand) * program.scale;
  const std::size_t height = MagickGetImageHeight(gif_wand) * program.scale;
  DestroyMagickWand(gif_wand);
  const std::string screen_path = scratch + "/screen.png";
  fs::remove(screen_path);
  const fs::path base = fs::path(gif).replace_extension();
  run("cd " + quoted(scratch) + " && Z100_SCREEN=screen.png Z100_WINDOW=0 " + quoted(program.path) + " " +
      quoted(base.filename().string()) + " </dev/null >/dev/null");
  MagickWand* screen = NewMagickWand();
  MagickReadImage(screen, screen_path.c_str());
  MagickCropImage(screen, width, height, 0, 0);
  MagickResetImagePage(screen, "0x0+0+0");
  MagickWand* reference = read_picture(photo);
  MagickResizeImage(reference, width, height, LanczosFilter, 1.0);
  const double fidelity = psnr(blurred_pixels(screen), blurred_pixels(reference));
  DestroyMagickWand(reference);
  return {fidelity, screen};
}

std::string generic_recipe(const std::string& photo, const Program& program, const std::string& gif) {
  return std::string("convert ") + quoted(photo + "[0]") +
         " +repage -background white -alpha remove -alpha off -resize " + quoted(std::string(program.size) == "640" ? "640x480>" : "320x240>") +
         " -colors 256 -interlace none -strip " + quoted("GIF87:" + gif);
}

MagickWand* middle_crop(MagickWand* wand) {
  MagickWand* crop = CloneMagickWand(wand);
  const std::size_t width = MagickGetImageWidth(crop), height = MagickGetImageHeight(crop);
  MagickCropImage(crop, CROP_WIDTH, CROP_HEIGHT, static_cast<ssize_t>(width - CROP_WIDTH) / 2,
                  static_cast<ssize_t>(height - CROP_HEIGHT) / 2);
  MagickResetImagePage(crop, "0x0+0+0");
  return crop;
}

void write_side_by_side(const std::string& path, MagickWand* photo, MagickWand* generic, MagickWand* ours) {
  MagickWand* row = NewMagickWand();
  for (MagickWand* panel : {photo, generic, ours}) {
    MagickWand* crop = middle_crop(panel);
    MagickAddImage(row, crop);
    DestroyMagickWand(crop);
  }
  MagickResetIterator(row);
  MagickWand* joined = MagickAppendImages(row, MagickFalse);
  MagickStripImage(joined);
  MagickSetImageFormat(joined, "PNG");
  MagickSetImageDepth(joined, 8);
  MagickWriteImage(joined, path.c_str());
  DestroyMagickWand(joined);
  DestroyMagickWand(row);
}

}  // namespace

int main(int argc, char** argv) {
  std::string pictures_folder;
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--pictures" && i + 1 < argc) pictures_folder = argv[++i];
    else photos.push_back(word);
  }
  if (photos.empty()) {
    for (const char* photo : PHOTOS) photos.push_back(std::string(PHOTO_FOLDER) + "/" + photo);
    if (!fs::exists(photos.front())) {
      std::fprintf(stderr, "fidelity_bench: no photos at %s: install python3-skimage (scripts/setup.sh --tests does)\n",
                   PHOTO_FOLDER);
      return 1;
    }
  }
  MagickWandGenesis();
  char scratch_template[] = "/tmp/fidelity_bench.XXXXXX";
  const char* made = mkdtemp(scratch_template);
  if (!made) return 1;
  const std::string scratch = made;

  std::printf("| photo | program | generic `-colors 256` | diffusion | ordered | none |\n|---|---|---|---|---|---|\n");
  for (const Program& program : PROGRAMS) {
    double sums[DITHER_COUNT + 1] = {};
    double lowest[DITHER_COUNT + 1];
    for (double& low : lowest) low = INFINITY;
    for (std::size_t p = 0; p < photos.size(); ++p) {
      const std::string& photo = photos[p];
      double figures[DITHER_COUNT + 1];
      run(generic_recipe(photo, program, scratch + "/generic.gif"));
      const Shown generic = measure(program, scratch + "/generic.gif", photo, scratch);
      figures[0] = generic.fidelity;
      MagickWand* first_screen = nullptr;
      for (int d = 0; d < DITHER_COUNT; ++d) {
        const std::string gif = scratch + "/NEW.GIF";
        fs::remove(gif);
        run(quoted(DORVANGIF_PATH) + " -d " + DITHERS[d] + " " + program.size + " " + quoted(photo) + " " +
            quoted(gif) + " >/dev/null");
        const Shown ours = measure(program, gif, photo, scratch);
        figures[d + 1] = ours.fidelity;
        if (d == 0) first_screen = ours.screen;
        else DestroyMagickWand(ours.screen);
      }
      if (p == 0 && !pictures_folder.empty()) {
        MagickWand* reference = read_picture(photo);
        MagickResizeImage(reference, MagickGetImageWidth(generic.screen), MagickGetImageHeight(generic.screen),
                          LanczosFilter, 1.0);
        write_side_by_side(pictures_folder + "/" + program.name + "-side-by-side.png", reference, generic.screen,
                           first_screen);
        DestroyMagickWand(reference);
      }
      DestroyMagickWand(generic.screen);
      DestroyMagickWand(first_screen);
      std::printf("| %s | %s |", fs::path(photo).stem().c_str(), program.name);
      for (int f = 0; f <= DITHER_COUNT; ++f) {
        std::printf(" %.2f dB |", figures[f]);
        sums[f] += figures[f];
        lowest[f] = std::fmin(lowest[f], figures[f]);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    std::printf("| mean (lowest) | %s |", program.name);
    for (int f = 0; f <= DITHER_COUNT; ++f) std::printf(" %.2f (%.2f) dB |", sums[f] / static_cast<double>(photos.size()), lowest[f]);
    std::printf("\n");
  }
  fs::remove_all(scratch);
  MagickWandTerminus();
  return 0;
}
