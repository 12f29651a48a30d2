// The host's window (window.cpp; no_window.cpp where SDL2's headers are
// missing, web/platform/page_screen.cpp on the page). Its thread never reads
// board.planes: the program's thread hands it a copy when it asks (at attend)
// and whenever the program comes to rest at a key wait, where nothing else
// would.
#pragma once

namespace z100 {

void window_follow_timing();   // after a CRT controller register is written
int window_key_descriptor();   // keys typed into the window, or -1
void window_hand_over_planes(bool asked_only);

}  // namespace z100
