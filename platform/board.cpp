// The 512-colour video board, the video control register and the CRT
// controller of the simulated Z-100.
#include "platform/board.h"
#include "platform/dos_breaks.h"
#include "platform/observe.h"
#include "platform/window.h"
#include "platform/z100.h"
#include "platform/z100_hardware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace z100 {

namespace {

// Where colour video RAM is missing, the 0xD000 planes keep nothing and read
// as a floating bus.
inline bool segment_keeps(int segment) {
  return segment != segment_index(SEGMENT_LEVEL_BIT_2) || board.color_ram_fitted;
}

// The banks a write reaches, as a bit set over BANK_INDEX_*. With bit 3 of the
// latch clear the board is off and its blue bank stands alone, as the plain
// Z-100 planes do.
unsigned selected_banks() {
  std::uint8_t latch = board.bank_select;
  if (!(latch & BANK_SELECT_ON)) return 1u << BANK_INDEX_BLUE;
  unsigned banks = 0;
  if (latch & BANK_SELECT_BLUE) banks |= 1u << BANK_INDEX_BLUE;
  if (latch & BANK_SELECT_GREEN) banks |= 1u << BANK_INDEX_GREEN;
  if (latch & BANK_SELECT_RED) banks |= 1u << BANK_INDEX_RED;
  return banks;
}

// The segments a write through `segment` reaches. In the clear state (port
// 0xD6 = 1) every plane whose active-low enable in bits 4-6 of 0xD8 is clear
// takes the byte too: bit 4 for 0xC000, bit 5 for 0xD000, bit 6 for 0xE000.
unsigned written_segments(int segment) {
  unsigned segments = 1u << segment;
  if (board.clear_mode & CLEAR_MODE_ON) {
    for (int other = 0; other < SEGMENT_COUNT; ++other)
      if (!(board.video_control & (VIDEO_CONTROL_ENABLE_FIRST << other))) segments |= 1u << other;
  }
  return segments;
}

// Where the accesses through each segment land under the latches now in
// force, worked out again whenever a latch changes: the planes a write
// reaches, and the one plane a read comes from (the first selected of blue,
// red, green; none when no bank is selected, which reads as a floating bus).
struct Routing {
  std::uint8_t* write_planes[SEGMENT_COUNT][BANK_COUNT * SEGMENT_COUNT];
  int write_count[SEGMENT_COUNT];
  const std::uint8_t* read_plane[SEGMENT_COUNT];
};

void fill_routing(Routing& routing) {
  unsigned banks = selected_banks();
  for (int segment = 0; segment < SEGMENT_COUNT; ++segment) {
    unsigned segments = written_segments(segment);
    int count = 0;
    for (int bank = 0; bank < BANK_COUNT; ++bank) {
      if (!(banks & (1u << bank))) continue;
      for (int target = 0; target < SEGMENT_COUNT; ++target)
        if ((segments & (1u << target)) && segment_keeps(target))
          routing.write_planes[segment][count++] = board.planes[bank][target];
    }
    routing.write_count[segment] = count;
    routing.read_plane[segment] = nullptr;
    for (int bank = 0; bank < BANK_COUNT && segment_keeps(segment); ++bank) {
      if (banks & (1u << bank)) {
        routing.read_plane[segment] = board.planes[bank][segment];
        break;
      }
    }
  }
}

// Outside the clear state only the low four bits of the bank latch matter,
// so those routings are worked out once each: the pixel writers select
// three banks in turn for every row they store. Besides the latch they
// depend only on whether colour video RAM is fitted, which changes only at
// a reset, and a reset forgets them.
Routing routing_by_bank[BANK_ALL + 1];
bool routing_by_bank_known[BANK_ALL + 1];
Routing clear_state_routing;
const Routing* routing = nullptr;  // nullptr: a latch has changed

void forget_routings() {
  routing = nullptr;
  for (bool& known : routing_by_bank_known) known = false;
}

// The planes of a process just started hold the zeros it was loaded with.
bool planes_as_loaded = true;

const Routing& current_routing() {
  if (!routing) {
    if (board.clear_mode & CLEAR_MODE_ON) {
      fill_routing(clear_state_routing);
      routing = &clear_state_routing;
    } else {
      int bank = board.bank_select & BANK_ALL;
      if (!routing_by_bank_known[bank]) {
        fill_routing(routing_by_bank[bank]);
        routing_by_bank_known[bank] = true;
      }
      routing = &routing_by_bank[bank];
    }
  }
  return *routing;
}

inline void store(int segment, std::uint16_t offset, std::uint8_t value) {
  const Routing& route = current_routing();
  int count = route.write_count[segment];
  for (int i = 0; i < count; ++i) route.write_planes[segment][i][offset] = value;
}

inline std::uint8_t load(int segment, std::uint16_t offset) {
  const std::uint8_t* plane = current_routing().read_plane[segment];
  return plane ? plane[offset] : 0xFF;
}

// The first and the last SIZE of bytes (SIZE <= bytes <= 2 * SIZE) by two
// fixed-size copies, which may overlap in the middle.
template <std::size_t SIZE>
inline void copy_ends(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
  std::uint8_t first[SIZE], last[SIZE];
  std::memcpy(first, from, SIZE);
  std::memcpy(last, from + bytes - SIZE, SIZE);
  std::memcpy(to, first, SIZE);
  std::memcpy(to + bytes - SIZE, last, SIZE);
}

// Copies bytes between places that do not overlap. The pixel writers move
// rows of a few to 80 bytes, hundreds of times a picture: fixed-size copies,
// which the compiler turns into single loads and stores, cost less there
// than a call into the C library.
inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
  constexpr std::size_t PIECE = 16;
  if (bytes > 2 * PIECE) {
    std::size_t done = 0;
    for (; done + 2 * PIECE < bytes; done += PIECE) {
      std::uint8_t piece[PIECE];
      std::memcpy(piece, from + done, PIECE);
      std::memcpy(to + done, piece, PIECE);
    }
    copy_ends<PIECE>(to + done, from + done, bytes - done);
  } else if (bytes >= PIECE) {
    copy_ends<PIECE>(to, from, bytes);
  } else if (bytes >= 8) {
    copy_ends<8>(to, from, bytes);
  } else if (bytes >= 4) {
    copy_ends<4>(to, from, bytes);
  } else {
    for (std::size_t i = 0; i < bytes; ++i) to[i] = from[i];
  }
}

