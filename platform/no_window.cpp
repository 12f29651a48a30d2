// Built where SDL2's headers are missing: the simulated screen has no window.
#include "platform/window.h"

namespace z100 {

void window_follow_timing() {}
int window_key_descriptor() { return -1; }
void window_hand_over_planes(bool) {}

}  // namespace z100
