// The page's own files fetched while it runs: the programs' modules and
// their WebAssembly, the GIF87a writer, the sample picture. A fetch that
// fails is not kept: the next run asks again. What failed is told in words
// (LoadFailure's message), not as the browser's error.
export class LoadFailure extends Error {}

const attempts = {};  // module -> how many times its import has failed

// The module's default export. A browser may keep a module whose fetch
// failed as failed under its address for the page's life (the rule once
// was so), so a module that failed before is asked for again under an
// address of its own.
export async function importModule(name) {
  const address = attempts[name] ? `./${name}?attempt=${attempts[name]}` : `./${name}`;
  try {
    return (await import(address)).default;
  } catch {
    attempts[name] = (attempts[name] || 0) + 1;
    throw new LoadFailure(`${name} did not arrive from the page's server (the connection failed or the server is down)`);
  }
}

// The response for one of the page's files, or a LoadFailure.
export async function fetchFile(name) {
  let response;
  try {
    response = await fetch(name);
  } catch {
    throw new LoadFailure(`${name} did not arrive from the page's server (the connection failed or the server is down)`);
  }
  if (!response.ok) throw new LoadFailure(`the page's server answered ${response.status} ${response.statusText} for ${name}`);
  return response;
}

export async function compileModule(name) {
  const response = await fetchFile(name);
  try {
    return await WebAssembly.compileStreaming(response);
  } catch {
    throw new LoadFailure(`${name} arrived cut short or damaged: the browser cannot compile it`);
  }
}

export async function fetchBytes(name) {
  const response = await fetchFile(name);
  try {
    return new Uint8Array(await response.arrayBuffer());
  } catch {
    throw new LoadFailure(`${name} arrived cut short (the connection failed)`);
  }
}
