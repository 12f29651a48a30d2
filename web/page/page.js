// The page: runs dorvan320, dorvan640 or vantoro on a file given to it, one
// run at a time, each in a fresh instance of the program's WebAssembly build
// (a run is a process of its own and leaves nothing behind). The file is
// put under its own name in the instance's file system, the program is
// started with that name as typed at the prompt, and what the program saved
// there is offered as a download when it ends.
import { ConsolePane } from './console_pane.js';
import { convertPicture, takenAsGiven } from './convert.js';
import { browserTurn, drawPlanes } from './frame.js';
import { keyCodes, pageAction } from './keys.js';

const SCREEN_WIDTH = 640;
const SCREEN_HEIGHT = 480;
const DISK = '/disk';

// The extension each program adds to the name it is given, and its modes.
const DORVAN_MODES = [
  ['I', 'I: interlaced 640x480'],
  ['P', 'P: progressive (Korvex) 640x480'],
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
const fileChoice = document.getElementById('file');
const againButton = document.getElementById('again');
const saveButton = document.getElementById('save-png');
const statusLine = document.getElementById('status');
const monitor = document.getElementById('monitor');
const canvas = document.getElementById('screen');
const screen = canvas.getContext('2d');
const downloads = document.getElementById('downloads');
const advice = document.getElementById('advice');
const conversion = document.getElementById('conversion');
const consolePane = new ConsolePane(document.getElementById('console'));

// What the tests and the curious can read: the state of the page's run.
const run = {
  state: 'idle',  // 'loading', 'running', 'waiting' (at a key wait), 'ended'
  runs: 0,
  program: null,
  keyWaits: 0,
  framesShown: 0,  // canvases shown in this run while the program drew
  // onFrame: a function the tests may set, called after each of those
  exitStatus: null,
  error: null,
  conversion: null,  // what was done to the file before the run, or null
};
window.z100Page = run;

let chosenFile = null;        // {name, bytes}, as the visitor gave it
let givenFile = null;         // what the program is given: chosenFile, or the GIF87a made of it
let instance = null;          // the running program's module
let graphicsShown = false;
let keyQueue = [];
let keyWaiter = null;
let insideWait = false;       // the program has given the page back and goes on later
let screenshotCount = 0;
const compiled = {};          // program -> WebAssembly.Module, compiled once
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

// A program has been started and has not ended.
function busy() {
  return run.state === 'loading' || run.state === 'running' || run.state === 'waiting';
}

// The planes as the program left them, while a graphics timing is on; the
// monitor is dark at the text timing.
function showScreen() {
  if (graphicsShown && instance) {
    drawPlanes(screen, instance);
  } else {
    screen.fillStyle = '#000';
    screen.fillRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
  }
  monitor.classList.toggle('graphics', graphicsShown);
}

// Called by the program's key wait: the page shows the screen, then hands
// over the next key typed.
async function nextKeyCode() {
  insideWait = true;
  run.keyWaits += 1;
  await null;  // the wait has given the page back; the planes are as drawn
  showScreen();
  consolePane.scrollToEnd();
  setState('waiting');
  statusLine.textContent = `${run.program} waits for a key.`;
  const code = keyQueue.length ? keyQueue.shift() : await new Promise((resolve) => { keyWaiter = resolve; });
  insideWait = false;
  setState('running');
  return code;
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

async function compiledProgram(program) {
  if (!compiled[program]) compiled[program] = WebAssembly.compileStreaming(fetch(`${program}.wasm`));
  return compiled[program];
}

function readFileBytes(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

async function takeFile(file) {
  if (!file) return;
  if (busy()) {
    statusLine.textContent = `${run.program} is still running: end it with a key on the screen first.`;
    return;
  }
  chosenFile = { name: file.name, bytes: await readFileBytes(file) };
  againButton.disabled = false;
  startRun();
}

async function startRun() {
  const program = programChoice.value;
  Object.assign(run, {
    program, runs: run.runs + 1, keyWaits: 0, framesShown: 0, exitStatus: null, error: null, conversion: null,
  });
  setState('loading');
  givenFile = chosenFile;
  conversion.textContent = '';
  if (program !== 'vantoro' && !takenAsGiven(chosenFile.bytes, program)) {
    statusLine.textContent = `${chosenFile.name} is not a GIF87a picture that ${program} takes: converting it.`;
    const converted = await convertPicture(chosenFile.name, chosenFile.bytes, program).catch(() => null);
    // A file the browser cannot read either is given as it is, and the
    // program says what it makes of it.
    if (converted) {
      givenFile = { name: converted.name, bytes: converted.bytes };
      run.conversion = `${chosenFile.name} is not a GIF87a picture that ${program} takes: ${converted.notice}, `
        + `run as ${converted.name}.`;
      conversion.textContent = run.conversion;
    }
  }
  const argument = programArgument(givenFile.name, PROGRAMS[program].extension);
  const commandArguments = modeChoice.value ? [argument, modeChoice.value] : [argument];
  instance = null;
  keyQueue = [];
  keyWaiter = null;
  insideWait = false;
  graphicsShown = false;
  showScreen();
  // The last run's downloads go, and with them what their links held.
  for (const link of downloads.querySelectorAll('a')) URL.revokeObjectURL(link.href);
  downloads.replaceChildren();
  advice.replaceChildren();
  consolePane.startRun([program, ...commandArguments].join(' '));
  monitor.focus();
  statusLine.textContent = `${program} is running.`;
  const errorBytes = [];
  try {
    const [makeModule, wasm] = await Promise.all([import(`./${program}.mjs`), compiledProgram(program)]);
    instance = await makeModule.default({
      thisProgram: program,
      noInitialRun: true,
      stdin: () => null,
      stdout: (byte) => consolePane.write(byte),
      stderr: (byte) => errorBytes.push(byte),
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
    instance.FS.mkdir(DISK);
    instance.FS.chdir(DISK);
    instance.FS.writeFile(`${DISK}/${givenFile.name}`, givenFile.bytes);
    setState('running');
    instance.callMain(commandArguments);
  } catch (error) {
    if (error && error.name === 'ExitStatus') return;
    run.error = String(error);
    endRun(null, errorBytes);
  }
}

function endRun(status, errorBytes) {
  if (run.state === 'ended') return;
  run.exitStatus = status;
  showScreen();
  consolePane.endRun();
  consolePane.scrollToEnd();
  const errors = new TextDecoder().decode(new Uint8Array(errorBytes)).split('\n').filter((line) => line);
  for (const line of errors) {
    const item = document.createElement('p');
    item.textContent = line;
    advice.append(item);
  }
  if (instance) offerSavedFiles();
  statusLine.textContent = run.error
    ? `${run.program} stopped: ${run.error}`
    : `${run.program} ended with status ${status}. Give it another file, or run it again.`;
  setState('ended');
}

// The files the run left beside the one it was given (a saved picture
// file), and the GIF87a the page made, to carry to a real machine too.
function offerSavedFiles() {
  for (const name of instance.FS.readdir(DISK)) {
    if (name === '.' || name === '..' || (givenFile === chosenFile && name === chosenFile.name)) continue;
    const bytes = instance.FS.readFile(`${DISK}/${name}`);
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = name;
    link.textContent = `Download ${name} (${bytes.length} bytes)`;
    downloads.append(link);
    if (name.toLowerCase().endsWith(PROGRAMS.vantoro.extension)) downloads.append(showButton(name, bytes));
  }
}

// A saved picture file shown again by vantoro, without a trip to the disk.
function showButton(name, bytes) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = `Show ${name} with vantoro`;
  button.addEventListener('click', () => {
    if (run.state !== 'ended') return;
    chosenFile = { name, bytes };
    programChoice.value = 'vantoro';
    showModes();
    startRun();
  });
  return button;
}

// The shown picture as a PNG file named as the program's F12 names it, the
// picture's name with -screenN.
function saveScreenshot() {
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
    statusLine.textContent = `Screenshot: ${name}`;
  }, 'image/png');
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else monitor.requestFullscreen().catch(() => {});
}

// The largest whole multiple of 640x480 that fits, at least 1x; where even
// 1x does not fit, scaled down whole.
function fitScreen() {
  const fullscreen = document.fullscreenElement === monitor;
  const width = fullscreen ? window.innerWidth : document.documentElement.clientWidth - 32;
  const height = fullscreen ? window.innerHeight : Math.max(window.innerHeight - 160, SCREEN_HEIGHT);
  let scale = Math.floor(Math.min(width / SCREEN_WIDTH, height / SCREEN_HEIGHT));
  if (scale < 1) scale = Math.min(width / SCREEN_WIDTH, 1);
  canvas.style.width = `${SCREEN_WIDTH * scale}px`;
  canvas.style.height = `${SCREEN_HEIGHT * scale}px`;
}

document.addEventListener('keydown', (event) => {
  if (event.target.closest && event.target.closest('input, select, textarea')) return;
  const action = pageAction(event);
  if (action) {
    event.preventDefault();
    if (event.repeat) return;
    if (action === 'fullscreen') toggleFullscreen();
    else saveScreenshot();
    return;
  }
  if (run.state !== 'running' && run.state !== 'waiting') return;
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
  takeFile(event.dataTransfer.files[0]);
});
fileChoice.addEventListener('change', () => {
  takeFile(fileChoice.files[0]);
  fileChoice.value = '';
});
programChoice.addEventListener('change', showModes);
againButton.addEventListener('click', () => {
  if (chosenFile && !busy()) startRun();
});
saveButton.addEventListener('click', saveScreenshot);
window.addEventListener('resize', fitScreen);
document.addEventListener('fullscreenchange', fitScreen);

showModes();
fitScreen();
showScreen();
setState('idle');
