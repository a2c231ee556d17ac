// A Node client for the headless host's JSON-lines protocol: starts
// `hybrid-app --headless`, makes calls, sends controls, streams events and
// moves the virtual clock. Node only (it spawns a process); pages import
// `travine`, tests import `travine/headless`.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

/** A call the host rejected. */
export class TravineError extends Error {
  constructor(message, code, data) {
    super(message);
    this.name = 'TravineError';
    this.code = code;
    this.data = data;
  }
}

/** A control the host answered with an error. */
export class ControlError extends Error {
  constructor(control, message) {
    super(`${control}: ${message}`);
    this.name = 'ControlError';
    this.control = control;
  }
}

/** The host refused a line, or ended while an answer was awaited. */
export class ProtocolError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ProtocolError';
  }
}

const END = Symbol('end');

/** The runtime: the option, $TRAVINE_HYBRID_APP, hybrid-app on PATH, or a build tree above this file. */
export function findBinary(binary) {
  if (binary) return binary;
  if (process.env.TRAVINE_HYBRID_APP) return process.env.TRAVINE_HYBRID_APP;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    if (dir && existsSync(join(dir, 'hybrid-app'))) return join(dir, 'hybrid-app');
  }
  let dir = dirname(fileURLToPath(import.meta.url));
  for (;;) {
    const built = join(dir, 'build', 'bin', 'hybrid-app');
    if (existsSync(built)) return built;
    const up = resolve(dir, '..');
    if (up === dir) break;
    dir = up;
  }
  throw new Error('hybrid-app not found: pass binary, set TRAVINE_HYBRID_APP or put it on PATH');
}

// Items in arrival order, taken by one reader at a time.
class Stream {
  #items = [];
  #waiting = null;
  push(item) {
    if (this.#waiting) {
      const w = this.#waiting;
      this.#waiting = null;
      w(item);
    } else this.#items.push(item);
  }
  #take() {
    if (this.#items.length) return Promise.resolve(this.#items.shift());
    return new Promise((r) => (this.#waiting = r));
  }
  /** The next item, or undefined at the end; rejects after `timeoutMs`. */
  async next(timeoutMs) {
    let timer;
    const item = await (timeoutMs === undefined
      ? this.#take()
      : Promise.race([
          this.#take(),
          new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`nothing arrived in ${timeoutMs} ms`)), timeoutMs);
          }),
        ]).finally(() => clearTimeout(timer)));
    if (item === END) {
      this.push(END);
      return undefined;
    }
    if (item instanceof Error) throw item;
    return item;
  }
  async *[Symbol.asyncIterator]() {
    for (;;) {
      const item = await this.next();
      if (item === undefined) return; // the end: data is never undefined (null without data)
      yield item;
    }
  }
}

export class HeadlessHost {
  #child;
  #nextId = 0;
  #calls = new Map();
  #controls = new Map();
  #listeners = new Map();
  #domEvents = new Stream();
  #exit;
  /** Refusals of lines that named no call. */
  refused = [];

  /**
   * Starts the host. `bundle` is an app's folder (Info.plist, config.json);
   * without it the shipped app runs.
   */
  static start(options = {}) {
    const args = ['--headless', '--clock', options.clock ?? 'virtual'];
    for (const [flag, value] of [
      ['--bundle', options.bundle],
      ['--config', options.config],
      ['--info', options.info],
      ['--sandbox', options.sandbox],
      ['--device', options.device],
    ]) {
      if (value !== undefined) args.push(flag, String(value));
    }
    args.push(...(options.args ?? []));
    const child = spawn(findBinary(options.binary), args, {
      stdio: ['pipe', 'pipe', options.stderr ?? 'ignore'],
      env: options.env ?? process.env,
    });
    return new HeadlessHost(child);
  }

