#include "tools/board_colours.h"

#include <algorithm>
#include <cmath>

namespace board_colours {

namespace {

constexpr std::size_t PALETTE_SIZE = 256;
constexpr int LEVELS = 8;
constexpr int QUARTERS = 29;  // block levels of dorvan320: 0, 1/4, ... 7
constexpr int LEVEL_STEP_320 = 36;
constexpr int DITHER_THRESHOLDS_320[4] = {7, 14, 21, 28};
// The middle of each quarter's range of c % 36 (0-7, 8-14, 15-21, 22-28),
// rounded down; level 7 alone is c 252-255, written 253.
constexpr int QUARTER_MIDDLES[4] = {3, 11, 18, 25};
constexpr std::uint8_t LEVEL_7_BYTE_320 = 253;

constexpr int ORDERED_SIZE = 8;
// Bayer's 8x8 matrix: (entry + 0.5) / 64 is the pixel's threshold.
constexpr int BAYER[ORDERED_SIZE][ORDERED_SIZE] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// The eye's blur over the screen: a Gaussian of one dot, taps out to three
// dots; the search below uses its autocorrelation, out to six.
constexpr int BLUR_RADIUS = 3;
constexpr int CORRELATION_RADIUS = 2 * BLUR_RADIUS;
// Entries tried in place of a pixel's: the nearest, by their dots' colours.
constexpr int NEIGHBOURS = 16;
constexpr int SEARCH_PASSES = 10;
// Of the diffusion's time, the share before its search.
constexpr double DIFFUSION_SHARE = 0.1;

using Colour = std::array<float, 3>;
// A palette entry: each component an index into the board's values.
using Entry = std::array<int, 3>;

float level_intensity(int level) { return static_cast<float>(std::lround(level * 255.0 / 7)); }

// The index of the shown value nearest to v.
int nearest_value(const Board& board, float v) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(board.shown.size()); ++i)
    if (std::fabs(board.shown[i] - v) < std::fabs(board.shown[best] - v)) best = i;
  return best;
}

Colour shown_colour(const Board& board, const Entry& entry) {
  return {board.shown[entry[0]], board.shown[entry[1]], board.shown[entry[2]]};
}

Colour pixel_colour(const Picture& picture, std::size_t pixel) {
  return {static_cast<float>(picture.rgb[pixel * 3]), static_cast<float>(picture.rgb[pixel * 3 + 1]),
          static_cast<float>(picture.rgb[pixel * 3 + 2])};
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

// Floyd-Steinberg over serpentine rows in sRGB: `pick` takes the colour
// wanted at a pixel (the picture's plus the error carried to it) and
// returns the colour it gives the pixel.
template <class Pick>
void floyd_steinberg(const Picture& picture, Pick pick) {
  const int width = picture.width;
  std::vector<Colour> error_row(width + 2), next_row(width + 2);
  for (int y = 0; y < picture.height; ++y) {
    std::fill(next_row.begin(), next_row.end(), Colour{});
    const bool reverse = y % 2 == 1;
    const int direction = reverse ? -1 : 1;
    for (int step = 0; step < width; ++step) {
      const int x = reverse ? width - 1 - step : step;
      const std::size_t pixel = static_cast<std::size_t>(y) * width + x;
      Colour wanted = pixel_colour(picture, pixel);
      for (int c = 0; c < 3; ++c) wanted[c] += error_row[x + 1][c];
      const Colour given = pick(pixel, wanted);
      for (int c = 0; c < 3; ++c) {
        const float error = wanted[c] - given[c];
        error_row[x + 1 + direction][c] += error * 7 / 16;
        next_row[x + 1 - direction][c] += error * 3 / 16;
        next_row[x + 1][c] += error * 5 / 16;
        next_row[x + 1 + direction][c] += error * 1 / 16;
      }
    }
    std::swap(error_row, next_row);
  }
}

std::vector<std::uint8_t> rgba_of(const std::vector<Colour>& pixels) {
  std::vector<std::uint8_t> rgba(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    for (int c = 0; c < 3; ++c)
      rgba[i * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(pixels[i][c], 0.0f, 255.0f)));
    rgba[i * 4 + 3] = 255;
  }
  return rgba;
}

