// The page: runs dorvan320, dorvan640 or vantoro on a file given to it, one
// run at a time (a file given meanwhile is not run, and the visitor is told
// so), each in a fresh instance of the program's WebAssembly build
// (a run is a process of its own and leaves nothing behind). The file is
// put under its own name in the instance's file system, the program is
// started with that name as typed at the prompt, and what the program saved
// there is offered as a download when it ends.
import { ConsolePane } from './console_pane.js';
import { convertPicture, takenAsGiven } from './convert.js';
import { browserTurn, drawPlanes } from './frame.js';
import { browserKeeps, keyCodes, pageAction } from './keys.js';
import { LoadFailure, compileModule, fetchBytes, importModule } from './load.js';

const SCREEN_WIDTH = 640;
const SCREEN_HEIGHT = 480;
const DISK = '/disk';
// vantoro's plane images: with p, a wait before each, then the last wait.
const PLANE_IMAGES = 9;
const KEY_SPACE = 0x20;
const KEY_Q = 0x71;
const KEY_BREAK = 0x03;

// The extension each program adds to the name it is given, and its modes.
const DORVAN_MODES = [
  ['I', "I: the screen's interlaced timing, 640x480"],
  ['P', "P: the screen's progressive timing (Korvex), 640x480"],
  ['D', "D: print the image's size and colours only"],
];
const PROGRAMS = {
  dorvan640: { extension: '.gif', modes: DORVAN_MODES },
  dorvan320: { extension: '.gif', modes: DORVAN_MODES },
  vantoro: {
    extension: '.512',
    modes: [['', 'show the picture'], ['p', 'p: a key before each of the nine plane images']],
  },
};

const programChoice = document.getElementById('program');
const modeChoice = document.getElementById('mode');
const ditherChoice = document.getElementById('dither');
const fileChoice = document.getElementById('file');
const fileName = document.getElementById('file-name');
const sampleButton = document.getElementById('sample');
const againButton = document.getElementById('again');
const saveButton = document.getElementById('save-png');
const statusLine = document.getElementById('status');
const monitor = document.getElementById('monitor');
const canvas = document.getElementById('screen');
const screen = canvas.getContext('2d');
const downloads = document.getElementById('downloads');
const advice = document.getElementById('advice');
const texts = document.getElementById('texts');
const beside = document.getElementById('beside');
const conversion = document.getElementById('conversion');
const waitKeys = document.getElementById('wait-keys');
const consolePane = new ConsolePane(document.getElementById('console'));

// What the tests and the curious can read: the state of the page's run.
const run = {
  state: 'idle',  // 'loading', 'running', 'waiting' (at a key wait), 'ended'
  runs: 0,
  program: null,
  mode: null,
  keyWaits: 0,
  framesShown: 0,  // canvases shown in this run while the program drew
  // onFrame: a function the tests may set, called after each of those
  exitStatus: null,
  error: null,
  conversion: null,  // what was done to the file before the run, or null
  convertedAt: null,  // performance.now() when that was done
  loadFailure: null,  // what could not be fetched for the run, in words, or null
  refused: null,  // the last file given while this run went on, not run
  runBy: null,  // the program that ran a .512 given while a DORVAN build was chosen, or null
  // performance.now() when the run was asked for, and when the screen was
  // last drawn at a key wait (the benchmark's page timing)
  askedAt: null,
  waitShownAt: null,
};
window.z100Page = run;

let chosenFile = null;        // {name, bytes, runAs}, as the visitor gave it (runAs: see requestRun)
let givenFile = null;         // what the program is given: chosenFile, or the GIF87a made of it
let instance = null;          // the running program's module
let graphicsShown = false;
let keyQueue = [];
let keyWaiter = null;
let insideWait = false;       // the program has given the page back and goes on later
let screenshotCount = 0;
let commandShown = false;     // this run's command line is in the text pane
let refusal = '';             // said after the status while the run goes on
let refusedNames = [];        // the files given while the run goes on, not run
const loaded = {};            // program -> its module's maker and WebAssembly.Module, once both came
// Frames while the program draws come every frame's time; with
// ?frame-reads=N they come every N reads of the file instead, so that a
// test sees the drawing go on without depending on a clock.
const frameReads = Number(new URLSearchParams(window.location.search).get('frame-reads')) || 0;