  constructor(child) {
    this.#child = child;
    this.#exit = new Promise((resolveExit) => {
      child.on('close', (code, signal) => resolveExit(code ?? (signal ? 128 : 1)));
      child.on('error', () => resolveExit(127));
    });
    child.stdin.on('error', () => {});
    const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
    lines.on('line', (text) => {
      let line;
      try {
        line = JSON.parse(text);
      } catch {
        return; // a streamed answer cut short; its rejection follows
      }
      if (line && typeof line === 'object' && !Array.isArray(line)) this.#dispatch(line);
    });
    lines.on('close', () => this.#ended());
  }

  #send(message) {
    if (!this.#child.stdin.writable) throw new ProtocolError("the host's input is closed");
    this.#child.stdin.write(JSON.stringify(message) + '\n');
  }

  /** Calls a plugin method: the resolved value (null without data), or rejects with TravineError. */
  async call(plugin, method, options = {}, { page = 0 } = {}) {
    const stream = this.callStream(plugin, method, options, { page });
    try {
      return (await stream.next()) ?? null;
    } finally {
      this.#calls.delete(stream.callId);
    }
  }

  /** A call answered several times (a "callback" method such as "watch"), ending at an answer without data. */
  callStream(plugin, method, options = {}, { page = 0 } = {}) {
    const id = ++this.#nextId;
    const stream = new Stream();
    stream.callId = id;
    // Ids are unique over every page, so a refusal (which names no page) finds its call.
    this.#calls.set(id, stream);
    const message = { id, plugin, method, options };
    if (page) message.page = page;
    this.#send(message);
    return stream;
  }

  /** Sends a control: its reply without "control" and "ok", or rejects with ControlError. */
  control(name, fields = {}) {
    const id = ++this.#nextId;
    return new Promise((resolveReply, reject) => {
      this.#controls.set(id, { resolveReply, reject, name });
      this.#send({ control: name, id, ...fields });
    });
  }

  /** Moves the virtual clock; the clock's new time. */
  async advanceClock(seconds) {
    return (await this.control('advanceClock', { seconds })).clock;
  }

  sync() {
    return this.control('sync');
  }

  async inspect() {
    return (await this.control('inspect')).result;
  }

  /**
   * Adds a listener: an async iterator of the event's data (null without
   * data); `close()` removes it.
   */
  async listen(plugin, eventName, { page = 0 } = {}) {
    const { listenerId } = await this.call(plugin, 'addListener', { eventName }, { page });
    const stream = new Stream();
    const key = `${page}/${listenerId}`;
    this.#listeners.set(key, stream);
    stream.close = async () => {
      this.#listeners.delete(key);
      if (this.#child.exitCode === null) await this.call(plugin, 'removeListener', { listenerId }, { page });
    };
    return stream;
  }

  /** DOM events fired in the page, as their lines. */
  get domEvents() {
    return this.#domEvents;
  }

  /** Ends input and waits for the host to exit; its exit status. */
  async close(timeoutMs = 10000) {
    this.#child.stdin.end();
    let timer;
    const killed = new Promise((r) => {
      timer = setTimeout(() => {
        this.#child.kill('SIGKILL');
        r();
      }, timeoutMs);
    });
    await Promise.race([this.#exit, killed]);
    clearTimeout(timer);
    return this.#exit;
  }

  /** Kills the process at once. */
  kill() {
    this.#child.kill('SIGKILL');
  }

  #dispatch(line) {
    if ('control' in line) {
      const waiting = this.#controls.get(line.id);
      if (!waiting) return;
      this.#controls.delete(line.id);
      if ('error' in line) waiting.reject(new ControlError(waiting.name, line.error));
      else {
        const { control, ok, id, ...rest } = line;
        waiting.resolveReply(rest);
      }
      return;
    }
    const page = line.page ?? 0;
    if ('event' in line) {
      this.#listeners.get(`${page}/${line.listenerId}`)?.push(line.data ?? null);
      return;
    }
    if ('domEvent' in line) {
      this.#domEvents.push(line);
      return;
    }
    if ('script' in line) return;
    const stream = 'id' in line ? this.#calls.get(line.id) : undefined;
    if ('error' in line) {
      if (stream) stream.push(new ProtocolError(line.error));
      else this.refused.push(line.error);
      return;
    }
    if (!stream) return;
    if ('reject' in line) {
      const r = line.reject ?? {};
      stream.push(new TravineError(r.message ?? '', r.code, r.data));
      stream.push(END);
    } else if ('resolve' in line) {
      stream.push(line.resolve === null ? END : line.resolve);
    }
  }

  #ended() {
    const ended = new ProtocolError('the host ended before it answered');
    for (const stream of this.#calls.values()) stream.push(ended);
    for (const { reject } of this.#controls.values()) reject(ended);
    this.#controls.clear();
    for (const stream of this.#listeners.values()) stream.push(END);
  }
}