// A quantiser's colours, each snapped to the nearest the board shows,
// duplicates dropped, in the quantiser's order.
std::vector<Entry> snapped(const std::vector<gif_writer::Rgb>& chosen, const Board& board) {
  std::vector<Entry> entries;
  for (const gif_writer::Rgb& colour : chosen) {
    const Entry entry = {nearest_value(board, colour[0]), nearest_value(board, colour[1]), nearest_value(board, colour[2])};
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  }
  return entries;
}

// Floyd-Steinberg against exactly the palette's shown colours.
// (libimagequant's own remap, given the palette as its fixed colours,
// bounds the error it carries and gave dorvan640 some 5 dB less; diffusing
// in linear light gave less too.)
std::vector<std::uint8_t> diffused(const Picture& picture, const std::vector<Colour>& colours) {
  std::vector<std::uint8_t> indices(picture.rgb.size() / 3);
  floyd_steinberg(picture, [&](std::size_t pixel, const Colour& wanted) {
    indices[pixel] = static_cast<std::uint8_t>(nearest_entry(colours, wanted));
    return colours[indices[pixel]];
  });
  return indices;
}

// Bayer's ordered dither: each pixel moved by its threshold, up to half a
// step of the board's values either way, then the nearest colour (step 0:
// the nearest colour alone).
std::vector<std::uint8_t> ordered(const Picture& picture, const std::vector<Colour>& colours, float step) {
  std::vector<std::uint8_t> indices(picture.rgb.size() / 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t pixel = static_cast<std::size_t>(y) * picture.width + x;
      const float threshold = (static_cast<float>(BAYER[y % ORDERED_SIZE][x % ORDERED_SIZE]) + 0.5f) / 64;
      Colour wanted = pixel_colour(picture, pixel);
      for (float& component : wanted) component += (threshold - 0.5f) * step;
      indices[pixel] = static_cast<std::uint8_t>(nearest_entry(colours, wanted));
    }
  }
  return indices;
}

// The autocorrelation of the blur along one axis, offsets -6..6: the
// squared blurred error changes by sum_d 2 delta_d (c * error)(d) +
// sum_{d, d'} delta_d delta_d' c(d - d') when dots d change by delta_d.
std::array<float, 2 * CORRELATION_RADIUS + 1> blur_correlation() {
  std::array<double, 2 * BLUR_RADIUS + 1> taps;
  double sum = 0;
  for (int k = -BLUR_RADIUS; k <= BLUR_RADIUS; ++k) sum += taps[k + BLUR_RADIUS] = std::exp(-k * k / 2.0);
  for (double& tap : taps) tap /= sum;
  std::array<float, 2 * CORRELATION_RADIUS + 1> correlation{};
  for (int offset = -CORRELATION_RADIUS; offset <= CORRELATION_RADIUS; ++offset) {
    double value = 0;
    for (int k = -BLUR_RADIUS; k <= BLUR_RADIUS; ++k)
      if (std::abs(k + offset) <= BLUR_RADIUS) value += taps[k + BLUR_RADIUS] * taps[k + offset + BLUR_RADIUS];
    correlation[offset + CORRELATION_RADIUS] = static_cast<float>(value);
  }
  return correlation;
}