function showModes() {
  const previous = modeChoice.value;
  modeChoice.replaceChildren();
  for (const [value, label] of PROGRAMS[programChoice.value].modes) modeChoice.add(new Option(label, value));
  if ([...modeChoice.options].some((option) => option.value === previous)) modeChoice.value = previous;
}

// The name the program is given: the file's name without the extension the
// program adds, as a user types it; a file with another extension is given
// whole, and the program then says, as it would natively, that it cannot
// open the name with its extension added.
function programArgument(fileName, extension) {
  const cut = fileName.length - extension.length;
  return cut > 0 && fileName.slice(cut).toLowerCase() === extension ? fileName.slice(0, cut) : fileName;
}

function setState(state) {
  run.state = state;
  document.body.dataset.state = state;
}

// The status line: what the run does, then whatever was refused meanwhile.
let currentStatus = '';
function setStatus(text) {
  currentStatus = text;
  statusLine.textContent = refusal ? `${text} ${refusal}` : text;
}

// A program has been started and has not ended.
function busy() {
  return run.state === 'loading' || run.state === 'running' || run.state === 'waiting';
}

// A picture is on the screen: the program holds a graphics timing.
function pictureShown() {
  return graphicsShown && instance !== null;
}

// The planes as the program left them, while a graphics timing is on; the
// monitor is dark at the text timing, and there is no picture to save.
function showScreen() {
  if (pictureShown()) {
    drawPlanes(screen, instance);
  } else {
    screen.fillStyle = '#000';
    screen.fillRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
  }
  monitor.classList.toggle('graphics', pictureShown());
  saveButton.hidden = !pictureShown();
}

// Called by the program's key wait: the page shows the screen, then hands
// over the next key typed.
async function nextKeyCode() {
  insideWait = true;
  run.keyWaits += 1;
  await null;  // the wait has given the page back; the planes are as drawn
  showScreen();
  run.waitShownAt = performance.now();
  consolePane.scrollToEnd();
  setState('waiting');
  const { sentence, keys } = keysAtWait(monitor.classList.contains('keys-beside') ? 'beside' : 'below');
  setStatus(sentence);
  showWaitKeys(keys);
  const code = keyQueue.length ? keyQueue.shift() : await new Promise((resolve) => { keyWaiter = resolve; });
  showWaitKeys([]);
  insideWait = false;
  setState('running');
  return code;
}

// What a key does at this wait, by the program's own rules, in words and
// as keys on the page `where` (beside or below) the screen: a touch screen
// has no keyboard to raise, and the screen takes keys only from one. One
// line at 1366 pixels, so that what lies below the screen stays in view.
function keysAtWait(where) {
  const waits = `waits for a key (typed on the screen, or tapped ${where} it)`;
  if (run.program === 'vantoro') {
    if (run.mode === 'p' && run.keyWaits <= PLANE_IMAGES) {
      return {
        sentence: `vantoro ${waits} before plane image ${run.keyWaits} of ${PLANE_IMAGES}: `
          + 'any key goes on, Ctrl-C ends the run.',
        keys: [['Go on', KEY_SPACE], ['End the run (Ctrl-C)', KEY_BREAK]],
      };
    }
    return { sentence: `vantoro ${waits}: any key ends the run.`, keys: [['End the run', KEY_SPACE]] };
  }
  const saved = `${run.argument}.512`;
  return {
    sentence: `${run.program} ${waits}: Q saves ${saved}, any other key ends the run.`,
    keys: [[`Save ${saved} (Q)`, KEY_Q], ['End without saving', KEY_SPACE]],
  };
}

// The keys of this wait as buttons, each sending its key once; none
// between waits.
function showWaitKeys(keys) {
  waitKeys.replaceChildren(...keys.map(([label, code]) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.addEventListener('click', () => {
      if (run.state !== 'waiting' || !waitKeys.contains(button)) return;
      for (const other of waitKeys.children) other.disabled = true;
      queueKey(code);
      monitor.focus({ preventScroll: true });
    });
    return button;
  }));
}

