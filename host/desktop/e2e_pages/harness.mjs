// Test pages check what they see and report it through the bridge; the
// host prints each report for the test binary.
const checks = [];
const T = window.Travine;

export function check(name, ok, detail) {
  checks.push({ name, ok: !!ok, detail: ok ? undefined : JSON.stringify(detail) });
}
export function equal(name, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  check(name, ok, { actual, expected });
}
export const control = (message) => T.Host.request('control', message);
export const probe = (points) => T.Host.request('probe', points);
export const stats = () => T.Host.request('stats');
export const Plugins = T ? T.Plugins : undefined;

// A promise that gives up after `ms`, so a missing answer fails the check
// instead of hanging the run (generous: CI runs the pages beside every other
// test).
export function within(promise, ms = 15000) {
  return Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error('timed out')), ms))]);
}
// For events the page's next plugin call causes: that call queues behind
// the addListener call, so the listener is in place first.
export function nextEvent(register, ms = 15000) {
  return within(new Promise((resolve) => register(resolve)), ms);
}
// For events a host request causes (a press, a control): those are served at
// once, not behind the plugin calls, so this waits until the native side
// holds the listener and then gives a function awaiting the next event.
export async function listening(plugin, eventName, ms = 15000) {
  let heard;
  const event = new Promise((resolve) => { heard = resolve; });
  await within(plugin.addListener(eventName, (data) => heard(data)), ms);
  return () => within(event, ms);
}

export async function run(page, body) {
  try {
    if (!T) throw new Error('no bridge');
    await body();
  } catch (e) {
    check('page ran to the end', false, e instanceof Error ? `${e.message} [${e.code}]\n${e.stack}` : String(e));
  }
  const failures = checks.filter((c) => !c.ok);
  await T.Host.request('report', { page, checks: checks.length, failures });
}

// Both are true once the condition holds, or reject after `ms`.
export function until(condition, ms = 3000) {
  return within(new Promise((resolve) => {
    const poll = async () => { if (await condition()) resolve(true); else setTimeout(poll, 20); };
    poll();
  }), ms);
}
export const inspect = async () => (await control({ control: 'inspect' })).result;
export const press = (label) => T.Host.request('press', label);
export const clipboard = () => T.Host.request('clipboard');
export const sandbox = () => T.Host.request('sandbox');
export const near = (pixel, rgb, tolerance = 8) => !!pixel && pixel.every((v, i) => Math.abs(v - rgb[i]) <= tolerance);