// After the diffusion, a search over the screen the program will show: each
// pixel in turn takes, of its entry's nearest neighbours, the one that most
// lowers the blurred error of its dots against `on_screen` (the picture at
// the dots' own size), pass after pass until none does or ten passes. The
// diffusion keeps each pixel's error small, but its noise lies at the
// pixel's size, which on dorvan320 is two dots and which the blur of one
// dot leaves half of; the search trades it for noise the blur removes.
void lower_blurred_error(const Picture& on_screen, const Board& board, const std::vector<gif_writer::Rgb>& palette,
                         std::vector<std::uint8_t>& indices, int width, int height, const Progress& progress) {
  const int side = board.dots_per_side;
  const int dots = side * side;
  const int screen_width = width * side, screen_height = height * side;
  const int entries = static_cast<int>(palette.size());
  std::vector<std::vector<Colour>> entry_dots(entries);
  for (int i = 0; i < entries; ++i) entry_dots[i] = dots_of(board, palette[i]);
  const auto correlation = blur_correlation();
  auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * screen_width + x; };

  // The error of each dot, then its correlation with the blur's.
  std::vector<Colour> error(static_cast<std::size_t>(screen_width) * screen_height), across(error.size()),
      correlated(error.size());
  for (int y = 0; y < screen_height; ++y)
    for (int x = 0; x < screen_width; ++x) {
      const Colour& dot = entry_dots[indices[static_cast<std::size_t>(y / side) * width + x / side]][(y % side) * side + x % side];
      for (int c = 0; c < 3; ++c) error[at(x, y)][c] = dot[c] - static_cast<float>(on_screen.rgb[at(x, y) * 3 + c]);
    }
  for (int y = 0; y < screen_height; ++y)
    for (int x = 0; x < screen_width; ++x)
      for (int k = std::max(-CORRELATION_RADIUS, -x); k <= std::min(CORRELATION_RADIUS, screen_width - 1 - x); ++k)
        for (int c = 0; c < 3; ++c) across[at(x, y)][c] += correlation[k + CORRELATION_RADIUS] * error[at(x + k, y)][c];
  for (int y = 0; y < screen_height; ++y)
    for (int x = 0; x < screen_width; ++x)
      for (int k = std::max(-CORRELATION_RADIUS, -y); k <= std::min(CORRELATION_RADIUS, screen_height - 1 - y); ++k)
        for (int c = 0; c < 3; ++c) correlated[at(x, y)][c] += correlation[k + CORRELATION_RADIUS] * across[at(x, y + k)][c];

  std::vector<std::vector<int>> neighbours(entries);
  for (int i = 0; i < entries; ++i) {
    std::vector<std::pair<float, int>> by_distance;
    for (int j = 0; j < entries; ++j) {
      if (j == i) continue;
      float distance = 0;
      for (int d = 0; d < dots; ++d)
        for (int c = 0; c < 3; ++c) distance += (entry_dots[i][d][c] - entry_dots[j][d][c]) * (entry_dots[i][d][c] - entry_dots[j][d][c]);
      by_distance.push_back({distance, j});
    }
    std::sort(by_distance.begin(), by_distance.end());
    for (int k = 0; k < NEIGHBOURS && k < static_cast<int>(by_distance.size()); ++k) neighbours[i].push_back(by_distance[k].second);
  }

  for (int pass = 0; pass < SEARCH_PASSES; ++pass) {
    bool changed = false;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t pixel = static_cast<std::size_t>(y) * width + x;
        const int current = indices[pixel];
        float best_change = 0;
        int best = -1;
        for (int candidate : neighbours[current]) {
          float change = 0;
          for (int d = 0; d < dots; ++d) {
            const int dx = d % side, dy = d / side;
            for (int c = 0; c < 3; ++c) {
              const float delta = entry_dots[candidate][d][c] - entry_dots[current][d][c];
              change += 2 * delta * correlated[at(x * side + dx, y * side + dy)][c];
              for (int e = 0; e < dots; ++e) {
                const float weight = correlation[dx - e % side + CORRELATION_RADIUS] * correlation[dy - e / side + CORRELATION_RADIUS];
                change += delta * (entry_dots[candidate][e][c] - entry_dots[current][e][c]) * weight;
              }
            }
          }
          if (change < best_change) {
            best_change = change;
            best = candidate;
          }
        }
        if (best < 0) continue;
        changed = true;
        for (int d = 0; d < dots; ++d) {
          const int dot_x = x * side + d % side, dot_y = y * side + d / side;
          Colour delta;
          for (int c = 0; c < 3; ++c) delta[c] = entry_dots[best][d][c] - entry_dots[current][d][c];
          for (int ty = std::max(0, dot_y - CORRELATION_RADIUS); ty <= std::min(screen_height - 1, dot_y + CORRELATION_RADIUS); ++ty)
            for (int tx = std::max(0, dot_x - CORRELATION_RADIUS); tx <= std::min(screen_width - 1, dot_x + CORRELATION_RADIUS); ++tx) {
              const float weight = correlation[tx - dot_x + CORRELATION_RADIUS] * correlation[ty - dot_y + CORRELATION_RADIUS];
              for (int c = 0; c < 3; ++c) correlated[at(tx, ty)][c] += delta[c] * weight;
            }
        }
        indices[pixel] = static_cast<std::uint8_t>(best);
      }
    }
    if (progress) progress(static_cast<double>(pass + 1) / SEARCH_PASSES);
    if (!changed) break;
  }
}

}  // namespace