// Called by the program every frame's time while it draws: the canvas shows
// the planes as they are now, and the browser has its turn before the
// program goes on.
async function showFrame() {
  insideWait = true;
  await null;
  showScreen();
  consolePane.scrollToEnd();
  run.framesShown += 1;
  if (run.onFrame) run.onFrame();
  await browserTurn();
  insideWait = false;
}

function queueKey(code) {
  if (keyWaiter) {
    const resolve = keyWaiter;
    keyWaiter = null;
    resolve(code);
  } else {
    keyQueue.push(code);
  }
}

// The program's module maker and its compiled WebAssembly, fetched once
// they both came; after a failure the next run fetches them again.
function loadProgram(program) {
  if (!loaded[program]) {
    loaded[program] = Promise.all([importModule(`${program}.mjs`), compileModule(`${program}.wasm`)]);
    loaded[program].catch(() => { delete loaded[program]; });
  }
  return loaded[program];
}

function readFileBytes(file) {
  return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
}

// A fresh instance of the program: a process of its own, its output to the
// text pane and to `errorBytes`, its key waits and frames through the page.
// Its disk's folder is made and made current with it, so that an instance
// made ahead has that done before the run.
async function makeInstance(program, errorBytes) {
  const [makeModule, wasm] = await loadProgram(program);
  const made = await makeModule({
    thisProgram: program,
    noInitialRun: true,
    stdin: () => null,
    stdout: (byte) => consolePane.write(byte),
    stderr: (byte) => takeErrorByte(errorBytes, byte),
    nextKeyCode,
    showFrame,
    frameReads,
    followTiming: (graphics) => { graphicsShown = graphics; },
    instantiateWasm: (imports, receive) => {
      WebAssembly.instantiate(wasm, imports).then((made) => receive(made, wasm));
      return {};
    },
    // Every end of the process (dos_exit, a break) comes here. A wait's or
    // a frame's unwinding ends main's call too, inside it: that is no end.
    quit: (status, toThrow) => {
      if (!insideWait) {
        if (!toThrow || toThrow.name !== 'ExitStatus') run.error = String(toThrow);
        endRun(status, errorBytes);
      }
      throw toThrow;
    },
  });
  made.FS.mkdir(DISK);
  made.FS.chdir(DISK);
  return made;
}

// Standard error, shown as it comes: a line in the advice once its line
// feed came (a native program's line reaches the terminal then);
// `errorBytes` gathers the bytes of the line not yet complete.
function takeErrorByte(errorBytes, byte) {
  if (byte === 0x0a) showErrorLine(errorBytes);
  else errorBytes.push(byte);
}

function showErrorLine(errorBytes) {
  const line = new TextDecoder().decode(new Uint8Array(errorBytes.splice(0)));
  if (!line.trim()) return;
  const item = document.createElement('p');
  item.textContent = line;
  advice.append(item);
  beside.scrollTop = beside.scrollHeight;
}

// A fresh instance of the program, being made: its promise, and the array
// that gathers its standard error's line not yet shown.
function newInstance(program) {
  const errorBytes = [];
  const making = makeInstance(program, errorBytes);
  making.catch(() => {});  // told where it is awaited
  return { program, errorBytes, making };
}

// The next run's instance, made while the page waits for a file, for the
// program chosen: making it, and mapping the memory of its planes and of
// the canvas's dots (page_screen.cpp), then cost the run nothing. It is as
// fresh as one made at the run: its main has not run. One that failed to
// come is dropped; the run makes its own.
let spare = null;

function makeSpare() {
  const program = programChoice.value;
  if (busy() || (spare && spare.program === program)) return;
  const made = newInstance(program);
  spare = made;
  made.making.then((module) => module._page_map_memory(), () => {
    if (spare === made) spare = null;
  });
}

