// Uses every method, option, result and event of the seven plugins, so the
// declarations are checked against real use.
import { App, Browser, Filesystem, Haptics, Keyboard, Share, StatusBar, Host } from '../travine.mjs';
import type { FileInfo, TravineError, PluginListenerHandle } from '../travine.mjs';

export async function useApp(): Promise<string[]> {
  const out: string[] = [];
  const info = await App.getInfo();
  out.push(info.name, info.id, info.build, info.version);
  const language = await App.getAppLanguage();
  out.push(language.value ?? 'none');
  const launch = await App.getLaunchUrl();
  if (launch) out.push(launch.url);
  const state = await App.getState();
  out.push(String(state.isActive));
  for (const p of [App.exitApp(), App.minimizeApp(), App.toggleBackButtonHandler({ enabled: true })]) {
    await p.catch((e: TravineError) => out.push(e.message, e.code ?? ''));
  }
  const handles: PluginListenerHandle[] = [
    await App.addListener('appStateChange', (s) => out.push(String(s.isActive))),
    await App.addListener('pause', () => out.push('pause')),
    await App.addListener('resume', () => out.push('resume')),
    await App.addListener('appUrlOpen', (e) => out.push(e.url ?? '', e.iosSourceApplication ?? '', e.iosOpenInPlace ?? '')),
  ];
  for (const h of handles) await h.remove();
  await App.removeAllListeners();
  return out;
}

export async function useBrowser(): Promise<void> {
  const loaded = await Browser.addListener('browserPageLoaded', () => undefined);
  const finished = await Browser.addListener('browserFinished', () => undefined);
  await Browser.open({ url: 'https://example.org', toolbarColor: '#112233', presentationStyle: 'popover', width: 400, height: 300 });
  await Browser.close();
  await loaded.remove();
  await finished.remove();
  await Browser.removeAllListeners();
}

export async function useFilesystem(): Promise<FileInfo[]> {
  const written = await Filesystem.writeFile({ path: 'a/b.txt', directory: 'DOCUMENTS', data: 'hi', encoding: 'utf8', recursive: true });
  await Filesystem.appendFile({ path: 'a/b.txt', directory: 'DOCUMENTS', data: 'aGk=' });
  const read = await Filesystem.readFile({ path: written.uri, offset: 0, length: -1 });
  const chunks: string[] = [read.data];
  await Filesystem.readFileInChunks({ path: 'a/b.txt', directory: 'DOCUMENTS', chunkSize: 3, encoding: 'ascii' }, (chunk, error) => {
    if (error) chunks.push(error.code ?? error.message);
    else if (chunk) chunks.push(chunk.data);
  });
  const stat = await Filesystem.stat({ path: 'a/b.txt', directory: 'DOCUMENTS' });
  const uri = await Filesystem.getUri({ path: 'a', directory: 'CACHE' });
  chunks.push(uri.uri, stat.type);
  await Filesystem.mkdir({ path: 'c', directory: 'LIBRARY', recursive: false });
  await Filesystem.rename({ from: 'c', to: 'd', directory: 'LIBRARY', toDirectory: 'LIBRARY_NO_CLOUD' });
  const copied = await Filesystem.copy({ from: 'a/b.txt', to: 'e.txt', directory: 'DOCUMENTS', toDirectory: 'TEMPORARY' });
  chunks.push(copied.uri);
  await Filesystem.deleteFile({ path: 'e.txt', directory: 'TEMPORARY' });
  await Filesystem.rmdir({ path: 'd', directory: 'LIBRARY_NO_CLOUD', recursive: true });
  const perms = [await Filesystem.checkPermissions(), await Filesystem.requestPermissions()];
  chunks.push(...perms.map((p) => p.publicStorage));
  const progress = await Filesystem.addListener('progress', (p) => chunks.push(`${p.url} ${p.bytes}/${p.contentLength}`));
  const download = await Filesystem.downloadFile({
    url: 'https://example.org/f.bin', path: 'f.bin', directory: 'CACHE', method: 'GET',
    headers: { Accept: '*/*' }, params: { q: 'x' }, connectTimeout: 5000, readTimeout: 2000, progress: true,
  });
  chunks.push(download.path);
  await progress.remove();
  await Filesystem.removeAllListeners();
  return (await Filesystem.readdir({ path: 'a', directory: 'DOCUMENTS' })).files;
}

