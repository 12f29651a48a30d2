// The Z-100's text screen in a pane: the bytes a program writes to standard
// output shown as its screen shows them. A line feed starts a new line (the
// C library of MS-DOS writes it as CR LF), a carriage return goes back to the
// line's start and a backspace one column, a tab is kept and shown at the
// screen's stops of eight columns, a BEL beeps, and the escape sequences of
// the Z-100's terminal are taken as commands and not shown: ESC x n and
// ESC y n set and reset mode n (mode 5: the cursor is off), ESC Y r c places
// the cursor, ESC E clears the screen, any other ESC c is a command of two
// bytes that the pane has no use for.
const ESCAPE = 0x1b;
const CURSOR_MODE = '5';

export class ConsolePane {
  constructor(element) {
    this.element = element;
    this.cursor = document.createElement('span');
    this.cursor.className = 'cursor';
    this.element.append(this.cursor);
    this.audio = null;
  }

  // A command line as typed at the MS-DOS prompt, then the run's own text in
  // an element of its own.
  startRun(commandLine) {
    const prompt = document.createElement('span');
    prompt.className = 'command';
    prompt.textContent = `A>${commandLine}\n`;
    this.output = document.createElement('span');
    this.output.className = 'output';
    this.cursor.before(prompt, this.output);
    this.lines = [''];
    this.column = 0;
    this.pending = [];  // the bytes of an escape sequence not yet complete
    this.setCursorShown(true);
  }

  endRun() {
    // The next prompt starts on a line of its own.
    if (this.lines[this.lines.length - 1] !== '') this.output.append('\n');
    this.setCursorShown(true);
  }

  // The run's last line that holds more than blanks, trimmed; '' if none.
  lastLine() {
    const shown = this.lines.filter((line) => line.trim());
    return shown.length ? shown[shown.length - 1].trim() : '';
  }

  setCursorShown(shown) {
    this.cursor.hidden = !shown;
  }

  write(byte) {
    if (this.pending.length || byte === ESCAPE) {
      this.pending.push(byte);
      this.takeEscape();
    } else if (byte === 0x0a) {
      this.lines.push('');
      this.column = 0;
    } else if (byte === 0x0d) {
      this.column = 0;
    } else if (byte === 0x08) {
      this.column = Math.max(0, this.column - 1);
    } else if (byte === 0x07) {
      this.beep();
    } else {
      this.put(String.fromCharCode(byte));
    }
    this.show();
  }

  // A character at the cursor, over what stood there.
  put(character) {
    const last = this.lines.length - 1;
    const line = this.lines[last].padEnd(this.column);
    this.lines[last] = line.slice(0, this.column) + character + line.slice(this.column + 1);
    this.column += 1;
  }

  takeEscape() {
    const sequence = this.pending;
    if (sequence.length < 2) return;
    const command = String.fromCharCode(sequence[1]);
    if ((command === 'x' || command === 'y') && sequence.length < 3) return;
    if (command === 'Y' && sequence.length < 4) return;
    this.pending = [];
    if (command === 'x' || command === 'y') {
      if (String.fromCharCode(sequence[2]) === CURSOR_MODE) this.setCursorShown(command === 'y');
    } else if (command === 'E') {
      this.clear();
    }
  }

  clear() {
    for (const node of [...this.element.childNodes]) if (node !== this.cursor && node !== this.output) node.remove();
    this.lines = [''];
    this.column = 0;
  }

  show() {
    this.output.textContent = this.lines.join('\n');
  }

  // Scrolled to its last line. Only when the program gives the page back,
  // and then just before the browser paints, where the page is laid out
  // anyway: read at once, its height would lay out the page a second time.
  scrollToEnd() {
    if (this.scrollWanted) return;
    this.scrollWanted = true;
    requestAnimationFrame(() => {
      this.scrollWanted = false;
      this.element.scrollTop = this.element.scrollHeight;
    });
  }

  // The Z-100's bell: a short tone, where the browser lets the page sound one.
  beep() {
    try {
      this.audio = this.audio || new AudioContext();
      const tone = this.audio.createOscillator();
      const volume = this.audio.createGain();
      tone.type = 'square';
      tone.frequency.value = 1000;
      volume.gain.value = 0.05;
      tone.connect(volume).connect(this.audio.destination);
      tone.start();
      tone.stop(this.audio.currentTime + 0.15);
    } catch {
      // No sound here; the picture is complete all the same.
    }
  }
}
