// The app's page: its name from the app's own info, and a count kept in the
// app's documents. The page API is served by the runtime at /_travine/.
import { App, Filesystem, isTravineError } from '/_travine/travine.mjs';

const countFile = { path: 'count.txt', directory: 'DOCUMENTS', encoding: 'utf8' };

export async function readCount() {
  try {
    return Number((await Filesystem.readFile(countFile)).data) || 0;
  } catch (e) {
    if (isTravineError(e, 'ZR-PLUG-FILE-0008')) return 0; // no file yet
    throw e;
  }
}

export async function bump() {
  const count = (await readCount()) + 1;
  await Filesystem.writeFile({ ...countFile, data: String(count) });
  document.getElementById('count').textContent = String(count);
  return count;
}

const info = await App.getInfo();
document.getElementById('title').textContent = info.name;
document.getElementById('again').addEventListener('click', () => bump());
await bump();
document.documentElement.dataset.ready = 'true';