export async function useHaptics(): Promise<void> {
  await Haptics.impact({ style: 'LIGHT' });
  await Haptics.impact();
  await Haptics.notification({ type: 'WARNING' });
  await Haptics.selectionStart();
  await Haptics.selectionChanged();
  await Haptics.selectionEnd();
  await Haptics.vibrate({ duration: 1500 });
}

export async function useKeyboard(): Promise<string> {
  await Keyboard.show().catch(() => undefined);
  await Keyboard.hide();
  await Keyboard.setAccessoryBarVisible({ isVisible: true });
  await Keyboard.setStyle({ style: 'DARK' });
  await Keyboard.setResizeMode({ mode: 'body' });
  await Keyboard.setScroll({ isDisabled: false });
  const heights: number[] = [];
  const handles = [
    await Keyboard.addListener('keyboardWillShow', (i) => heights.push(i.keyboardHeight)),
    await Keyboard.addListener('keyboardDidShow', (i) => heights.push(i.keyboardHeight)),
    await Keyboard.addListener('keyboardWillHide', () => heights.push(0)),
    await Keyboard.addListener('keyboardDidHide', () => heights.push(0)),
  ];
  window.addEventListener('keyboardWillShow', (e) => heights.push(e.keyboardHeight ?? 0));
  window.addEventListener('keyboardDidHide', () => heights.push(-1));
  window.addEventListener('statusTap', () => heights.push(-2));
  for (const h of handles) await h.remove();
  await Keyboard.removeAllListeners();
  return (await Keyboard.getResizeMode()).mode;
}

export async function useShare(): Promise<string> {
  const can = await Share.canShare();
  if (!can.value) return '';
  const result = await Share.share({ title: 't', text: 'x', url: 'https://example.org', files: ['file:///tmp/a.txt'] });
  return result.activityType;
}

export async function useStatusBar(): Promise<number> {
  await StatusBar.setStyle({ style: 'DARK' });
  await StatusBar.setBackgroundColor({ color: '#FF0000' });
  await StatusBar.show({ animation: 'SLIDE' });
  await StatusBar.hide({ animation: 'NONE' });
  await StatusBar.hide();
  await StatusBar.setOverlaysWebView({ overlay: false });
  const seen: boolean[] = [];
  const a = await StatusBar.addListener('statusBarVisibilityChanged', (i) => seen.push(i.visible));
  const b = await StatusBar.addListener('statusBarOverlayChanged', (i) => seen.push(i.overlays));
  await a.remove();
  await b.remove();
  await StatusBar.removeAllListeners();
  const info = await StatusBar.getInfo();
  await Host.log(`${info.style} ${info.color} ${info.visible} ${info.overlays}`);
  return info.height;
}

// The global form works too.
export const globalInfo: Promise<{ name: string }> = window.Travine.Plugins.App.getInfo();

// The run's end, readiness and the safe-area insets.
export async function hostRuntime(): Promise<number> {
  const { top, right, bottom, left } = Host.safeArea;
  await Host.delayReady();
  await Host.ready();
  await Host.exit(top + right + bottom + left > 0 ? 0 : 1);
  return top;
}

export async function useFileApi(): Promise<number> {
  const { uri } = await Filesystem.writeFile({ path: 'p.png', directory: 'DOCUMENTS', data: 'AA==' });
  const src: string = await Filesystem.pageUrl(uri);
  const { url } = await Filesystem.getPageUrl({ path: 'p.png', directory: 'CACHE' });
  const sent = await Filesystem.uploadFile({
    url: 'https://example.org/up', path: 'p.png', directory: 'DOCUMENTS', method: 'PUT',
    headers: { 'X-A': '1' }, fieldName: 'file', fileName: 'p.png', contentType: 'image/png',
    fields: { album: 'a', count: 2 }, progress: true,
  });
  const digest = await Filesystem.hashFile({ path: 'p.png', directory: 'DOCUMENTS', algorithm: 'md5' });
  const space = await Filesystem.getFreeSpace();
  const id = await Filesystem.watch({ path: '', directory: 'DOCUMENTS', recursive: true }, (event, error) => {
    if (event && event.kind === 'renamed') void Host.log(`${event.path} ${event.newPath ?? ''}`);
    if (error) void Host.log(error.message);
  });
  await Filesystem.stopWatch({ id });
  await Host.log(`${src} ${url} ${sent.headers['Content-Type'] ?? ''} ${sent.body} ${digest.hash} ${digest.algorithm}`);
  return sent.status + space.free + space.total;
}
