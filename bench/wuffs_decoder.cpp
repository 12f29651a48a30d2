/*
 * Decodes the first frame of a GIF with Wuffs, or, when the build has no Wuffs, defines the same
 * class with a constructor that throws, so that callers link either way. The decoder's memory is
 * allocated once per object and initialised again by each decode, which reads the image's size,
 * makes room and fills in palette and pixels. check_same then sets that output against giflib's,
 * matching each stored row to the row where it is displayed.
 */
#include "bench/wuffs_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(WUFFS_ANCHOR_PRESENT)
#include "wuffs-v0.4.c"
#endif

namespace bench {

#if defined(WUFFS_ANCHOR_PRESENT)
namespace {

using Clock = std::chrono::steady_clock;

// The palette lies ahead of the pixels in decode's output, so decode and check_same must both
// count these bytes.
constexpr std::size_t PALETTE_BYTES = WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH;

void check(wuffs_base__status status, const char* step) {
  // Only a plain OK passes: Wuffs's notes and suspensions, such as wanting more input, throw just
  // as errors do.
  if (!wuffs_base__status__is_ok(&status))
    throw std::runtime_error(std::string("Wuffs: ") + step + ": " + wuffs_base__status__message(&status));
}

// The display rows of an image in the order its file holds them.
std::vector<int> rows_in_file_order(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  // GIF's four interlace passes as first row and step. For a height of 10 they give 0 8, 4, 2 6, 1
  // 3 5 7 9: each row once.
  constexpr std::pair<int, int> PASSES[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& [first, step] : PASSES)
    for (int y = first; y < height; y += step) rows.push_back(y);
  return rows;
}

// The memory comes from malloc, so unique_ptr's usual delete would be wrong for it.
struct Free {
  void operator()(void* memory) const { std::free(memory); }
};

}  // namespace

struct WuffsDecoder::State {
  // The library is asked for the decoder's size at run time. The memory is still raw here; decode
  // initialises it before any other use.
  std::unique_ptr<wuffs_gif__decoder, Free> decoder{[] {
    auto* memory = static_cast<wuffs_gif__decoder*>(std::malloc(sizeof__wuffs_gif__decoder()));
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }()};
};

WuffsDecoder::WuffsDecoder() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, as destroying the unique_ptr requires.
WuffsDecoder::~WuffsDecoder() = default;

double WuffsDecoder::decode(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& pixels) {
  wuffs_gif__decoder* decoder = state_->decoder.get();
  const auto start = Clock::now();
  // Must come first on every call: it clears what the previous file left in the decoder. The flag
  // skips zeroing the large internal buffers, which keeps that cost out of the time.
  check(wuffs_gif__decoder__initialize(decoder, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                                       WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED),
        "initialize");
  // Wuffs only reads through the pointer.
  wuffs_base__io_buffer source = wuffs_base__ptr_u8__reader(const_cast<std::uint8_t*>(file.data()), file.size(), true);
  wuffs_base__image_config config{};
  check(wuffs_gif__decoder__decode_image_config(decoder, &config, &source), "image config");
  const std::uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
  const std::uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
  // Width and height are read out beforehand because this overwrites the whole configuration,
  // replacing the file's pixel format with one index byte a pixel and a BGRA palette.
  wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
  // Room for the palette and then the pixels, in the one slice that the pixel buffer is set up
  // from. The width is widened first so that the product cannot wrap at 32 bits.
  pixels.resize(PALETTE_BYTES + static_cast<std::size_t>(width) * height);
  wuffs_base__pixel_buffer buffer{};
  check(wuffs_base__pixel_buffer__set_from_slice(&buffer, &config.pixcfg,
                                                 wuffs_base__make_slice_u8(pixels.data(), pixels.size())),
        "pixel buffer");
  check(wuffs_gif__decoder__decode_frame(decoder, &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                         wuffs_base__empty_slice_u8(), nullptr),
        "frame");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void WuffsDecoder::check_same(const ImageSize& size, const std::vector<std::uint8_t>& giflib,
                              const std::vector<std::uint8_t>& wuffs) {
  const auto width = static_cast<std::size_t>(size.width);
  const std::vector<int> rows = rows_in_file_order(size.height, size.interlaced);
  // Comes before the loop because it bounds the reads from `wuffs`. `giflib` is taken to hold
  // width x height bytes, as giflib_decode leaves it.
  if (wuffs.size() != PALETTE_BYTES + width * rows.size()) throw std::runtime_error("Wuffs and giflib see different sizes");
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto from = giflib.begin() + static_cast<std::ptrdiff_t>(row * width);
    // giflib's rows lie as stored, Wuffs's as displayed. In an interlaced image 100 wide and 10
    // high, stored row 1 is display row 8, so giflib's bytes from 100 are compared with those 800
    // past the palette.
    const auto to = wuffs.begin() + static_cast<std::ptrdiff_t>(PALETTE_BYTES + rows[row] * width);
    if (!std::equal(from, from + static_cast<std::ptrdiff_t>(width), to))
      throw std::runtime_error("Wuffs and giflib decode different pixels");
  }
}
#else
// Empty, but it has to be a complete type for the unique_ptr member to be destroyed.
struct WuffsDecoder::State {};
WuffsDecoder::WuffsDecoder() { throw std::logic_error("Wuffs is not in this build"); }
WuffsDecoder::~WuffsDecoder() = default;
double WuffsDecoder::decode(const std::vector<std::uint8_t>&, std::vector<std::uint8_t>&) { return 0; }
// Being static, this can be called without an object; in this build it compares nothing and
// returns.
void WuffsDecoder::check_same(const ImageSize&, const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&) {}
#endif

}  // namespace bench
