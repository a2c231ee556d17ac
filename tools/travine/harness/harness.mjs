// What a page test imports: `test(name, fn)` queues a test (fn may be
// async), `assert(value, message)` and `assertEqual(actual, expected)` throw
// on a mismatch. Tests run in the app's own page, after it has loaded, with
// the page API and the page's DOM.
export const results = [];
const queued = [];

export function test(name, fn) {
  queued.push({ name, fn });
}

export function assert(value, message = 'assertion failed') {
  if (!value) throw new Error(message);
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error((message ? message + ': ' : '') + `expected ${e}, got ${a}`);
}

// Waits until `check()` is true (or throws after `ms`), for page updates.
export async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export async function runQueued(file) {
  while (queued.length) {
    const { name, fn } = queued.shift();
    try {
      await fn();
      results.push({ name: `${file}: ${name}` });
    } catch (e) {
      results.push({ name: `${file}: ${name}`, error: e && e.message ? e.message : String(e) });
    }
  }
}
