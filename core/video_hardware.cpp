#include "core/video_hardware.h"

PlanePosition plane_position = {SEGMENT_LEVEL_BIT_0, 0};

void read_plane_row(std::uint8_t* buffer) {
  for (int i = 0; i < ROW_BYTES_SHOWN; i += 2) {
    std::uint16_t word = z100::plane_read_word(plane_position.segment, static_cast<std::uint16_t>(plane_position.offset + i));
    buffer[i] = static_cast<std::uint8_t>(word >> 8);
    buffer[i + 1] = static_cast<std::uint8_t>(word);
  }
}

void write_plane_row(const std::uint8_t* buffer) {
  for (int i = 0; i < ROW_BYTES_SHOWN; i += 2) {
    std::uint16_t word = static_cast<std::uint16_t>(buffer[i] << 8 | buffer[i + 1]);
    z100::plane_write_word(plane_position.segment, static_cast<std::uint16_t>(plane_position.offset + i), word);
  }
}

#include "core/crtc_tables.h"

void crtc_load(const std::uint8_t* table) {
  for (std::uint8_t reg = 0; reg < CRTC_TABLE_LENGTH; ++reg) {
    z100::port_out(PORT_CRTC_INDEX, reg);
    z100::port_out(PORT_CRTC_DATA, table[reg]);
  }
}
