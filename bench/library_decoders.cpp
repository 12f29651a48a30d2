/*
 * Times giflib on a GIF held in memory. giflib pulls its input through a callback that copies from
 * the caller's vector and moves a cursor on, so no disk access enters the figure. The clock runs
 * from opening the file to the last pixel; closing comes after it.
 */
#include "bench/library_decoders.h"

#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Borrows the caller's vector; it must outlive the open GifFileType, which holds a pointer to it.
struct MemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position;
};

int read_memory(GifFileType* gif, GifByteType* into, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  // A request past the end gets what is left: with 10 bytes left and 255 asked for, 10 are copied,
  // and 0 from then on.
  const std::size_t taken = std::min(reader->bytes->size() - reader->position, static_cast<std::size_t>(count));
  std::memcpy(into, reader->bytes->data() + reader->position, taken);
  reader->position += taken;
  return static_cast<int>(taken);
}

}  // namespace

double giflib_decode(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& pixels, ImageSize* size) {
  const auto start = Clock::now();
  MemoryReader reader{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read_memory, &error);
  if (gif == nullptr) throw std::runtime_error("giflib cannot open the file");
  GifRecordType type;
  do {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) throw std::runtime_error("giflib: no image");
  } while (type != IMAGE_DESC_RECORD_TYPE);
  if (DGifGetImageDesc(gif) == GIF_ERROR) throw std::runtime_error("giflib: bad image descriptor");
  // The whole image is asked for as one line of Width x Height pixels, so rows arrive in stored
  // order, interlaced or not.
  const std::size_t count = static_cast<std::size_t>(gif->Image.Width) * gif->Image.Height;
  // A vector passed in again keeps its storage, so a repeated decode of the same size allocates
  // nothing here.
  pixels.resize(count);
  if (DGifGetLine(gif, pixels.data(), static_cast<int>(count)) == GIF_ERROR)
    throw std::runtime_error("giflib: decode failed");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (size != nullptr) *size = {gif->Image.Width, gif->Image.Height, gif->Image.Interlace};
  DGifCloseFile(gif, &error);
  return seconds;
}

}  // namespace bench
