// The page's keyboard. The page queues the codes of the keys typed on it as
// the window does (page.js); a key wait takes one code, and while none is
// there it hands the page back to the browser (Asyncify unwinds the wait and
// resumes it when a code comes), so the page never blocks.
#include <emscripten.h>

#include "platform/host_keys.h"
#include "platform/terminal.h"

// Resolves with the next code the page has queued.
EM_ASYNC_JS(int, next_page_code, (), { return await Module.nextKeyCode(); });

namespace z100 {

int read_code() { return next_page_code(); }

// The page has no terminal: no terminal is ever ours, and there is nothing
// of one to put back.
bool terminal_is_ours(int) { return false; }
void terminal_end_wait() {}
void terminal_drop_typed_keys() {}
void terminal_put_back() {}
void terminal_take_again() {}

}  // namespace z100
