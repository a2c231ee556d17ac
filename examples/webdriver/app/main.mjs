// A small notes page for the WebDriver example: it saves a note through the
// Filesystem plugin, reads it back, shares it, and shows the keyboard's
// events, so a WebDriver test sees the plugins through the page.
import { App, Filesystem, Keyboard, Share } from 'travine';

const $ = (id) => document.getElementById(id);
const file = { path: 'notes/note.txt', directory: 'DOCUMENTS', encoding: 'utf8' };

const info = await App.getInfo();
$('title').textContent = info.name;

$('save').addEventListener('click', async () => {
  await Filesystem.writeFile({ ...file, data: $('note').value, recursive: true });
  const { data } = await Filesystem.readFile(file);
  $('saved').textContent = data;
  $('saved').dataset.state = 'saved';
});

$('share').addEventListener('click', async () => {
  try {
    const { activityType } = await Share.share({ text: $('note').value });
    $('status').textContent = `shared: ${activityType ?? 'none'}`;
  } catch (e) {
    $('status').textContent = `not shared: ${e.message}`;
  }
});

await Keyboard.addListener('keyboardDidShow', ({ keyboardHeight }) => {
  $('keyboard').textContent = 'keyboard up';
  $('keyboard').dataset.height = String(keyboardHeight);
});
await Keyboard.addListener('keyboardDidHide', () => {
  $('keyboard').textContent = 'keyboard down';
  $('keyboard').dataset.height = '0';
});
