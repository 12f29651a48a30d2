// The page's conversion of a picture to the board's colours (photo.js, with
// board_colours.mjs, dorvangif's own), off the page's own thread: it takes
// a second or more, and the page goes on meanwhile, showing how far it got. Asked { job, bytes, program, dither }, it answers
// { job, progress } as it goes, then { job, picture } (null where the
// browser cannot read the file) or { job, error }; { failed } names a file
// of the page that did not come.
// Listened for at once: a message that came before the listener would be lost.
// The libraries first, so that the file named is the one that did not come;
// then the board's colours made, whose WebAssembly may not come either.
const loading = (async () => {
  let photo = null;
  for (const name of ['image-q.mjs', 'board_colours.mjs', 'convert.js', 'photo.js']) {
    try {
      const module = await import(`./${name}`);
      if (name === 'photo.js') photo = module;
    } catch {
      postMessage({ failed: name });
      return null;
    }
  }
  try {
    await photo.boardColoursModule();
  } catch {
    postMessage({ failed: 'board_colours.wasm' });
    return null;
  }
  return photo;
})();

// Progress is told in whole percents, each once.
function progressTeller(job) {
  let told = -1;
  return (progress) => {
    const percent = Math.floor(progress);
    if (percent > told) {
      told = percent;
      postMessage({ job, progress: percent });
    }
  };
}

addEventListener('message', async ({ data: { job, bytes, program, dither } }) => {
  const photo = await loading;
  if (!photo) return;
  try {
    let bitmap;
    try {
      // The first frame of an animation.
      bitmap = await createImageBitmap(new Blob([bytes]), photo.BITMAP_OPTIONS);
    } catch {
      postMessage({ job, picture: null });
      return;
    }
    const { width: pictureWidth, height: pictureHeight } = bitmap;
    const fitted = photo.fitPicture(bitmap, program);
    bitmap.close();
    const made = await photo.boardPicture(fitted, program, dither, progressTeller(job));
    const picture = { ...made, pictureWidth, pictureHeight };
    postMessage({ job, picture }, [made.table.buffer, made.pixels.buffer]);
  } catch (error) {
    postMessage({ job, error: String(error) });
  }
});