// Every way of starting a run comes here: the file chooser, a drop, Run
// again, the sample, a saved picture shown again. One run at a time: while
// one goes on (from the moment it is asked for, before the file's bytes are
// read), a file given is not run, and the status says so until the run
// ends. `read` gives the file's bytes. The program and the mode are the
// ones chosen, read now, when the file is given; `runAs`, if given, is a
// function that gives those of a file that names its own program (the
// sample, a saved picture shown again) for this run alone: the choice
// stays as the visitor left it.
function requestRun(name, read, runAs = null) {
  if (busy()) {
    run.refused = name;
    if (!refusedNames.includes(name)) refusedNames.push(name);
    const names = refusedNames.length > 1
      ? `${refusedNames.slice(0, -1).join(', ')} and ${refusedNames.at(-1)} were` : `${name} was`;
    refusal = `${names} not run: one run at a time, and ${run.program} is still running on ${run.file}. `
      + `End it with a key (typed on the screen, or tapped by it), `
      + `then give ${refusedNames.length > 1 ? 'them' : name} again.`;
    setStatus(currentStatus);
    return;
  }
  const settings = runAs ? runAs() : { program: programChoice.value, mode: modeChoice.value };
  startRun(name, read, settings, runAs);
}

// A file given while a DORVAN build is chosen that has the extension
// vantoro adds is a picture file: vantoro shows it, in its plain mode.
function programFor(name, { program, mode }) {
  if (program !== 'vantoro' && name.toLowerCase().endsWith(PROGRAMS.vantoro.extension)) {
    return { program: 'vantoro', mode: '', runBy: 'vantoro' };
  }
  return { program, mode, runBy: null };
}

function takeFile(file) {
  if (file) requestRun(file.name, () => readFileBytes(file));
}

async function startRun(name, read, settings, runAs) {
  // The file's bytes are asked for first: the browser reads them while the
  // page makes ready.
  const reading = read();
  reading.catch(() => {});  // told where it is awaited
  const chosenProgram = settings.program;
  const { program, mode, runBy } = programFor(name, settings);
  Object.assign(run, {
    program, mode, runBy, argument: null, runs: run.runs + 1, keyWaits: 0, framesShown: 0, exitStatus: null, error: null,
    conversion: null, convertedAt: null, loadFailure: null, refused: null, file: name, askedAt: performance.now(),
    waitShownAt: null,
  });
  // The page is this run's from here: keys typed from now on are its own,
  // kept for its first waits as a pipe keeps them.
  setState('loading');
  refusal = '';
  refusedNames = [];
  keyQueue = [];
  keyWaiter = null;
  insideWait = false;
  graphicsShown = false;
  instance = null;
  commandShown = false;
  fileName.textContent = name;
  // The screen keeps its size (fitScreen): what lies around it keeps its room.
  conversion.textContent = '';
  // The last run's downloads go, and with them what their links held.
  for (const link of downloads.querySelectorAll('a')) URL.revokeObjectURL(link.href);
  downloads.replaceChildren();
  advice.replaceChildren();
  showScreen();
  monitor.focus();
  // The program's instance: the one made ahead for it while the page
  // waited (or, where that one did not come, one made now), else one made
  // now, while the file is read.
  const ahead = spare && spare.program === program ? spare : null;
  spare = null;
  const { errorBytes, making } = ahead
    ? { errorBytes: ahead.errorBytes, making: ahead.making.catch(() => makeInstance(program, ahead.errorBytes)) }
    : newInstance(program);
  making.catch(() => {});  // told where it is awaited
  // What the page is about while it prepares the run, for the status if
  // that fails; null once the program runs.
  let step = `read ${name}`;
  try {
    setStatus(`Reading ${name}.`);
    chosenFile = { name, bytes: await reading, runAs };
    againButton.disabled = false;
    givenFile = chosenFile;
    if (runBy) {
      conversion.textContent = `${name} is a picture file, which vantoro shows: `
        + `run by vantoro (${chosenProgram} stays chosen).`;
    }
    // Mode D only reports what the file holds: the file is given as it is.
    if (program !== 'vantoro' && mode !== 'D' && !takenAsGiven(chosenFile.bytes, program)) {
      step = `make ${name} a GIF87a`;
      const converting = `${name} is not a GIF87a picture that ${program} takes: converting it`;
      setStatus(`${converting}.`);
      // A file the browser cannot read either is given as it is, and the
      // program says what it makes of it.
      const converted = await convertPicture(name, chosenFile.bytes, program, ditherChoice.value,
        (percent) => setStatus(`${converting} (${percent}%).`));
      run.convertedAt = performance.now();
      if (converted) {
        givenFile = { name: converted.name, bytes: converted.bytes };
        run.conversion = `${name} is not a GIF87a picture that ${program} takes: ${converted.notice}, `
          + `run as ${converted.name}.`;
        conversion.textContent = run.conversion;
        // Offered at once, to be carried to a real machine whatever the run does.
        offerFile(converted.name, converted.bytes);
      }
    }
    const argument = programArgument(givenFile.name, PROGRAMS[program].extension);
    run.argument = argument;
    const commandArguments = mode ? [argument, mode] : [argument];
    consolePane.startRun([program, ...commandArguments].join(' '));
    commandShown = true;
    setStatus(`${program} is running.`);
    step = `load ${program}`;
    instance = await making;
    step = null;
    instance.FS.writeFile(`${DISK}/${givenFile.name}`, givenFile.bytes);
    setState('running');
    instance.callMain(commandArguments);
  } catch (error) {
    if (error && error.name === 'ExitStatus') return;
    if (step) run.loadFailure = `The page could not ${step}: ${error instanceof LoadFailure ? error.message : error}.`;
    else run.error = String(error);
    endRun(null, errorBytes);
  }
}

