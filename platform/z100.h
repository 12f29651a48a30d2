// The machine as the programs see it: a Zenith Z-100 with colour video RAM and
// the 512-colour video board, running MS-DOS. This header, with the numbers
// of the hardware in z100_hardware.h, is all of platform/ that the system
// includes; everything behind it may be the real machine or a stand-in.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/z100_hardware.h"

namespace z100 {

// I/O ports. Only the video control register is ever read back.
void port_out(std::uint8_t port, std::uint8_t value);
std::uint8_t port_in(std::uint8_t port);

// Plane memory: segment is 0xC000, 0xD000 or 0xE000, offset 0..65535. Which
// bank of the board answers is decided by the bank-select port.
std::uint8_t plane_read(std::uint16_t segment, std::uint16_t offset);
void plane_write(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
// The string instructions over plane memory, each byte reaching the planes
// a store at its offset would reach; offsets wrap within the segment.
// REP STOSW: count words (at most 32768) of one word, bits 15-8 of each at
// the lower offset (the leftmost dot of a word in its most significant bit);
void plane_fill_words(std::uint16_t segment, std::uint16_t offset, std::uint16_t word, int count);
// REP MOVSB: count bytes (at most 65536) from a buffer into plane memory;
void plane_move_in(std::uint16_t segment, std::uint16_t offset, const std::uint8_t* source, int count);
// REP MOVSB: count bytes from plane memory into a buffer.
void plane_move_out(std::uint16_t segment, std::uint16_t offset, std::uint8_t* destination, int count);

// The identification bytes at 0x0040:offset (offsets 0 and 3 are used).
std::uint8_t identification_byte(std::uint16_t offset);

// MS-DOS services.
// Function 09h: prints the bytes of text up to the '$', which is not printed.
void dos_print_string(const char* text);
// Function 08h: one key from the keyboard, without echo. Ctrl-C here ends the
// process through the break handling and does not return.
std::uint8_t dos_read_key();
// Opens a file stream as fopen does, with MS-DOS's case-blind names, for
// reading ("rb") only a plain file. A file opened for writing ("wb") takes
// the place of an existing file of that name only once dos_close has closed
// it complete; until then, and if any write fails, the old file stays.
std::FILE* dos_open(const char* name, const char* mode);
// The host's name of the first file that dos_open opened for reading, each
// folder and the file as found without regard to case: for advice about it.
const char* dos_found_name();
// The reason, in words, that a call of dos_open or dos_close failed with
// (errno): the host's own text, or where the host has none (a name that is
// a FIFO or a device) the file system's.
const char* dos_error_text(int error);
// A name as it is shown on standard error: quoted as a shell would need it,
// its control characters escaped, so that none reaches the terminal. Valid
// until the next call.
const char* dos_quoted_name(const char* name);
// Closes a stream of dos_open: 0, or EOF when a file being written could not
// be completed and put in place.
int dos_close(std::FILE* stream);
// Ends the process with the given status, flushing every stream.
[[noreturn]] void dos_exit(int status);

}  // namespace z100
