// The C library's memcpy for the page. Emscripten's copies byte by byte
// wherever the two places differ in their alignment by four, as the file
// reads' copies out of the stream's buffer mostly do; this one copies
// sixteen bytes a step whatever the alignment (WebAssembly's unaligned
// 128-bit loads and stores), the last step overlapping the one before.
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

namespace {

template <std::size_t SIZE, typename Word>
inline void copy_ends(unsigned char* to, const unsigned char* from, std::size_t bytes) {
  Word first, last;
  __builtin_memcpy(&first, from, SIZE);
  __builtin_memcpy(&last, from + bytes - SIZE, SIZE);
  __builtin_memcpy(to, &first, SIZE);
  __builtin_memcpy(to + bytes - SIZE, &last, SIZE);
}

}  // namespace

extern "C" void* memcpy(void* __restrict destination, const void* __restrict source, std::size_t bytes) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (bytes >= 16) {
    const v128_t last = wasm_v128_load(from + bytes - 16);
    for (std::size_t done = 0; done + 16 < bytes; done += 16) wasm_v128_store(to + done, wasm_v128_load(from + done));
    wasm_v128_store(to + bytes - 16, last);
  } else if (bytes >= 8) {
    copy_ends<8, std::uint64_t>(to, from, bytes);
  } else if (bytes >= 4) {
    copy_ends<4, std::uint32_t>(to, from, bytes);
  } else {
    for (std::size_t i = 0; i < bytes; ++i) to[i] = from[i];
  }
  return destination;
}
