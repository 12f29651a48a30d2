// Wuffs's GIF decoder, from memory into one byte a pixel: the decoder the
// programs' pass is set beside, natively (decode_bench, wuffs_timer) and
// on the page (the page's wuffs_timer). It is there only when the build
// found it beside the project (WUFFS_ANCHOR_PRESENT).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

struct ImageSize {
  int width = 0;
  int height = 0;
  bool interlaced = false;
};

#if defined(WUFFS_ANCHOR_PRESENT)
constexpr bool WITH_WUFFS = true;
#else
constexpr bool WITH_WUFFS = false;
#endif

// Wuffs's decode of the first frame into `pixels`: its palette, then one
// byte a pixel. The decoder's memory is kept from one decode to the next, as
// giflib's pixel buffer is; setting it up again is timed. Without Wuffs in
// the build it cannot be made.
class WuffsDecoder {
 public:
  WuffsDecoder();
  ~WuffsDecoder();
  WuffsDecoder(const WuffsDecoder&) = delete;
  WuffsDecoder& operator=(const WuffsDecoder&) = delete;

  // Returns the seconds taken.
  double decode(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& pixels);

  // Throws unless `wuffs` (from decode) holds the pixels `giflib` holds
  // (from giflib_decode of the same file): a decoder that decodes something
  // else would be timed for nothing.
  static void check_same(const ImageSize& size, const std::vector<std::uint8_t>& giflib,
                         const std::vector<std::uint8_t>& wuffs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
