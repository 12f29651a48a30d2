// Where decode_recorder keeps the values handed to its writer, in the
// directory it runs in.
#pragma once

inline constexpr const char* RECORDED_PIXELS = "recorded-pixels.bin";
