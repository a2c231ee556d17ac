// Runs in the app's own page once it has loaded (`travine test`), with the
// page API and the page's DOM.
import { App } from '/_travine/travine.mjs';
import { assert, assertEqual, test, waitFor } from '/__travine_test__/harness.mjs';

test('the title is the app name', async () => {
  await waitFor(() => document.documentElement.dataset.ready === 'true');
  const info = await App.getInfo();
  assertEqual(document.getElementById('title').textContent, info.name);
});

test('the button counts and the count is kept', async () => {
  const before = Number(document.getElementById("count").textContent);
  document.getElementById('again').click();
  await waitFor(() => Number(document.getElementById("count").textContent) === before + 1);
});

test('calls outside the capabilities are refused', async () => {
  try {
    await App.getLaunchUrl();
    assert(false, 'getLaunchUrl answered');
  } catch (e) {
    assertEqual(e.code, 'NOT_ALLOWED');
  }
});

test('the greeting names the app', async () => {
  const info = await App.getInfo();
  assertEqual(document.getElementById('greeting').textContent, `Hello from ${info.name}`);
});
