// The picture file: the shown bytes of all nine planes, 345600 bytes, in the
// order blue, red, green banks and, in each, segments 0xC000, 0xD000,
// 0xE000; each plane 480 rows of 80 bytes, top row first.
#pragma once

constexpr long PICTURE_FILE_SIZE = 345600;

// Saves the planes as base_name + ".512". Returns with the file complete and
// closed; every failure ends the process.
void save_picture_file(const char* base_name);
