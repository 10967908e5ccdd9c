// What every end-to-end flow needs: a temporary HOME (so preferences, local
// storage and the Trash are the test's own), temporary projects, the real
// program launched through WebKitWebDriver with the shell's test answers to
// its native dialogs, and screenshots saved to the artifacts folder.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { deflateSync } from 'node:zlib';
import { Driver } from './webdriver.mjs';

export const binary = process.env.TUVEK_BINARY;
export const artifacts = process.env.TUVEK_E2E_ARTIFACTS ?? join(tmpdir(), 'tuvek-e2e-artifacts');
assert.ok(binary && existsSync(binary), 'TUVEK_BINARY names the built program');

/** A file's text, or null while it does not exist. */
export function readOrNull(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

/** Waits until a file on disk holds `expected` (an auto-save fired, a save ended). */
export async function waitForDisk(path, expected) {
  for (let attempt = 0; attempt < 100 && readOrNull(path) !== expected; attempt++) await sleep(100);
  assert.equal(readOrNull(path), expected);
}

/** The program's process id: it runs in the driver's process group. */
export function programPid(app) {
  const group = execFileSync('ps', ['-o', 'pid=,comm=', '-g', String(app.driver.child.pid)], { encoding: 'utf8' });
  const line = group.split('\n').find((each) => /\stuvek$/.test(each.trim()) || each.trim().endsWith(' tuvek'));
  assert.ok(line, `no program among:\n${group}`);
  return Number(line.trim().split(/\s+/)[0]);
}

/** Whether the process `pid` still runs. */
export function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Waits for the end of the process `pid`, which `what` ends. */
export async function waitForEnd(pid, what) {
  for (let attempt = 0; attempt < 100 && running(pid); attempt++) await sleep(100);
  assert.ok(!running(pid), `the program is still running after ${what}`);
}

/** Page predicates for the two faces of the window. */
export const WELCOME = `return !!document.querySelector('.welcome button.btn-primary:not([disabled])')`;
export const PROJECT_FRAME = `return !!document.querySelector('.workspace-row [data-tour="editor"]')`;

/** Makes a lock directory (or any file) old enough to count as left behind. */
export function age(path, seconds = 60) {
  const then = new Date(Date.now() - seconds * 1000);
  utimesSync(path, then, then);
}

/** A small PNG picture of one colour (`rgb` three bytes), `width` × `height` pixels. */
export function solidPng(width, height, rgb = [66, 135, 245]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.from([0, ...Array.from({ length: width }, () => rgb).flat()]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

/** Writes files (path → text or bytes) under a folder, creating folders on the way. */
export function writeTree(root, files) {
  for (const [path, content] of Object.entries(files)) {
    const full = join(root, path);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, content);
  }
  return root;
}

/** Writes a shared file whole by rename, as the assistant's server program does. */
export function writeShared(path, value) {
  writeFileSync(`${path}.tmp`, JSON.stringify(value, null, 2));
  renameSync(`${path}.tmp`, path);
}

/** A pending proposal of the assistant that edits one file. */
export function pendingEdit(id, filePath, oldContent, newContent, description) {
  return {
    id,
    description,
    timestamp: new Date().toISOString(),
    status: 'pending',
    source: { type: 'ai', identifier: 'claude' },
    changes: [
      { file_path: filePath, operation: 'edit', description, new_content: newContent, old_content: oldContent },
    ],
  };
}

/**
 * A temporary HOME with the program's environment; remove it with `dispose`.
 * Its user has accepted the terms already, is past the onboarding and checks
 * for updates only by hand, unless `fresh` (a first start).
 */
export class TestHome {
  constructor({ fresh = false } = {}) {
    this.path = mkdtempSync(join(tmpdir(), 'tuvek-e2e-'));
    this.openedLinks = join(this.path, 'opened-links.txt');
    this.fresh = fresh;
    if (!fresh) this.writePreferences({});
  }

  /** A project folder in this home holding `files`. */
  project(name, files = {}) {
    const root = join(this.path, name);
    mkdirSync(root, { recursive: true });
    return writeTree(root, files);
  }

  /** The environment the program sees; `answers` are the shell's test answers (TUVEK_TEST_…). */
  env(answers = {}) {
    const env = { ...process.env, HOME: this.path, TUVEK_TEST_OPEN_URL_LOG: this.openedLinks, ...answers };
    delete env.XDG_DATA_HOME;
    delete env.XDG_CACHE_HOME;
    delete env.XDG_CONFIG_HOME;
    return env;
  }

  /** Writes `~/.tuvek/preferences.json` with these keys (the others take their defaults; terms accepted and the tour done unless `fresh`). */
  writePreferences(preferences) {
    // A user past the guided tour and its walkthrough, so opening a project adds no starter documents
    // and no onboarding card covers a flow; and no background update check, whose saved check time
    // would move preferences.json under a flow.
    const written = this.fresh
      ? preferences
      : {
          terms_accepted: true,
          auto_check_updates: false,
          onboarding_tour_version: '1',
          onboarding_walkthrough_completed: true,
          ...preferences,
        };
    writeTree(this.path, { '.tuvek/preferences.json': JSON.stringify(written, null, 2) });
  }

  /** `~/.tuvek/preferences.json` as stored now (throws while it is missing or half written). */
  preferences() {
    return JSON.parse(readFileSync(join(this.path, '.tuvek', 'preferences.json'), 'utf8'));
  }

  /** Polls preferences.json (limit 5 s) until `holds` is true of it; returns it. */
  async waitForPreferences(holds, what) {
    let saved;
    for (let attempt = 0; attempt < 50; attempt++) {
      try {
        saved = this.preferences();
        if (holds(saved)) return saved;
      } catch {
        // Not written yet.
      }
      await sleep(100);
    }
    assert.fail(`preferences.json never showed ${what}: ${JSON.stringify(saved)}`);
  }

  /**
   * Plays the assistant's server program announcing itself: a fresh `~/.tuvek/mcp_status.json`
   * that this build finds compatible unless `fields` say otherwise.
   */
  writeAssistantStatus(fields = {}) {
    mkdirSync(join(this.path, '.tuvek'), { recursive: true });
    writeShared(join(this.path, '.tuvek', 'mcp_status.json'), {
      mcp_version: '1.0.5',
      protocol_version: 1,
      min_desktop_version: '1.0.0',
      last_active: new Date().toISOString(),
      ...fields,
    });
  }

  // A program that was just restarted or closed may still be writing its files here; a temporary
  // folder left behind is harmless, so cleaning up never fails a flow.
  dispose() {
    try {
      rmSync(this.path, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.warn(`left ${this.path} behind: ${error.message}`);
    }
  }
}

// The WebDriver key of an element reference, and the errors of an element that is gone.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const GONE = /no such element|stale element reference/;

/** One running program and its window. */
export class App {
  /**
   * Launches the program with `answers` (TUVEK_TEST_… variables) and waits for `ready` (a page predicate).
   * `program` replaces the binary, for a wrapper that watches the process.
   */
  static async launch(home, { answers = {}, ready = `return document.readyState === 'complete'`, program = binary } = {}) {
    const driver = await Driver.start(home.env(answers));
    const session = await driver.session(program, ['--automation']);
    const app = new App(home, driver, session);
    await session.waitFor(ready, 'the application root');
    return app;
  }

  /**
   * Launches on the welcome screen (with the shell's test `answers` besides the folder pick), stores the tab
   * session (`paths`, the first shown) and opens `project`.
   */
  static async openProject(home, project, paths = [], answers = {}) {
    const app = await App.launch(home, { answers: { ...answers, TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
    if (paths.length > 0) await app.storeTabSession(project, paths);
    await app.click('.welcome button.btn-primary');
    await app.waitFor(PROJECT_FRAME, 'the project frame');
    return app;
  }

  constructor(home, driver, session) {
    this.home = home;
    this.driver = driver;
    this.session = session;
  }

  execute(script, ...args) {
    return this.session.execute(script, ...args);
  }

  evaluate(body, ...args) {
    return this.session.evaluate(body, ...args);
  }

  invoke(name, args) {
    return this.session.invoke(name, args);
  }

  /** A file's history as the core gives it: [trigger, description, text] of each version, newest first. */
  async history(path) {
    const versions = (await this.invoke('get_file_versions', { filePath: path })).value ?? [];
    const list = [];
    for (const version of versions) {
      const text = (await this.invoke('get_version_content', { filePath: path, versionId: version.version_id })).value;
      list.push([version.trigger, version.description, text]);
    }
    return list;
  }

  /** Stores the tab session of a project (before it opens): `paths` as pinned tabs, `active` shown. */
  storeTabSession(root, paths, active = paths[0]) {
    return this.execute(
      `localStorage.setItem('tuvek-tabs-' + encodeURIComponent(arguments[0]), JSON.stringify({
         projectRoot: arguments[0],
         tabs: arguments[1].map((path) => ({ id: 'file:' + path, type: 'file', pinState: 'pinned', filePath: path, scrollPosition: 0 })),
         activeTabId: 'file:' + arguments[2],
         savedAt: Date.now(),
       }))`,
      root,
      paths,
      active,
    );
  }

  /** Waits until `predicate` (a function body; `arguments` holds `args`) returns something truthy, and returns it. */
  async waitFor(predicate, what, { timeoutMs = 15000, args = [] } = {}) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      last = await this.execute(predicate, ...args).catch((error) => {
        if (error.message.includes('invalid session id')) throw error; // the program is gone: no use waiting
        return `error: ${error.message}`;
      });
      if (last && !String(last).startsWith('error: ')) return last;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
  }

  /** Waits until an element matching `selector` holds exactly `text` (trimmed). */
  waitForText(selector, text, timeoutMs) {
    return this.waitFor(
      'return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.trim() === arguments[1])',
      `"${text}" in ${selector}`,
      { timeoutMs, args: [selector, text] },
    );
  }

  /** The texts of every element matching `selector`, trimmed. */
  texts(selector) {
    return this.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, selector);
  }

  /**
   * The first element matching `selector`, looked for again for a while when
   * there is none yet: parts of the page are fetched the first time they are
   * shown, so a panel may still be arriving when a flow reaches for it.
   */
  async element(selector, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const found = await this.session.command('POST', '/element', { using: 'css selector', value: selector });
        return Object.values(found)[0];
      } catch (error) {
        if (!String(error?.message).includes('no such element') || Date.now() > deadline) throw error;
        await this.pause(50);
      }
    }
  }

  /** Clicks the first element matching `selector` as the user would (WebDriver click). */
  async click(selector) {
    await this.session.command('POST', `/element/${await this.element(selector)}/click`, {});
  }

  /** Clicks the first element matching `selector` whose text is `text`. */
  async clickText(selector, text, timeoutMs = 15000) {
    // The shown text is what counts, and an element fading in (a dialog's
    // opening animation) shows none yet: look again until it does.
    const end = Date.now() + timeoutMs;
    for (;;) {
      const found = await this.session.command('POST', '/elements', { using: 'css selector', value: selector });
      for (const element of found) {
        const id = Object.values(element)[0];
        // An element replaced between the lookup and the read is looked up again.
        const value = await this.session.command('GET', `/element/${id}/text`).catch(() => null);
        if (value?.trim() === text) {
          await this.session.command('POST', `/element/${id}/click`, {});
          return;
        }
      }
      if (Date.now() >= end) throw new Error(`no ${selector} with the text "${text}"`);
      await sleep(100);
    }
  }

  /** Clicks the first element matching `selector` with Control held (a link's open gesture). */
  ctrlClick(selector) {
    return this.#ctrlClickFound(selector, async () => ({ [ELEMENT]: await this.element(selector) }));
  }

  /**
   * Clicks with Control held the first element matching `selector` whose
   * text is `text`: a link mark of the editor, which the editor draws anew
   * when it likes (more often under load), so it is found by its text at the
   * moment of each attempt.
   */
  ctrlClickText(selector, text) {
    return this.#ctrlClickFound(`${selector} with the text "${text}"`, () =>
      this.execute(`return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null`, selector, text),
    );
  }

  /**
   * Control-clicks what `find` returns, looked for again until the click
   * lands: an element replaced between the lookup and the click ("no such
   * element", "stale element reference") was not clicked.
   */
  async #ctrlClickFound(what, find, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const element = await find().catch((error) => {
        if (!GONE.test(error.message)) throw error;
        return null;
      });
      if (element) {
        try {
          await this.session.command('POST', '/actions', {
            actions: [
              { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: Keys.Control }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: Keys.Control }] },
              {
                type: 'pointer',
                id: 'mouse',
                parameters: { pointerType: 'mouse' },
                actions: [{ type: 'pointerMove', origin: element, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' }],
              },
            ],
          });
          return;
        } catch (error) {
          if (!GONE.test(error.message)) throw error;
          // A key or button an interrupted action left down would change the next attempt.
          await this.session.command('DELETE', '/actions').catch(() => {});
        }
      }
      if (Date.now() >= end) throw new Error(`no ${what} to click`);
      await sleep(100);
    }
  }

  /** Types into the focused element, key by key ("\uE007" is Enter, "\uE009" Control). */
  async type(text) {
    const actions = [];
    for (const key of text) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    await this.session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /** Puts the cursor at the end of the document in the editor and types. */
  async typeAtEnd(text) {
    await this.click('.cm-content');
    await this.keys(Keys.Control, Keys.End);
    await this.type(text);
  }

  /** Presses a chord: modifiers held while the last key is pressed, e.g. keys('\uE009', 's'). */
  async keys(...chord) {
    const down = chord.map((value) => ({ type: 'keyDown', value }));
    const up = [...chord].reverse().map((value) => ({ type: 'keyUp', value }));
    await this.session.command('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }],
    });
  }

  /** Saves a screenshot of the window to the artifacts folder as `<name>.png`. */
  async screenshot(name) {
    mkdirSync(artifacts, { recursive: true });
    const png = await this.session.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    writeFileSync(join(artifacts, `${name}.png`), png);
  }

  /** Lets the page settle for a moment (animations, timers the flow waits past). */
  pause(ms) {
    return sleep(ms);
  }

  async close() {
    await this.session.close();
    await this.driver.stop();
  }
}

export const Keys = {
  Enter: '\uE007',
  Escape: '\uE00C',
  Control: '\uE009',
  Shift: '\uE008',
  Alt: '\uE00A',
  Tab: '\uE004',
  Backspace: '\uE003',
  End: '\uE010',
  Home: '\uE011',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  Delete: '\uE017',
  ArrowDown: '\uE015',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowLeft: '\uE012',
};
