/*
 * Copies single rows between a buffer and plane memory at plane_position, which callers must
 * advance themselves.
 */
#include "core/video_hardware.h"

PlanePosition plane_position = {SEGMENT_LEVEL_BIT_0, 0};

// The caller selects the bank beforehand; plane_position holds none.
void read_plane_row(std::uint8_t* buffer) {
  z100::plane_move_out(plane_position.segment, plane_position.offset, buffer, ROW_BYTES_SHOWN);
}

void write_plane_row(const std::uint8_t* buffer) {
  z100::plane_move_in(plane_position.segment, plane_position.offset, buffer, ROW_BYTES_SHOWN);
}
