// The demo app: one small panel per plugin, a live log of state and URL
// events, and a self-tour (?tour=1) that calls each plugin once.
import { App, Browser, Filesystem, Haptics, Keyboard, Share, StatusBar, Host, isAvailable } from './travine.mjs';

const $ = (id) => document.getElementById(id);
const show = (value) => (value === undefined ? 'ok' : JSON.stringify(value));

function log(text) {
  const item = document.createElement('li');
  item.textContent = text;
  $('log').prepend(item);
  if (isAvailable) Host.log(text);
}

async function run(label, promise) {
  try {
    const answer = await promise;
    log(`${label} → ${show(answer)}`);
    return answer;
  } catch (error) {
    log(`${label} ✗ ${error.message}${error.code ? ` [${error.code}]` : ''}`);
    return undefined;
  }
}

const where = () => {
  const folder = $('folder').value.replace(/^\/+|\/+$/g, '');
  return { directory: $('root').value, base: folder ? `${folder}/` : '' };
};

async function listFolder() {
  const { directory, base } = where();
  const result = await run(`readdir ${directory}/${base}`, Filesystem.readdir({ path: base, directory }));
  const files = [...(result?.files ?? [])].sort((a, b) => (a.type === b.type ? a.name.localeCompare(b.name) : a.type === 'directory' ? -1 : 1));
  $('entries').replaceChildren(...files.map((f) => {
    const li = document.createElement('li');
    li.textContent = `${f.type === 'directory' ? '📁' : '📄'} ${f.name} (${f.size} B)`;
    li.onclick = () => { $('name').value = f.name; };
    // Into a folder on a double tap.
    if (f.type === 'directory') li.ondblclick = () => { $('folder').value = where().base + f.name; listFolder(); };
    return li;
  }));
}

function wireFiles() {
  $('list').onclick = listFolder;
  const target = () => { const { directory, base } = where(); return { directory, path: base + $('name').value }; };
  $('write').onclick = async () => {
    await run('writeFile', Filesystem.writeFile({ ...target(), data: $('content').value, encoding: 'utf8', recursive: true }));
    listFolder();
  };
  $('read').onclick = async () => {
    const r = await run('readFile', Filesystem.readFile({ ...target(), encoding: 'utf8' }));
    if (r) $('content').value = r.data;
  };
  $('delete').onclick = async () => { await run('deleteFile', Filesystem.deleteFile(target())); listFolder(); };
  $('mkdir').onclick = async () => { await run('mkdir', Filesystem.mkdir({ ...target(), recursive: true })); listFolder(); };
  $('rename').onclick = async () => {
    const { directory, base } = where();
    await run('rename', Filesystem.rename({ from: base + $('name').value, to: base + $('newName').value, directory }));
    listFolder();
  };
}

function wireDownload() {
  $('fetch').onclick = async () => {
    const url = $('url').value;
    $('progress').value = 0;
    const handle = await Filesystem.addListener('progress', (p) => {
      if (p.url === url && p.contentLength > 0) $('progress').value = p.bytes / p.contentLength;
    }).catch(() => undefined);
    const name = url.split('/').filter(Boolean).pop() || 'download';
    // The download's own id lets the cancel button end it; nothing is left then.
    const id = `demo-${Date.now()}`;
    $('cancel').disabled = false;
    $('cancel').onclick = () => run('cancelDownload', Filesystem.cancelDownload({ id }));
    const result = await run('downloadFile', Filesystem.downloadFile({ url, path: `downloads/${name}`, directory: 'DOCUMENTS', progress: true, id }));
    $('cancel').disabled = true;
    if (result) $('progress').value = 1;
    handle?.remove();
    // An image shows straight from the container through its page URL.
    if (result && /\.(png|jpe?g|gif|webp|svg|avif)$/i.test(name)) {
      $('downloaded').src = await Filesystem.pageUrl(result.path);
      $('downloaded').hidden = false;
    }
  };
}

function wireStatusBar() {
  document.querySelectorAll('[data-style]').forEach((b) => {
    b.onclick = () => run(`StatusBar.setStyle ${b.dataset.style}`, StatusBar.setStyle({ style: b.dataset.style }));
  });
  $('sbHide').onclick = () => run('StatusBar.hide', StatusBar.hide({ animation: 'FADE' }));
  $('sbShow').onclick = () => run('StatusBar.show', StatusBar.show({ animation: 'FADE' }));
  $('sbOverlay').onclick = async () => {
    const info = await run('StatusBar.getInfo', StatusBar.getInfo());
    if (info) run('StatusBar.setOverlaysWebView', StatusBar.setOverlaysWebView({ overlay: !info.overlays }));
  };
  $('sbColor').oninput = (e) => run('StatusBar.setBackgroundColor', StatusBar.setBackgroundColor({ color: e.target.value.toUpperCase() }));
  window.addEventListener('statusTap', () => { log('statusTap'); window.scrollTo({ top: 0, behavior: 'smooth' }); });
}

