// The app's page: its name from the app's own info, a greeting that hot
// module reload swaps in place, and a count kept in the app's documents.
import { App, Filesystem, isTravineError } from 'travine';
import { greeting } from './greeting';
import './style.css';

const countFile = { path: 'count.txt', directory: 'DOCUMENTS', encoding: 'utf8' } as const;

async function readCount(): Promise<number> {
  try {
    return Number((await Filesystem.readFile(countFile)).data) || 0;
  } catch (e) {
    if (isTravineError(e, 'ZR-PLUG-FILE-0008')) return 0; // no file yet
    throw e;
  }
}

async function bump(): Promise<number> {
  const count = (await readCount()) + 1;
  await Filesystem.writeFile({ ...countFile, data: String(count) });
  document.getElementById('count')!.textContent = String(count);
  return count;
}

function render(make: (name: string) => string, name: string): void {
  document.getElementById('greeting')!.textContent = make(name);
}

const info = await App.getInfo();
document.getElementById('title')!.textContent = info.name;
render(greeting, info.name);
document.getElementById('again')!.addEventListener('click', () => void bump());
await bump();
document.documentElement.dataset.ready = 'true';

// A new greeting module replaces the old one without reloading the page.
import.meta.hot?.accept('./greeting', (next) => {
  if (next) render(next.greeting, info.name);
});
