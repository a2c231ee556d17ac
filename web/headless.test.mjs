// The Node client against the real headless host (TRAVINE_HYBRID_APP names it).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';
import { ControlError, HeadlessHost, ProtocolError, TravineError } from './headless.mjs';

let sandbox;
let app;
beforeEach(() => {
  sandbox = mkdtempSync(join(tmpdir(), 'travine-client-'));
  app = HeadlessHost.start({ sandbox });
});
afterEach(async () => {
  assert.equal(await app.close(), 0);
  rmSync(sandbox, { recursive: true, force: true });
});

test('calls resolve with data, without data, and reject with a code', async () => {
  const info = await app.call('App', 'getInfo');
  assert.deepEqual(Object.keys(info).sort(), ['build', 'id', 'name', 'version']);
  const file = { path: 'a.txt', directory: 'DOCUMENTS', encoding: 'utf8' };
  assert.match((await app.call('Filesystem', 'writeFile', { ...file, data: 'hi' })).uri, /^file:\/\/\//);
  assert.deepEqual(await app.call('Filesystem', 'readFile', file), { data: 'hi' });
  assert.equal(await app.call('App', 'removeAllListeners'), null);
  await assert.rejects(app.call('Filesystem', 'readFile', { ...file, path: 'missing' }),
    (e) => e instanceof TravineError && e.code === 'ZR-PLUG-FILE-0008');
  await assert.rejects(app.call('Nope', 'x'), (e) => e instanceof TravineError && e.code === 'UNIMPLEMENTED');
});

test('calls in flight get their own answers', async () => {
  const paths = Array.from({ length: 50 }, (_, i) => `f${i}.txt`);
  await Promise.all(paths.map((path) =>
    app.call('Filesystem', 'writeFile', { path, directory: 'DOCUMENTS', data: path, encoding: 'utf8' })));
  const read = await Promise.all(paths.map((path) =>
    app.call('Filesystem', 'readFile', { path, directory: 'DOCUMENTS', encoding: 'utf8' })));
  assert.deepEqual(read.map((r) => r.data), paths);
});

test('controls, events and the virtual clock', async () => {
  const changes = await app.listen('App', 'appStateChange');
  await app.control('appState', { state: 'background' });
  assert.deepEqual(await changes.next(10000), { isActive: false });
  await app.control('appState', { state: 'active' });
  assert.deepEqual(await changes.next(10000), { isActive: true });
  await changes.close();
  const { clock } = await app.inspect();
  assert.equal(await app.advanceClock(1.5), clock + 1.5);
  await assert.rejects(app.control('appState', { state: 'asleep' }), ControlError);
});

test('DOM events and callback streams', async () => {
  await app.control('statusBarTap');
  assert.equal((await app.domEvents.next(10000)).domEvent, 'statusTap');
  const watch = app.callStream('Filesystem', 'watch', { path: '', directory: 'DOCUMENTS' });
  assert.equal((await watch.next(10000)).kind, 'ready');
  await app.call('Filesystem', 'stopWatch', { id: String(watch.callId) });
  assert.equal(await watch.next(10000), undefined);
});

test('a refused line rejects its call; a host that ends fails what waits', async () => {
  await assert.rejects(app.call('App', 'getInfo', {}, { page: 7 }), ProtocolError);
  const waiting = app.call('Share', 'share', { text: 'x' });
  await app.sync();
  app.kill();
  await assert.rejects(waiting, ProtocolError);
  app = HeadlessHost.start({ sandbox });
});
