// A page of one's own, written against the installed package: every line
// here must compile.
import Travine, { App, Browser, Filesystem, Keyboard, StatusBar, Host, isAvailable, isTravineError } from 'travine';
import type { Directory, FilesystemErrorCode, TravineError, TravineErrorCode, PresentationStyle } from 'travine';
import type { EchoPlugin } from './echo.js';

export async function page(): Promise<string> {
  const info = await App.getInfo();
  const name: string = info.name;
  const directory: Directory = 'LIBRARY_NO_CLOUD';
  await Filesystem.writeFile({ path: 'a.txt', directory, data: 'x', encoding: 'utf8', recursive: true });
  const style: PresentationStyle = 'popover';
  await Browser.open({ url: 'https://example.org/', presentationStyle: style, width: 300, height: 200 });
  await Keyboard.setResizeMode({ mode: 'body' });
  await StatusBar.show({ animation: 'SLIDE' });
  const handle = await App.addListener('appUrlOpen', (event) => void event.url);
  await handle.remove();
  await Host.log(String(isAvailable));
  try {
    await Filesystem.readFile({ path: 'missing.txt', directory: 'DOCUMENTS' });
  } catch (e) {
    if (isTravineError(e, 'ZR-PLUG-FILE-0008')) {
      // The guard narrows the code to the one asked for; data is always there.
      const code: 'ZR-PLUG-FILE-0008' = e.code;
      const family: FilesystemErrorCode = e.code;
      const data: Record<string, unknown> = e.data;
      return code + family + Object.keys(data).join();
    }
    if (isTravineError(e)) return e.message + (e.code ?? '');
  }
  const anyCode: TravineErrorCode = 'DOWNLOAD';
  const error: TravineError = Object.assign(new Error('x'), { code: anyCode, data: {} });
  // The global types: window.Travine, and the plugin of one's own merged in.
  const echo: EchoPlugin = window.Travine.Plugins.Echo;
  const { value } = await Travine.Plugins.Echo.echo({ value: 'hi' });
  window.addEventListener('keyboardWillShow', (event) => void event.keyboardHeight);
  return name + error.message + value + String(echo);
}
