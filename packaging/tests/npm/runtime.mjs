// The module outside the app: every call rejects "UNAVAILABLE", and the
// type guard tells page API rejections from other values.
import { App, isAvailable, isTravineError } from 'travine';

const failures = [];
const check = (name, ok) => { console.log(`${ok ? 'ok' : 'FAIL'}: ${name}`); if (!ok) failures.push(name); };
check('no bridge outside the app', isAvailable === false);
const error = await App.getInfo().then(() => null, (e) => e);
check('a call rejects with an Error', error instanceof Error);
check('coded UNAVAILABLE', isTravineError(error, 'UNAVAILABLE'));
check('with data, empty', typeof error.data === 'object' && error.data !== null && Object.keys(error.data).length === 0);
check('not another code', !isTravineError(error, 'UNIMPLEMENTED'));
check('any rejection passes without a code', isTravineError(new Error('no code')));
check('a text is not one', !isTravineError('UNAVAILABLE'));
check('a numeric code is not one', !isTravineError(Object.assign(new Error('x'), { code: 5 })));
const headless = await import('travine/headless');
check('the headless client is exported to Node', typeof headless.HeadlessHost.start === 'function');
process.exit(failures.length ? 1 : 0);
