// The key wait's source of codes: on the host the window's keys, standard
// input or a key's held second code (host_keys.cpp); on the page, the keys
// typed on it (web/platform/page_keys.cpp).
#pragma once

namespace z100 {

// One code, or -1 at the end of standard input.
int read_code();

}  // namespace z100
