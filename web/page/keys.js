// Keys typed on the page as the Z-100's keyboard sends them, as the window
// delivers them: characters as themselves, Ctrl with a letter as its control
// code, and keys without a character as two codes, 0 and a scan code.

// The scan codes of the Z-100's keys without a character, by the browser's
// name of the key.
const EXTENDED_KEYS = {
  F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41, F8: 0x42, F9: 0x43, F10: 0x44,
  Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, ArrowLeft: 0x4b, ArrowRight: 0x4d,
  End: 0x4f, ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
};

const NAMED_KEYS = { Enter: 0x0d, Escape: 0x1b, Backspace: 0x08, Tab: 0x09 };

// Keys the browser keeps for itself while the screen has focus: Tab to move
// on from the screen, F5 to reload, and Ctrl, Alt or Meta with any key (find,
// reload, a new tab, ...), but Ctrl-C, the break the programs take at a wait.
export function browserKeeps(event) {
  if (event.key === 'Tab' || event.key === 'F5') return true;
  if (event.ctrlKey && !event.altKey && !event.metaKey && (event.key === 'c' || event.key === 'C')) return false;
  return event.ctrlKey || event.altKey || event.metaKey;
}

// What the page does with a key itself, before the program sees it.
export function pageAction(event) {
  if (event.key === 'F11' || (event.altKey && event.key === 'Enter')) return 'fullscreen';
  if (event.key === 'F12') return 'screenshot';
  return null;
}

// The codes a key press delivers, in order; none for a key the Z-100 has no
// code for (modifiers alone, F11 and up, a character beyond ASCII).
export function keyCodes(event) {
  const key = event.key;
  if (event.ctrlKey && /^[a-zA-Z]$/.test(key)) return [key.toLowerCase().charCodeAt(0) - 0x60];
  if (key in NAMED_KEYS) return [NAMED_KEYS[key]];
  if (key in EXTENDED_KEYS) return [0, EXTENDED_KEYS[key]];
  if (event.ctrlKey || event.metaKey) return [];
  if (key.length === 1 && key.charCodeAt(0) < 0x80) return [key.charCodeAt(0)];
  return [];
}