// Stores value into bytes places, by 16-byte stores (the last one
// overlapping the one before) where there are that many: the clear fills
// rows of 80 bytes in nine planes.
inline void fill_bytes(std::uint8_t* to, std::uint8_t value, std::size_t bytes) {
  constexpr std::size_t PIECE = 16;
  if (bytes < PIECE) {
    std::memset(to, value, bytes);
    return;
  }
  std::uint8_t piece[PIECE];
  std::memset(piece, value, PIECE);
  for (std::size_t done = 0; done + PIECE < bytes; done += PIECE) std::memcpy(to + done, piece, PIECE);
  std::memcpy(to + bytes - PIECE, piece, PIECE);
}

// The planes' memory is taken from the system page by page as it is first
// written, at a fault each; a program that fills the planes (the clear
// before a picture) has every shown row of all nine written soon after, so
// the first fill has the system hand over all their pages at once, in one
// call. Where the call is not known the pages come one by one as before.
void take_plane_memory() {
  static bool taken = false;
  if (taken) return;
  taken = true;
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t PAGE = 4096;
  auto first = (reinterpret_cast<std::uintptr_t>(board.planes) + PAGE - 1) & ~(PAGE - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(board.planes) + sizeof board.planes) & ~(PAGE - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

// Bytes into every plane a write through the segment reaches, from offset on
// and going on at offset 0 past the end; the routing is looked up once for
// the whole move.
void copy_wrapping(int segment, std::uint16_t offset, const std::uint8_t* source, std::size_t bytes) {
  const Routing& route = current_routing();
  const int count = route.write_count[segment];
  std::uint8_t* const* planes = route.write_planes[segment];
  if (offset + bytes <= static_cast<std::size_t>(PLANE_BYTES)) [[likely]] {
    for (int i = 0; i < count; ++i) copy_bytes(planes[i] + offset, source, bytes);
    return;
  }
  const std::size_t before_wrap = PLANE_BYTES - offset;
  for (int i = 0; i < count; ++i) {
    copy_bytes(planes[i] + offset, source, before_wrap);
    copy_bytes(planes[i], source + before_wrap, bytes - before_wrap);
  }
}

}  // namespace

void reset_board() {
  board.bank_select = BANK_OFF;
  board.clear_mode = 0;
  board.video_control = board_settings.video_control;
  board.crtc_index = 0;
  std::memset(board.crtc_registers, 0, sizeof board.crtc_registers);
  board.color_ram_fitted = board_settings.color_ram_fitted;
  std::memset(board.identification, 0, sizeof board.identification);
  board.identification[IDENTIFICATION_FIRST] = board_settings.identification_first;
  board.identification[IDENTIFICATION_SECOND] = board_settings.identification_second;
  // Only another fill, or a reset after the first, needs a pass over them.
  if (board_settings.fill != 0 || !planes_as_loaded)
    std::memset(board.planes, board_settings.fill, sizeof board.planes);
  planes_as_loaded = false;
  forget_routings();
  window_follow_timing();
}

void port_out(std::uint8_t port, std::uint8_t value) {
  check_break();
  if (observer.trace) trace_line("out %02X %02X\n", port, value);
  switch (port) {
    case PORT_BANK_SELECT: board.bank_select = value; routing = nullptr; break;
    case PORT_CLEAR_MODE: board.clear_mode = value; routing = nullptr; break;
    case PORT_VIDEO_CONTROL: board.video_control = value; routing = nullptr; break;
    case PORT_CRTC_INDEX: board.crtc_index = value; break;
    case PORT_CRTC_DATA:
      if (board.crtc_index < CRTC_REGISTER_COUNT) board.crtc_registers[board.crtc_index] = value;
      window_follow_timing();
      break;
    default: break;  // no device answers; the write is lost
  }
}

std::uint8_t port_in(std::uint8_t port) {
  check_break();
  // Only the video control register reads back; every other port floats.
  std::uint8_t value = port == PORT_VIDEO_CONTROL ? board.video_control : 0xFF;
  if (observer.trace) trace_line("in %02X %02X\n", port, value);
  return value;
}

std::uint8_t plane_read(std::uint16_t segment, std::uint16_t offset) {
  check_break();
  return load(segment_index(segment), offset);
}

void plane_write(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  check_break();
  store(segment_index(segment), offset, value);
}

void plane_fill_words(std::uint16_t segment, std::uint16_t offset, std::uint16_t word, int count) {
  check_break();
  take_plane_memory();
  const Routing& route = current_routing();
  int index = segment_index(segment);
  std::uint8_t high = static_cast<std::uint8_t>(word >> 8), low = static_cast<std::uint8_t>(word);
  std::size_t bytes = 2u * static_cast<unsigned>(count);
  for (int i = 0; i < route.write_count[index]; ++i) {
    std::uint8_t* plane = route.write_planes[index][i];
    if (high == low && offset + bytes <= PLANE_BYTES) {
      fill_bytes(plane + offset, high, bytes);
      continue;
    }
    std::uint16_t at = offset;
    for (int n = 0; n < count; ++n, at = static_cast<std::uint16_t>(at + 2)) {
      plane[at] = high;
      plane[static_cast<std::uint16_t>(at + 1)] = low;
    }
  }
}

// The pixel writers move rows into one plane at a time, thousands of times a
// picture, and most of them a whole shown row: that move is tested for
// first and made by fixed-size copies, which the writers' calls inline
// without the loops of the general one.
void plane_move_in(std::uint16_t segment, std::uint16_t offset, const std::uint8_t* source, int count) {
  check_break();
  const int index = segment_index(segment);
  const Routing& route = current_routing();
  const auto bytes = static_cast<std::size_t>(count);
  if (offset + bytes <= static_cast<std::size_t>(PLANE_BYTES) && route.write_count[index] == 1) [[likely]] {
    std::uint8_t* to = route.write_planes[index][0] + offset;
    if (bytes == ROW_BYTES_SHOWN) copy_bytes(to, source, ROW_BYTES_SHOWN);
    else copy_bytes(to, source, bytes);
    return;
  }
  copy_wrapping(index, offset, source, bytes);
}

void plane_move_out(std::uint16_t segment, std::uint16_t offset, std::uint8_t* destination, int count) {
  check_break();
  const std::uint8_t* plane = current_routing().read_plane[segment_index(segment)];
  auto bytes = static_cast<std::size_t>(count);
  if (!plane) {
    std::memset(destination, 0xFF, bytes);
    return;
  }
  std::size_t before_wrap = std::min<std::size_t>(bytes, PLANE_BYTES - offset);
  std::memcpy(destination, plane + offset, before_wrap);
  std::memcpy(destination + before_wrap, plane, bytes - before_wrap);
}

std::uint8_t identification_byte(std::uint16_t offset) {
  return offset < sizeof board.identification ? board.identification[offset] : 0;
}

}  // namespace z100
