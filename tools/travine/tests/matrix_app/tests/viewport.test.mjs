// Runs in every cell of `travine matrix --tests`.
import { assertEqual, test } from '/__travine_test__/harness.mjs';

test('the page fills the screen', () => {
  assertEqual([innerWidth, innerHeight], [screen.width, screen.height]);
});

test('the page shows its size', () => {
  assertEqual(document.getElementById('size').textContent, innerWidth + ' x ' + innerHeight);
});
