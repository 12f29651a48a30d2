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
  convertedAt: null,  // performance.now() when that was done
  loadFailure: null,  // what could not be fetched for the run, in words, or null
  refused: null,  // the last file given while this run went on, not run
  // performance.now() when the run was asked for, and when the screen was
  // last drawn at a key wait (the benchmark's page timing)
  askedAt: null,
  waitShownAt: null,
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
let commandShown = false;     // this run's command line is in the text pane
let refusal = '';             // said after the status while the run goes on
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
  setStatus(`${run.program} waits for a key on the screen.`);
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
  made.FS.mkdir(DISK);
  made.FS.chdir(DISK);
  return made;
}

// A fresh instance of the program, being made: its promise, and the array
// that gathers its standard error.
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
// ends. `read` gives the file's bytes; `program` is the one to run, else the
// chosen one.
function requestRun(name, read, program = null) {
  if (busy()) {
    run.refused = name;
    refusal = `${name} was not run: one run at a time, and ${run.program} is still running on ${run.file}. `
      + `End it with a key on the screen, then give ${name} again.`;
    setStatus(currentStatus);
    return;
  }
  if (program) {
    programChoice.value = program;
    showModes();
  }
  startRun(name, read);
}

function takeFile(file) {
  if (file) requestRun(file.name, () => readFileBytes(file));
}

async function startRun(name, read) {
  // The file's bytes are asked for first: the browser reads them while the
  // page makes ready.
  const reading = read();
  reading.catch(() => {});  // told where it is awaited
  const program = programChoice.value;
  Object.assign(run, {
    program, runs: run.runs + 1, keyWaits: 0, framesShown: 0, exitStatus: null, error: null, conversion: null, convertedAt: null,
    loadFailure: null, refused: null, file: name, askedAt: performance.now(), waitShownAt: null,
  });
  // The page is this run's from here: keys typed from now on are its own,
  // kept for its first waits as a pipe keeps them.
  setState('loading');
  refusal = '';
  keyQueue = [];
  keyWaiter = null;
  insideWait = false;
  graphicsShown = false;
  instance = null;
  commandShown = false;
  fileName.textContent = name;
  // The screen is sized anew only where what lies around it changed: a
  // layout of the page costs the run's start a millisecond.
  const refit = advice.childElementCount > 0 || downloads.childElementCount > 0 || conversion.textContent !== '';
  conversion.textContent = '';
  // The last run's downloads go, and with them what their links held.
  for (const link of downloads.querySelectorAll('a')) URL.revokeObjectURL(link.href);
  downloads.replaceChildren();
  advice.replaceChildren();
  showScreen();
  if (refit) fitScreen();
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
    chosenFile = { name, bytes: await reading };
    againButton.disabled = false;
    givenFile = chosenFile;
    if (program !== 'vantoro' && !takenAsGiven(chosenFile.bytes, program)) {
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
        fitScreen();
      }
    }
    const argument = programArgument(givenFile.name, PROGRAMS[program].extension);
    const commandArguments = modeChoice.value ? [argument, modeChoice.value] : [argument];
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
  showScreen();
  if (commandShown) consolePane.endRun();
  consolePane.scrollToEnd();
  const errors = new TextDecoder().decode(new Uint8Array(errorBytes)).split('\n').filter((line) => line);
  for (const line of errors) {
    const item = document.createElement('p');
    item.textContent = line;
    advice.append(item);
  }
  if (instance) offerSavedFiles();
  // A refusal's reason is the program's last line; it is said here too, at
  // the top, beside the status.
  const reason = status && commandShown ? consolePane.lastLine() : '';
  refusal = '';
  if (run.loadFailure) {
    setStatus(`${run.loadFailure} Give the file again, or press Run again, to try once more.`);
  } else if (run.error) {
    setStatus(`${run.program} stopped: ${run.error}`);
  } else {
    setStatus(`${run.program} ended with status ${status}${reason ? `: ${reason}` : '.'} `
      + 'Give it another file, or run it again.');
  }
  setState('ended');
  fitScreen();
  setTimeout(makeSpare, 0);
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
  button.addEventListener('click', () => requestRun(name, async () => bytes, 'vantoro'));
  return button;
}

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
    setStatus(`Screenshot: ${name}`);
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
// down, to half at least while the width allows. Called whenever the
// parts around it change (a run's start, a notice, its end).
const SMALLEST_SCALE = 0.5;
const MARGIN = 16;

function fitScreen() {
  let width, height;
  if (document.fullscreenElement === monitor) {
    width = window.innerWidth;
    height = window.innerHeight;
  } else {
    const box = monitor.getBoundingClientRect();
    const above = box.top + window.scrollY;
    const below = advice.getBoundingClientRect().bottom - box.bottom;
    width = document.documentElement.clientWidth - 2 * MARGIN;
    height = window.innerHeight - above - below - MARGIN / 2;
  }
  let scale = Math.floor(Math.min(width / SCREEN_WIDTH, height / SCREEN_HEIGHT));
  if (scale < 1) scale = Math.min(width / SCREEN_WIDTH, Math.max(height / SCREEN_HEIGHT, SMALLEST_SCALE), 1);
  canvas.style.width = `${SCREEN_WIDTH * scale}px`;
  canvas.style.height = `${SCREEN_HEIGHT * scale}px`;
}

// Keys reach the program only while the screen has focus, and not those
// the browser keeps (keys.js); typed while the program loads, they wait
// for it. F11 and F12 are the page's there, F12 only while there is a
// picture to save.
monitor.addEventListener('keydown', (event) => {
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
  takeFile(event.dataTransfer.files[0]);
});
// The field is emptied so that the same file chosen again is a change too;
// the name given stays shown beside it (file-name).
fileChoice.addEventListener('change', () => {
  takeFile(fileChoice.files[0]);
  fileChoice.value = '';
});
programChoice.addEventListener('change', () => {
  showModes();
  makeSpare();
});
againButton.addEventListener('click', () => {
  const file = chosenFile;
  if (file) requestRun(file.name, async () => file.bytes);
});
// The sample picture of scripts/show-sample.sh, run as it runs it, by
// dorvan320 (the build it is made for), in the mode chosen.
sampleButton.addEventListener('click', () => {
  requestRun('sample.GIF', () => fetchBytes('sample.GIF'), 'dorvan320');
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
