// A Node test of one's own against the headless client: every line must compile.
import { HeadlessHost, TravineError } from 'travine/headless';

export async function drive(): Promise<number> {
  const app = HeadlessHost.start({ sandbox: '/tmp/box', device: 'pad', clock: 'virtual' });
  const info = await app.call<{ id: string }>('App', 'getInfo');
  const id: string = info.id;
  const changes = await app.listen('App', 'appStateChange');
  await app.control('appState', { state: 'background' });
  await changes.next(1000);
  await changes.close();
  const now: number = await app.advanceClock(0.5);
  for await (const change of app.callStream('Filesystem', 'watch', { path: '', directory: 'DOCUMENTS' })) {
    if (change['kind'] === 'ready') break;
  }
  try {
    await app.call('Filesystem', 'readFile', { path: 'missing' });
  } catch (e) {
    if (e instanceof TravineError && e.code === 'ZR-PLUG-FILE-0008') void id;
  }
  return now + (await app.close());
}