function endRun(status, errorBytes) {
  if (run.state === 'ended') return;
  run.exitStatus = status;
  showWaitKeys([]);
  showScreen();
  if (commandShown) consolePane.endRun();
  consolePane.scrollToEnd();
  showErrorLine(errorBytes);
  if (instance) offerSavedFiles();
  // A refusal's reason is the program's last line; it is said here too, at
  // the top, beside the status.
  const reason = status && commandShown ? sentence(consolePane.lastLine()) : '';
  refusal = '';
  refusedNames = [];
  if (run.loadFailure) {
    setStatus(`${run.loadFailure} Give the file again, or press Run again, to try once more.`);
  } else if (run.error) {
    setStatus(`${run.program} stopped: ${sentence(run.error)}`);
  } else {
    setStatus(`${run.program} ended with status ${status}${reason ? `: ${reason}` : '.'} `
      + 'Give it another file, or run it again.');
  }
  setState('ended');
  setTimeout(makeSpare, 0);
}

// A line the page says as a sentence: with its stop.
function sentence(text) {
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// The files the run left beside the one it was given (a saved picture
// file); the GIF87a the page made was offered when it was made.
function offerSavedFiles() {
  for (const name of instance.FS.readdir(DISK)) {
    if (name === '.' || name === '..' || name === givenFile.name) continue;
    offerFile(name, instance.FS.readFile(`${DISK}/${name}`));
  }
}

function offerFile(name, bytes) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  link.download = name;
  link.textContent = `Download ${name} (${bytes.length} bytes)`;
  downloads.append(link);
  if (name.toLowerCase().endsWith(PROGRAMS.vantoro.extension)) downloads.append(showButton(name, bytes));
}

// A saved picture file shown again by vantoro, without a trip to the disk.
function showButton(name, bytes) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = `Show ${name} with vantoro`;
  button.addEventListener('click', () => requestRun(name, async () => bytes, SHOWN_BY_VANTORO));
  return button;
}

const SHOWN_BY_VANTORO = () => ({ program: 'vantoro', mode: '' });

// The shown picture as a PNG file named as the program's F12 names it, the
// picture's name with -screenN; only while there is a picture.
function saveScreenshot() {
  if (!pictureShown()) return;
  const base = chosenFile ? chosenFile.name.replace(/\.[^.]*$/, '') : 'screen';
  screenshotCount += 1;
  const name = `${base}-screen${screenshotCount}.png`;
  canvas.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    // The browser has taken the file by the time this task is over.
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
    setStatus(`The screen is saved as ${name}.`);
  }, 'image/png');
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else monitor.requestFullscreen().catch(() => {});
}

// The screen at the largest whole multiple of 640x480 that fits the window
// with the rest of the page's top: what lies above it (the controls, the
// status) and below it (the text pane, the advice), so that a refusal's
// reason is in view with the screen. Where even 1x does not fit, scaled
// down, to half at least while the width allows. The parts around it keep
// their room from run to run (page.css: the file's name of one width, the
// box beside the text pane), so that the screen keeps its size: it is sized
// anew only when the window or the controls above it change.
const SMALLEST_SCALE = 0.5;
const KEYS_ROOM = 240;
const MARGIN = 16;

