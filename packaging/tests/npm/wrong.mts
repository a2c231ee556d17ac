// Wrong calls: each line after @ts-expect-error must be a type error (tsc
// fails on an expectation that is not one).
import { App, Browser, Filesystem, Keyboard, StatusBar, Haptics } from 'travine';

export async function wrong(): Promise<void> {
  // @ts-expect-error a wrong option type: path is text
  await Filesystem.readFile({ path: 5, directory: 'DOCUMENTS' });
  // @ts-expect-error an unknown directory
  await Filesystem.readFile({ path: 'a.txt', directory: 'DOCUMENT' });
  // @ts-expect-error a misspelt event name
  await App.addListener('appStateChanged', () => {});
  // @ts-expect-error a misspelt presentation style
  await Browser.open({ url: 'https://example.org/', presentationStyle: 'popver' });
  // @ts-expect-error an unknown resize mode
  await Keyboard.setResizeMode({ mode: 'elastic' });
  // @ts-expect-error an unknown encoding
  await Filesystem.writeFile({ path: 'a.txt', data: 'x', encoding: 'latin1' });
  // @ts-expect-error a missing required option
  await StatusBar.setOverlaysWebView({});
  // @ts-expect-error an unknown impact style
  await Haptics.impact({ style: 'SOFT' });
  // @ts-expect-error a method the plugin does not have
  await App.getVersion();
}
