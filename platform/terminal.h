// The host's terminal as the Z-100's keyboard (terminal.cpp). The page has
// none: web/platform/page_keys.cpp stands in for what dos.cpp asks of it.
#pragma once

#include <cstdint>

namespace z100 {

bool terminal_is_ours(int descriptor);  // a terminal, and this process in its foreground
void terminal_begin_wait();             // raw and without echo, when it is ours
void terminal_end_wait();               // as it was before
void terminal_drop_typed_keys();        // keys typed and not read are not left for the shell
// Async-signal-safe, for a stop and a continue in the middle of a wait: the
// terminal as it was before the wait, and raw again when it is ours.
void terminal_put_back();
void terminal_take_again();
// A byte read that ended an escape sequence and is the next key itself.
bool terminal_key_pending();
// One key from standard input: the number of codes (1, or 2 for a key sent
// as 0 and a scan code, or ESC and a character), 0 when nothing is to be
// delivered yet, -1 at the end of the input.
int terminal_read_key(std::uint8_t codes[2]);

}  // namespace z100