Board board_for(int program) {
  Board board;
  if (program == 640) {
    board = {640, 480, 1, {}, {}};
    for (int level = 0; level < LEVELS; ++level) {
      board.shown.push_back(level_intensity(level));
      board.bytes.push_back(static_cast<std::uint8_t>(level_intensity(level)));
    }
    return board;
  }
  board = {320, 240, 2, {}, {}};
  for (int quarter = 0; quarter < QUARTERS; ++quarter) {
    const int q = quarter / 4;
    const int k = quarter % 4;
    const float upper = q + 1 < LEVELS ? level_intensity(q + 1) : 0;
    board.shown.push_back((static_cast<float>(4 - k) * level_intensity(q) + static_cast<float>(k) * upper) / 4);
    board.bytes.push_back(
        static_cast<std::uint8_t>(q == LEVELS - 1 ? LEVEL_7_BYTE_320 : LEVEL_STEP_320 * q + QUARTER_MIDDLES[k]));
  }
  return board;
}

std::vector<std::array<float, 3>> dots_of(const Board& board, const gif_writer::Rgb& entry) {
  if (board.dots_per_side == 1) return {{level_intensity(entry[0] >> 5), level_intensity(entry[1] >> 5), level_intensity(entry[2] >> 5)}};
  std::vector<std::array<float, 3>> dots(4);
  for (int d = 0; d < 4; ++d)
    for (int c = 0; c < 3; ++c)
      dots[d][c] = level_intensity(entry[c] / LEVEL_STEP_320 + (entry[c] % LEVEL_STEP_320 > DITHER_THRESHOLDS_320[d] ? 1 : 0));
  return dots;
}

std::vector<std::uint8_t> predithered(const Picture& fitted, const Board& board) {
  std::vector<Colour> shown(fitted.rgb.size() / 3);
  floyd_steinberg(fitted, [&](std::size_t pixel, const Colour& wanted) {
    for (int c = 0; c < 3; ++c) shown[pixel][c] = board.shown[nearest_value(board, wanted[c])];
    return shown[pixel];
  });
  return rgba_of(shown);
}

Converted convert(const Picture& fitted, const Picture& on_screen, const Board& board, Dither dither,
                  const std::vector<gif_writer::Rgb>& chosen, const Progress& progress) {
  std::vector<Entry> entries = snapped(chosen, board);
  // One byte a pixel: of a quantiser that gave more, its first 256.
  if (entries.size() > PALETTE_SIZE) entries.resize(PALETTE_SIZE);
  Converted converted;
  std::vector<Colour> colours;
  for (const Entry& entry : entries) {
    colours.push_back(shown_colour(board, entry));
    converted.palette.push_back({board.bytes[entry[0]], board.bytes[entry[1]], board.bytes[entry[2]]});
  }
  const float step = 255.0f / static_cast<float>(board.shown.size() - 1);
  switch (dither) {
    case Dither::diffusion: {
      converted.indices = diffused(fitted, colours);
      Progress searched;
      if (progress) {
        progress(DIFFUSION_SHARE);
        searched = [&](double done) { progress(DIFFUSION_SHARE + (1 - DIFFUSION_SHARE) * done); };
      }
      lower_blurred_error(on_screen, board, converted.palette, converted.indices, fitted.width, fitted.height, searched);
      break;
    }
    case Dither::ordered: converted.indices = ordered(fitted, colours, step); break;
    case Dither::none: converted.indices = ordered(fitted, colours, 0); break;
  }
  if (progress) progress(1);
  return converted;
}

}  // namespace board_colours
