// The real window, end to end: the tuvek program under Xvfb, driven through
// WebKitWebDriver. Run by scripts/test-e2e, which builds the program and
// provides the display, the session bus and a window manager.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { age, App, artifacts, binary, TestHome, WELCOME } from './support.mjs';

let home;
let app;
let session;

async function launch() {
  app = await App.launch(home, { ready: WELCOME });
  session = app.session;
}

before(async () => {
  home = new TestHome();
  await launch();
});

after(async () => {
  await app?.close();
  home?.dispose();
});

test('the page comes from the embedded table, shows the welcome screen, and reaches the core through invoke', async () => {
  assert.equal(await session.execute('return location.href'), 'tuvek://localhost/index.html');
  assert.deepEqual(await session.invoke('get_app_version'), { value: '1.0.5' });
  assert.deepEqual(await session.invoke('get_app_version '), { error: 'Command get_app_version  not found' });

  // The page's policy lets only the embedded scripts run.
  const inlineRan = await session.evaluate(`
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true';
    document.head.append(script);
    await new Promise((resolve) => setTimeout(resolve, 50));
    return window.inlineRan === true;`);
  assert.equal(inlineRan, false);

  mkdirSync(artifacts, { recursive: true });
  const screenshot = await session.screenshot();
  assert.equal(screenshot.subarray(1, 4).toString(), 'PNG');
  writeFileSync(join(artifacts, 'window.png'), screenshot);
});

test('with a project open: core events reach the page, raw bytes travel both ways', async () => {
  const project = join(home.path, 'project');
  const lock = join(project, '.tuvek_proposals.json.lock');
  mkdirSync(lock, { recursive: true });
  age(lock);
  writeFileSync(join(project, 'bytes.bin'), Buffer.from([0, 1, 127, 128, 255]));

  const received = await session.evaluate(`
    const heard = new Promise((resolve) => {
      const stop = window.__TUVEK__.listen('stale-locks-cleaned', (names) => { stop(); resolve(names); });
    });
    await window.__TUVEK__.invoke('set_root_path', { path: args[0] });
    return await heard;`, project);
  assert.deepEqual(received, ['.tuvek_proposals.json']);

  const bytes = await session.evaluate(`
    const reply = await window.__TUVEK__.invoke('read_file_binary', { path: 'bytes.bin' });
    return { isBytes: reply instanceof Uint8Array, values: Array.from(reply) };`);
  assert.deepEqual(bytes, { isBytes: true, values: [0, 1, 127, 128, 255] });

  const { error } = await session.evaluate(`
    try { await window.__TUVEK__.invoke('read_file', new Uint8Array([1, 2])); }
    catch (error) { return { error }; }`);
  assert.equal(
    error,
    'invalid args `path` for command `read_file`: command read_file expected a value for key path but the IPC call used a bytes payload',
  );
});

test('links that leave the application open in the default browser, not in the window', async () => {
  await session.execute(`
    const link = document.createElement('a');
    link.href = 'https://example.org';
    link.id = 'outside-link';
    link.textContent = 'outside';
    document.body.append(link);`);
  const element = await session.command('POST', '/element', { using: 'css selector', value: '#outside-link' });
  await session.command('POST', `/element/${Object.values(element)[0]}/click`, {});

  for (let i = 0; i < 50 && !existsSync(home.openedLinks); i++) await sleep(100);
  assert.equal(readFileSync(home.openedLinks, 'utf8'), 'https://example.org/\n');
  await session.execute(`location.href = 'file:///etc/hostname'`);
  await sleep(200);
  assert.equal(await session.execute('return location.href'), 'tuvek://localhost/index.html');
  assert.ok(await session.execute(WELCOME));
});

test('the window opens at its configured size and does not shrink below its minimum', async () => {
  assert.deepEqual(await session.invoke('plugin:window|title'), { value: 'Tuvek' });
  const opened = await session.command('GET', '/window/rect');
  assert.deepEqual([opened.width, opened.height], [1400, 900]);
  const shrunk = await session.command('POST', '/window/rect', { width: 600, height: 400 });
  assert.deepEqual([shrunk.width, shrunk.height], [1000, 600]);
  await session.command('POST', '/window/rect', { width: 1400, height: 900 });
});

test("the shell's own calls pass the permission gate only when granted", async () => {
  assert.deepEqual(await session.invoke('plugin:window|set_title', { title: 'Tuvek: test' }), { value: null });
  assert.deepEqual(await session.invoke('plugin:window|title'), { value: 'Tuvek: test' });
  for (const refused of ['plugin:window|close', 'plugin:window|set_size', 'plugin:fs|read_file']) {
    const { error } = await session.invoke(refused);
    assert.match(error, new RegExp(`^${refused.replace('|', '\\|')} not allowed`));
  }
  assert.equal(await session.execute('return document.title'), 'desktop');
});

test('a second launch brings the first window back and ends', async () => {
  await session.command('POST', '/window/minimize', {});
  await session.waitFor(`return document.visibilityState === 'hidden'`, 'the window to be minimised');

  // What the second launch is given (a file, an unknown option) is not used.
  const second = spawnSync(binary, ['notes.md', '--unknown'], { env: home.env(), timeout: 20_000, encoding: 'utf8' });
  assert.equal(second.status, 0, second.stderr);

  await session.waitFor(`return document.visibilityState === 'visible' && document.hasFocus()`, 'the window back');
  assert.equal((await session.command('GET', '/window/handles')).length, 1);
});

test('a restart keeps local storage; the page reports the stale locks of the home data files at start, once', async () => {
  await session.execute(`localStorage.setItem('tuvek-e2e', 'kept')`);
  await app.close();
  for (const name of ['config.json', 'preferences.json']) {
    const lock = join(home.path, '.tuvek', `${name}.lock`);
    mkdirSync(lock, { recursive: true });
    age(lock);
  }

  await launch();
  assert.equal(await session.execute(`return localStorage.getItem('tuvek-e2e')`), 'kept');
  assert.match(app.driver.log(), /^Cleaned stale config locks at startup: \["config.json", "preferences.json"\]$/m);
  await app.waitForText('.toast-subtitle', 'Cleaned up locks from a previous session: config.json, preferences.json');
  assert.deepEqual(await app.texts('.toast-title'), ['Recovered from stale lock files']);
  assert.deepEqual(await session.invoke('get_startup_stale_locks'), { value: [] });
  assert.equal(existsSync(join(home.path, '.tuvek', 'config.json.lock')), false);
});
