// The page's own tests: each is a function that throws (or rejects) to fail.
import { App, Filesystem, isTravineError } from 'travine';

function expect(ok, what) {
  if (!ok) throw new Error(what);
}

export const tests = {
  async 'the app has a name and an id'() {
    const info = await App.getInfo();
    expect(info.name !== '' && info.id !== '', `getInfo answered ${JSON.stringify(info)}`);
  },
  async 'a note is written and read back'() {
    await Filesystem.writeFile({ path: 'note.txt', directory: 'DATA', data: 'hello', encoding: 'utf8' });
    const { data } = await Filesystem.readFile({ path: 'note.txt', directory: 'DATA', encoding: 'utf8' });
    expect(data === 'hello', `read ${data}`);
  },
  async 'a missing note is a coded rejection'() {
    const error = await Filesystem.readFile({ path: 'missing.txt', directory: 'DATA' }).then(() => null, (e) => e);
    expect(isTravineError(error, 'ZR-PLUG-FILE-0008'), `rejected with ${error && error.code}`);
  },
};
