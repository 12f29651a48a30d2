// The 512-colour video board, the video control register and the CRT
// controller of the simulated Z-100.
#include "platform/machine_state.h"
#include "platform/z100.h"

#include <algorithm>
#include <cstring>

namespace z100 {

namespace {

constexpr std::uint8_t PORT_BANK = 0xD4;
constexpr std::uint8_t PORT_CLEAR = 0xD6;
constexpr std::uint8_t PORT_CONTROL = 0xD8;
constexpr std::uint8_t PORT_INDEX = 0xDC;
constexpr std::uint8_t PORT_DATA = 0xDD;

constexpr std::uint8_t BANKS_ON = 0x08;
constexpr std::uint8_t SELECT_BLUE = 0x01;
constexpr std::uint8_t SELECT_GREEN = 0x02;
constexpr std::uint8_t SELECT_RED = 0x04;

// 0xC000 -> 0, 0xD000 -> 1, 0xE000 -> 2. Other segments are not plane memory
// and are never asked for; they fall on 0xC000's plane.
inline int segment_index(std::uint16_t segment) {
  switch (segment) {
    case 0xD000: return 1;
    case 0xE000: return 2;
    default: return 0;
  }
}

// Where colour video RAM is missing, the 0xD000 planes keep nothing and read
// as a floating bus.
inline bool segment_keeps(int segment) {
  return segment != 1 || board.color_ram_fitted;
}

// The banks a write reaches, as a bit set over BANK_INDEX_*. With bit 3 of the
// latch clear the board is off and its blue bank stands alone, as the plain
// Z-100 planes do.
unsigned selected_banks() {
  std::uint8_t latch = board.bank_select;
  if (!(latch & BANKS_ON)) return 1u << BANK_INDEX_BLUE;
  unsigned banks = 0;
  if (latch & SELECT_BLUE) banks |= 1u << BANK_INDEX_BLUE;
  if (latch & SELECT_GREEN) banks |= 1u << BANK_INDEX_GREEN;
  if (latch & SELECT_RED) banks |= 1u << BANK_INDEX_RED;
  return banks;
}

// The segments a write through `segment` reaches. In the clear state (port
// 0xD6 = 1) every plane whose active-low enable in bits 4-6 of 0xD8 is clear
// takes the byte too: bit 4 for 0xC000, bit 5 for 0xD000, bit 6 for 0xE000.
unsigned written_segments(int segment) {
  unsigned segments = 1u << segment;
  if (board.clear_mode & 1) {
    for (int other = 0; other < SEGMENT_COUNT; ++other)
      if (!(board.video_control & (0x10 << other))) segments |= 1u << other;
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
// three banks in turn for every row they store.
Routing routing_by_bank[16];
bool routing_by_bank_known[16];
Routing clear_state_routing;
const Routing* routing = nullptr;  // nullptr: a latch has changed

const Routing& current_routing() {
  if (!routing) {
    if (board.clear_mode & 1) {
      fill_routing(clear_state_routing);
      routing = &clear_state_routing;
    } else {
      int bank = board.bank_select & 0x0F;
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

// Bytes into a plane from offset on, going on at offset 0 past the end.
void copy_wrapping(std::uint8_t* plane, std::uint16_t offset, const std::uint8_t* source, std::size_t bytes) {
  std::size_t before_wrap = std::min<std::size_t>(bytes, PLANE_BYTES - offset);
  std::memcpy(plane + offset, source, before_wrap);
  std::memcpy(plane, source + before_wrap, bytes - before_wrap);
}

}  // namespace

void port_out(std::uint8_t port, std::uint8_t value) {
  check_break();
  if (observer.trace) trace_line("out %02X %02X\n", port, value);
  switch (port) {
    case PORT_BANK: board.bank_select = value; routing = nullptr; break;
    case PORT_CLEAR: board.clear_mode = value; routing = nullptr; break;
    case PORT_CONTROL: board.video_control = value; routing = nullptr; break;
    case PORT_INDEX: board.crtc_index = value; break;
    case PORT_DATA:
      if (board.crtc_index < CRTC_REGISTER_COUNT) board.crtc_registers[board.crtc_index] = value;
      window_follow_timing();
      break;
    default: break;  // no device answers; the write is lost
  }
}

std::uint8_t port_in(std::uint8_t port) {
  check_break();
  // Only the video control register reads back; every other port floats.
  std::uint8_t value = port == PORT_CONTROL ? board.video_control : 0xFF;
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
  const Routing& route = current_routing();
  int index = segment_index(segment);
  std::uint8_t high = static_cast<std::uint8_t>(word >> 8), low = static_cast<std::uint8_t>(word);
  std::size_t bytes = 2u * static_cast<unsigned>(count);
  for (int i = 0; i < route.write_count[index]; ++i) {
    std::uint8_t* plane = route.write_planes[index][i];
    if (high == low && offset + bytes <= PLANE_BYTES) {
      std::memset(plane + offset, high, bytes);
      continue;
    }
    std::uint16_t at = offset;
    for (int n = 0; n < count; ++n, at = static_cast<std::uint16_t>(at + 2)) {
      plane[at] = high;
      plane[static_cast<std::uint16_t>(at + 1)] = low;
    }
  }
}

void plane_move_in(std::uint16_t segment, std::uint16_t offset, const std::uint8_t* source, int count) {
  check_break();
  const Routing& route = current_routing();
  int index = segment_index(segment);
  auto bytes = static_cast<std::size_t>(count);
  for (int i = 0; i < route.write_count[index]; ++i) copy_wrapping(route.write_planes[index][i], offset, source, bytes);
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
