/*
 * Builds the benchmark's pictures from a table of recipes. A recipe holds either ImageMagick
 * arguments, composed by the drawing and plasma helpers, or the name of a corpus file.
 * make_pictures walks the table in order, gets the GIF bytes by whichever way the recipe calls
 * for, and stores them with its name and role. Corpus recipes are passed over when the folder is
 * absent, so the length of the list depends on the machine.
 */
#include "bench/pictures.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "test_pictures/imagemagick.h"

namespace bench {
namespace {

// Drawn pictures: large flat areas in a few colours, no dithering and no
// smoothed edges, as logos, cartoons and charts are. Drawn at 640x480 and
// scaled to the size asked pixel by pixel.
std::vector<std::string> drawing(int width, int height, const char* background,
                                 const std::vector<std::pair<const char*, std::string>>& shapes, int colours) {
  // ImageMagick applies a setting to the operations after it, so +antialias has to come before the
  // first -draw.
  std::vector<std::string> arguments{"-size", "640x480", std::string("xc:") + background, "+antialias"};
  // Shapes are painted in list order, later ones over earlier ones: the cartoon's windows and door
  // must follow its wall.
  for (const auto& [fill, shape] : shapes) arguments.insert(arguments.end(), {"-fill", fill, "-draw", shape});
  // The "!" makes ImageMagick take exactly this size, whatever the aspect ratio.
  const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
  // The point filter copies pixels without blending, so scaling adds no new colours, and +dither
  // ahead of -colors keeps flat areas flat.
  arguments.insert(arguments.end(), {"-filter", "point", "-resize", size, "+dither", "-colors", std::to_string(colours)});
  return arguments;
}

// A house under a sun and clouds, a tree beside it.
std::vector<std::string> cartoon(int width, int height) {
  // Coordinates are those of the 640x480 canvas at every output size. The sun has its centre at
  // 520,90 and an edge point at 570,90, so a radius of 50, which becomes 25 at 320x240. The nine
  // colours used fit within the limit of 16.
  return drawing(width, height, "#66aacc",
                 {{"#33aa33", "rectangle 0,330 640,480"},
                  {"#ffdd00", "circle 520,90 570,90"},
                  {"white", "ellipse 150,100 80,35 0,360"},
                  {"white", "ellipse 220,120 70,30 0,360"},
                  {"#aa5522", "rectangle 250,230 420,360"},
                  {"#cc2222", "polygon 230,230 335,150 440,230"},
                  {"white", "rectangle 280,260 320,300"},
                  {"#553311", "rectangle 350,290 390,360"},
                  {"#225522", "circle 100,320 100,250"},
                  {"#774411", "rectangle 92,320 108,400"}},
                 16);
}

// Five bars over two axes on white.
std::vector<std::string> chart(int width, int height) {
  // The bars end at row 437, just above the axis that starts at 438. White, black and the five bar
  // colours make seven, within the limit of 8.
  return drawing(width, height, "white",
                 {{"black", "rectangle 58,20 61,440"},
                  {"black", "rectangle 58,438 620,441"},
                  {"#dd3333", "rectangle 90,200 160,437"},
                  {"#3366cc", "rectangle 190,120 260,437"},
                  {"#33aa33", "rectangle 290,260 360,437"},
                  {"#ffaa00", "rectangle 390,80 460,437"},
                  {"#990099", "rectangle 490,300 560,437"}},
                 8);
}

// Unlike drawing, this leaves ImageMagick's dithering at its default when the colours are reduced.
std::vector<std::string> plasma(const char* size, int colours) {
  return {"-size", size, "plasma:fractal", "-colors", std::to_string(colours)};
}

// make_pictures chooses by `corpus_file` alone: when it is set, `convert_arguments` is not looked
// at.
struct Recipe {
  const char* name;
  Role role;
  std::vector<std::string> convert_arguments;  // empty: corpus_file
  const char* corpus_file = nullptr;           // under CORPUS_FOLDER/gif87a
};

// dorvan640 takes every one; dorvan320 those that fit 320x240.
std::vector<Recipe> recipes() {
  // The order here is the order of the pictures returned; "[c]" in a name marks one from the
  // corpus.
  return {
      {"logo 640x480", Role::plain, {"logo:"}},
      {"cartoon 640x480", Role::plain, cartoon(640, 480)},
      {"chart 640x480", Role::plain, chart(640, 480)},
      {"test.colors 807x606 [c]", Role::plain, {}, "Pillow__Tests__images__test.colors.gif"},
      {"wedge 640x350 [c]", Role::plain, {}, "giflib__tests__wedge.gif"},
      {"solid2 640x400 [c]", Role::plain, {}, "giflib__pic__solid2.gif"},
      {"plasma 640x480 256 colours", Role::peak_base, plasma("640x480", 256)},
      {"plasma 640x480 16 colours", Role::plain, plasma("640x480", 16)},
      {"plasma 640x480 2 colours", Role::plain, plasma("640x480", 2)},
      {"plasma 4096x4096 256 colours", Role::large, plasma("4096x4096", 256)},
      {"logo 320x240", Role::plain, {"logo:", "-resize", "320x240!"}},
      {"cartoon 320x240", Role::plain, cartoon(320, 240)},
      {"chart 320x240", Role::plain, chart(320, 240)},
      {"porsche 320x200 [c]", Role::plain, {}, "giflib__pic__porsche.gif"},
      {"plasma 320x240 256 colours", Role::plain, plasma("320x240", 256)},
  };
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the stream failed but not at its end, and so throws here;
  // an empty file gives an empty vector.
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

}  // namespace

std::vector<Picture> make_pictures(const std::string& directory, bool& corpus_missing) {
  const std::filesystem::path corpus = std::filesystem::path(CORPUS_FOLDER) / "gif87a";
  corpus_missing = !std::filesystem::is_directory(corpus);
  std::vector<Picture> pictures;
  for (const Recipe& recipe : recipes()) {
    if (recipe.corpus_file != nullptr) {
      // Only the absence of the whole folder is tolerated. When the folder is there but one file
      // cannot be opened, read_file throws and no pictures are returned.
      if (corpus_missing) continue;
      pictures.push_back({recipe.name, recipe.role, test_pictures::plain_gif87a(read_file(corpus / recipe.corpus_file))});
    } else {
      // Each conversion gets the same scratch path, so a Picture keeps the bytes and not the path.
      pictures.push_back(
          {recipe.name, recipe.role, test_pictures::convert_to_gif87a(recipe.convert_arguments, directory + "/NAME.GIF")});
    }
  }
  return pictures;
}

}  // namespace bench
