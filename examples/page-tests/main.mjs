// Runs the page's own tests (tests.mjs) one after another, prints one line
// each, and ends the run: status 0 when every test passed, 1 when any failed.
// An error outside a test (a module that does not load, a rejection nothing
// handles) fails an unattended run by itself.
import { Host } from 'travine';
import { tests } from './tests.mjs';

let failed = 0;
for (const [name, test] of Object.entries(tests)) {
  try {
    await test();
    await Host.log(`ok - ${name}`);
  } catch (e) {
    failed += 1;
    await Host.log(`not ok - ${name}: ${e.message}`);
  }
}
await Host.log(`${Object.keys(tests).length - failed} passed, ${failed} failed`);
await Host.exit(failed ? 1 : 0);
