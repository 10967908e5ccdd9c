// A small W3C WebDriver client for the real Tuvek window: starts
// WebKitWebDriver, which launches the program with --automation, and drives
// the page through plain HTTP calls.

import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Sends `signal` to the process group `id`; false once no process is left in it. */
function signalGroup(id, signal) {
  try {
    process.kill(-id, signal);
    return true;
  } catch {
    return false;
  }
}

/** One WebKitWebDriver process. `env` is what the program it launches sees. */
export class Driver {
  static async start(env) {
    const port = await freePort();
    // A process group of its own: the program it launches belongs to it, so
    // stop() ends the program too when the session died without closing it.
    const child = spawn('WebKitWebDriver', [`--port=${port}`], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    let log = '';
    child.stderr.on('data', (chunk) => (log += chunk));
    const driver = new Driver(`http://127.0.0.1:${port}`, child, () => log);
    for (let attempt = 0; attempt < 100; attempt++) {
      try {
        const status = await driver.request('GET', '/status');
        if (status.ready !== false) return driver;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    child.kill();
    throw new Error(`WebKitWebDriver did not start: ${log}`);
  }

  constructor(base, child, log) {
    this.base = base;
    this.child = child;
    this.log = log;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) {
      const { error, message } = reply.value ?? {};
      // A session that is gone means the program ended: its output says why.
      const output = error === 'invalid session id' ? `\n--- end of the driver's and the program's output ---\n${this.log().slice(-4000)}` : '';
      throw new Error(`${method} ${path}: ${error}: ${message}${output}`);
    }
    return reply.value;
  }

  /** Launches the program and opens a session on its window. */
  async session(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    if (this.child.exitCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      await exited;
    }
    // A program left behind (its page crashed and the session ended without
    // closing the window) would keep the output pipe, and so this test
    // process, open for ever.
    signalGroup(this.child.pid, 'SIGTERM');
    for (let attempt = 0; attempt < 50 && signalGroup(this.child.pid, 0); attempt++) await sleep(100);
    signalGroup(this.child.pid, 'SIGKILL');
    this.child.stderr.destroy();
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  command(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  /** Runs a function body in the page; `arguments` holds `args`. */
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  /** Runs an async function body in the page and returns what it resolves to. */
  evaluate(body, ...args) {
    return this.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
          .then((value) => done({ value }), (error) => done({ error: String(error) }));`,
      args,
    }).then((result) => {
      if (result && 'error' in result) throw new Error(result.error);
      return result?.value;
    });
  }

  /** Calls `invoke` in the page: resolves {value} or {error}. */
  invoke(name, args) {
    return this.evaluate(
      `try { return { value: await window.__TUVEK__.invoke(args[0], args[1]) }; }
       catch (error) { return { error }; }`,
      name,
      args,
    );
  }

  /** Waits until `predicate` (a function body returning a value) is truthy. */
  async waitFor(predicate, what, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      last = await this.execute(predicate).catch(() => undefined);
      if (last) return last;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  async close() {
    await this.command('DELETE', '').catch(() => {});
  }
}
