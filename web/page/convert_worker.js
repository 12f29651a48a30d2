// The page's conversion of a picture to the board's colours (photo.js), off
// the page's own thread: it takes seconds, and the page goes on meanwhile,
// showing how far it got. Asked { job, bytes, program, dither }, it answers
// { job, progress } as it goes, then { job, picture } (null where the
// browser cannot read the file) or { job, error }; { failed } names a file
// of the page that did not come.
// Listened for at once: a message that came before the listener would be lost.
const loading = import('./photo.js').catch(() => {
  postMessage({ failed: 'image-q.mjs' });
  return null;
});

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
    const made = photo.boardPicture(fitted, program, dither, progressTeller(job));
    const picture = { ...made, pictureWidth, pictureHeight };
    postMessage({ job, picture }, [made.table.buffer, made.pixels.buffer]);
  } catch (error) {
    postMessage({ job, error: String(error) });
  }
});
