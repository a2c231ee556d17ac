// The runner `travine test` adds to the app's own page: it waits for the
// page to load, runs every test module listed in tests.json, prints one line
// per test and ends the run with 0 when all passed, 1 otherwise.
import { Host } from '/_travine/travine.mjs';
import { results, runQueued } from '/__travine_test__/harness.mjs';

// The run ends when the tests do, not when the page falls idle.
await Host.delayReady();
const loaded = document.readyState === 'complete'
  ? Promise.resolve()
  : new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
await loaded;
let failed = 0;
try {
  const files = await (await fetch('/__travine_test__/tests.json')).json();
  for (const file of files) {
    try {
      await import('/__travine_test__/tests/' + file);
    } catch (e) {
      results.push({ name: file, error: 'could not load: ' + (e && e.message ? e.message : String(e)) });
    }
    await runQueued(file);
  }
} catch (e) {
  results.push({ name: 'runner', error: String(e) });
}
for (const r of results) {
  if (r.error === undefined) {
    await Host.log('ok - ' + r.name);
  } else {
    failed++;
    await Host.log('not ok - ' + r.name + ': ' + r.error);
  }
}
await Host.log(`travine test: ${results.length - failed} passed, ${failed} failed`);
await Host.exit(failed === 0 && results.length > 0 ? 0 : 1);
