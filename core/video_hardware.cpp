#include "core/video_hardware.h"

PlanePosition plane_position = {SEGMENT_LEVEL_BIT_0, 0};

void read_plane_row(std::uint8_t* buffer) {
  z100::plane_move_out(plane_position.segment, plane_position.offset, buffer, ROW_BYTES_SHOWN);
}

void write_plane_row(const std::uint8_t* buffer) {
  z100::plane_move_in(plane_position.segment, plane_position.offset, buffer, ROW_BYTES_SHOWN);
}

#include "core/crtc_tables.h"

void crtc_load(const std::uint8_t* table) {
  for (std::uint8_t reg = 0; reg < CRTC_TABLE_LENGTH; ++reg) {
    z100::port_out(PORT_CRTC_INDEX, reg);
    z100::port_out(PORT_CRTC_DATA, table[reg]);
  }
}