function wireRest() {
  document.querySelectorAll('[data-impact]').forEach((b) => {
    b.onclick = () => run(`Haptics.impact ${b.dataset.impact}`, Haptics.impact({ style: b.dataset.impact }));
  });
  document.querySelectorAll('[data-notify]').forEach((b) => {
    b.onclick = () => run(`Haptics.notification ${b.dataset.notify}`, Haptics.notification({ type: b.dataset.notify }));
  });
  $('vibrate').onclick = () => run('Haptics.vibrate', Haptics.vibrate({ duration: 400 }));
  $('openBrowser').onclick = () => run('Browser.open', Browser.open({ url: 'https://example.org/', toolbarColor: '#0A84FF' }));
  $('share').onclick = () => run('Share.share', Share.share({ title: 'Travine', text: 'Hello from the demo', url: 'https://example.org/' }));
  for (const name of ['keyboardWillShow', 'keyboardDidHide']) {
    window.addEventListener(name, (e) => log(`${name}${e.keyboardHeight !== undefined ? ` ${e.keyboardHeight}` : ''}`));
  }
}

async function listenToApp() {
  await App.addListener('appStateChange', (s) => log(`appStateChange active=${s.isActive}`)).catch(() => undefined);
  await App.addListener('pause', () => log('pause')).catch(() => undefined);
  await App.addListener('resume', () => log('resume')).catch(() => undefined);
  await App.addListener('appUrlOpen', (e) => log(`appUrlOpen ${e.url}`)).catch(() => undefined);
  const info = await run('App.getInfo', App.getInfo());
  if (info) $('info').textContent = `${info.name} ${info.version} (${info.build}) · ${info.id}`;
}

// Waits for `register` to call back, or gives up after `ms`.
function eventOrTimeout(register, ms = 5000) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    register((value) => { clearTimeout(timer); resolve(value ?? true); });
  });
}

// Each plugin once, in the order of the panels; a rejection is an answer
// too, so a method that cannot work here only logs its refusal.
async function tour() {
  const steps = [
    ['App.getInfo', () => App.getInfo()],
    ['App.getState', () => App.getState()],
    ['App.getAppLanguage', () => App.getAppLanguage()],
    ['App.getLaunchUrl', () => App.getLaunchUrl()],
    ['Filesystem.writeFile', () => Filesystem.writeFile({ path: 'tour/hello.txt', directory: 'DOCUMENTS', data: 'Hello', encoding: 'utf8', recursive: true })],
    ['Filesystem.readdir', () => Filesystem.readdir({ path: 'tour', directory: 'DOCUMENTS' })],
    ['Filesystem.readFile', () => Filesystem.readFile({ path: 'tour/hello.txt', directory: 'DOCUMENTS', encoding: 'utf8' })],
    ['Filesystem.downloadFile', () => {
      // Nothing listens on the discard port, so the download fails fast; a
      // rejection is an answer too, and the tour never waits long for it.
      const download = Filesystem.downloadFile({ url: 'http://127.0.0.1:9/tour.bin', path: 'tour/tour.bin', directory: 'DOCUMENTS' });
      return Promise.race([download, new Promise((_, reject) => setTimeout(() => reject(new Error('no answer in 10 s')), 10000))]);
    }],
    ['StatusBar.setStyle', () => StatusBar.setStyle({ style: 'DARK' })],
    ['StatusBar.setBackgroundColor', () => StatusBar.setBackgroundColor({ color: '#1C3D7A' })],
    ['StatusBar.setOverlaysWebView', () => StatusBar.setOverlaysWebView({ overlay: false })],
    ['StatusBar.getInfo', () => StatusBar.getInfo()],
    ['Haptics.impact', () => Haptics.impact({ style: 'MEDIUM' })],
    ['Haptics.notification', () => Haptics.notification({ type: 'SUCCESS' })],
    ['Haptics.vibrate', () => Haptics.vibrate({ duration: 300 })],
    ['Browser.open', async () => {
      // Nothing answers on the discard port: the sheet's first load fails
      // fast, which still counts as its initial load.
      const loaded = eventOrTimeout((done) => Browser.addListener('browserPageLoaded', done));
      await Browser.open({ url: 'http://127.0.0.1:9/', toolbarColor: '#0A84FF' });
      return { browserPageLoaded: !!(await loaded) };
    }],
    ['Browser.close', () => Browser.close()],
    ['Share.canShare', () => Share.canShare()],
    ['Share.share', () => {
      const shared = Share.share({ title: 'Travine', text: 'Hello from the demo', url: 'https://example.org/' });
      // The tour picks "Copy" on the sheet once it is up.
      setTimeout(() => Host.request('press', 'Copy').catch(() => undefined), 300);
      return shared;
    }],
    ['Keyboard.setAccessoryBarVisible', () => Keyboard.setAccessoryBarVisible({ isVisible: true })],
    ['Keyboard.setStyle', () => Keyboard.setStyle({ style: 'LIGHT' })],
    ['Keyboard.getResizeMode', () => Keyboard.getResizeMode()],
    ['focus the form', async () => {
      const shown = eventOrTimeout((done) => window.addEventListener('keyboardDidShow', (e) => done({ keyboardHeight: e.keyboardHeight }), { once: true }));
      $('formName').focus();
      const answer = await shown;
      // The web view is shorter now: bring the field into what is left of it.
      $('formName').scrollIntoView({ block: 'center' });
      return answer;
    }],
  ];
  for (const [label, step] of steps) await run(label, step());
  await Host.request('tourDone', { ok: true });
}

wireFiles();
wireDownload();
wireStatusBar();
wireRest();
listenToApp().then(() => {
  if (new URLSearchParams(location.search).has('tour') && isAvailable) tour();
});