function fitScreen() {
  let width, height;
  if (document.fullscreenElement === monitor) {
    width = window.innerWidth;
    height = window.innerHeight;
  } else {
    const box = monitor.getBoundingClientRect();
    const above = box.top + window.scrollY;
    const below = texts.getBoundingClientRect().bottom - box.bottom;
    width = document.documentElement.clientWidth - 2 * MARGIN;
    height = window.innerHeight - above - below - MARGIN / 2;
  }
  let scale = Math.floor(Math.min(width / SCREEN_WIDTH, height / SCREEN_HEIGHT));
  if (scale < 1) scale = Math.min(width / SCREEN_WIDTH, Math.max(height / SCREEN_HEIGHT, SMALLEST_SCALE), 1);
  canvas.style.width = `${SCREEN_WIDTH * scale}px`;
  canvas.style.height = `${SCREEN_HEIGHT * scale}px`;
  // Below 1x whole squares would drop or double dots: the browser's
  // smoothing keeps every dot's share.
  canvas.classList.toggle('smooth', scale < 1);
  // The wait's keys beside the screen where the band leaves them room.
  monitor.classList.toggle('keys-beside', (width - SCREEN_WIDTH * scale) / 2 >= KEYS_ROOM);
}

// Keys reach the program only while the screen has focus, and not those
// the browser keeps (keys.js); typed while the program loads, they wait
// for it. F11 and F12 are the page's there, F12 only while there is a
// picture to save.
monitor.addEventListener('keydown', (event) => {
  // A key on one of the wait's buttons is the button's (Enter, Space).
  if (event.target !== monitor) return;
  const action = pageAction(event);
  if (action === 'screenshot' && !pictureShown()) return;
  if (action) {
    event.preventDefault();
    if (event.repeat) return;
    if (action === 'fullscreen') toggleFullscreen();
    else saveScreenshot();
    return;
  }
  if (!busy() || browserKeeps(event)) return;
  const codes = keyCodes(event);
  if (!codes.length) return;
  event.preventDefault();
  for (const code of codes) queueKey(code);
});

// A break thrown out of a resumed key wait ends there; it is the run's end.
window.addEventListener('unhandledrejection', (event) => {
  if (event.reason && event.reason.name === 'ExitStatus') event.preventDefault();
});

for (const name of ['dragenter', 'dragover']) {
  document.addEventListener(name, (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
}
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  // Files dropped together: the first runs, the others are told not run.
  for (const file of event.dataTransfer.files) takeFile(file);
});
// The field is emptied so that the same file chosen again is a change too;
// the name given stays shown beside it (file-name).
fileChoice.addEventListener('change', () => {
  takeFile(fileChoice.files[0]);
  fileChoice.value = '';
});
programChoice.addEventListener('change', () => {
  showModes();
  fitScreen();
  makeSpare();
});
againButton.addEventListener('click', () => {
  const file = chosenFile;
  if (file) requestRun(file.name, async () => file.bytes, file.runAs);
});
// The sample picture of scripts/show-sample.sh, run as it runs it, by
// dorvan320 (the build it is made for), in the DORVAN mode chosen (I while
// vantoro is chosen); the program chosen stays chosen.
const SAMPLE_RUN = () => ({
  program: 'dorvan320',
  mode: programChoice.value === 'vantoro' ? DORVAN_MODES[0][0] : modeChoice.value,
});
sampleButton.addEventListener('click', () => {
  requestRun('sample.GIF', () => fetchBytes('sample.GIF'), SAMPLE_RUN);
});
saveButton.addEventListener('click', saveScreenshot);
// Another dither shows its picture at once: the last file, converted, is
// run again with it (where no run goes on; else it is the next run's).
ditherChoice.addEventListener('change', () => {
  if (!busy() && chosenFile && givenFile !== chosenFile) againButton.click();
});
window.addEventListener('resize', fitScreen);
document.addEventListener('fullscreenchange', fitScreen);

showModes();
showScreen();
fitScreen();
setState('idle');
makeSpare();
