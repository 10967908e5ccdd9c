// The shell's own calls from the page, end to end: the permission gate, the
// window title as the window manager sees it, the dialogs (answered by the
// test variables, and shown for real and closed with Escape), the
// clipboard, and leaving or restarting the program.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { spawnSync } from 'node:child_process';
import { App, TestHome, WELCOME, binary } from './support.mjs';
import { activeWindow, clipboardText, waitForWindow, windowIds, xdotool, xprop } from './x11.mjs';

const homes = [];
function newHome() {
  const home = new TestHome();
  homes.push(home);
  return home;
}

after(() => {
  for (const home of homes) home.dispose();
});

const refusal = (name) => `${name} not allowed: the application's page holds no permission for it`;

test('the gate refuses calls the page holds no grant for; the title reaches the window manager exactly', async () => {
  const app = await App.launch(newHome(), { ready: WELCOME });
  try {
    for (const name of ['plugin:window|set_position', 'plugin:shell|open']) {
      assert.deepEqual(await app.invoke(name, { x: 0, y: 0, path: 'https://example.org' }), { error: refusal(name) });
    }
    const title = 'Tuvek — ⚠️ Project Not Found';
    assert.deepEqual(await app.invoke('plugin:window|set_title', { title }), { value: null });
    const [id] = windowIds('^Tuvek — ');
    assert.equal(xprop(id, '_NET_WM_NAME'), JSON.stringify(title));
  } finally {
    await app.close();
  }
});

test('a build without an update host or key: both checks fail with the same text', async () => {
  const app = await App.launch(newHome(), { ready: WELCOME });
  try {
    assert.deepEqual(await app.invoke('check_for_updates'), { error: 'Updates are not available in this build' });
    assert.deepEqual(await app.invoke('plugin:updater|check'), { error: 'Updates are not available in this build' });
    assert.deepEqual(await app.invoke('plugin:updater|download'), {
      error: 'No update has been offered: check for updates first',
    });
    assert.deepEqual(await app.invoke('plugin:updater|install'), { error: 'Nothing has been downloaded to install' });
  } finally {
    await app.close();
  }
});

const readLog = (file) => readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line));

test('dialogs answered by the test variables: folder, confirmation and save, each logged with what the page asked', async () => {
  const home = newHome();
  const log = join(home.path, 'dialogs.jsonl');
  const project = home.project('project', { 'a.md': '# a\n' });
  const picked = join(home.path, 'export.docx');
  const yes = await App.launch(home, {
    ready: WELCOME,
    answers: {
      TUVEK_TEST_PICK_FOLDER: project,
      TUVEK_TEST_DIALOG_ANSWER: 'yes',
      TUVEK_TEST_SAVE_PATH: picked,
      TUVEK_TEST_DIALOG_LOG: log,
    },
  });
  try {
    const open = { directory: true, multiple: false, title: 'Select Project Folder' };
    assert.deepEqual(await yes.invoke('plugin:dialog|open', open), { value: project });
    const confirm = { message: 'Delete "a.md"?', title: 'Delete', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Keep' };
    assert.deepEqual(await yes.invoke('plugin:dialog|confirm', confirm), { value: true });

    // A path picked in the save dialog may be written although it lies outside the project; no other may.
    assert.deepEqual(await yes.invoke('set_root_path', { path: project }), { value: null });
    const save = { title: 'Export as Word', defaultPath: 'a.docx' };
    assert.deepEqual(await yes.invoke('plugin:dialog|save', save), { value: picked });
    assert.deepEqual(await yes.invoke('write_file_binary', { path: picked, data: [80, 75] }), { value: null });
    assert.deepEqual([...readFileSync(picked)], [80, 75]);
    const other = join(home.path, 'other.docx');
    assert.deepEqual(await yes.invoke('write_file_binary', { path: other, data: [1] }), {
      error: 'Path escape attempt detected',
    });
    assert.equal(existsSync(other), false);

    assert.deepEqual(readLog(log), [
      { call: 'plugin:dialog|open', args: open },
      { call: 'plugin:dialog|confirm', args: confirm },
      { call: 'plugin:dialog|save', args: save },
    ]);
  } finally {
    await yes.close();
  }

  const no = await App.launch(home, {
    ready: WELCOME,
    answers: { TUVEK_TEST_PICK_FOLDER: '', TUVEK_TEST_DIALOG_ANSWER: 'no', TUVEK_TEST_DIALOG_LOG: log },
  });
  try {
    assert.deepEqual(await no.invoke('plugin:dialog|open', { directory: true, title: 'Select Project Folder' }), {
      value: null,
    });
    const confirm = { message: 'Discard?', okLabel: 'Delete', cancelLabel: 'Keep' };
    assert.deepEqual(await no.invoke('plugin:dialog|confirm', confirm), { value: false });
    assert.deepEqual(readLog(log).slice(3), [
      { call: 'plugin:dialog|open', args: { directory: true, title: 'Select Project Folder' } },
      { call: 'plugin:dialog|confirm', args: confirm },
    ]);
  } finally {
    await no.close();
  }
});

test('each real dialog, closed with Escape, answers null or false, and the page goes on', async () => {
  const home = newHome();
  const log = join(home.path, 'dialogs.jsonl');
  const app = await App.launch(home, { ready: WELCOME, answers: { TUVEK_TEST_DIALOG_LOG: log } });
  try {
    const cases = [
      ['plugin:dialog|open', { title: 'Escape Open', directory: false }, null],
      ['plugin:dialog|open', { title: 'Escape Folder', directory: true }, null],
      ['plugin:dialog|save', { title: 'Escape Save' }, null],
      ['plugin:dialog|ask', { title: 'Escape Ask', message: 'Go on?' }, false],
      ['plugin:dialog|confirm', { title: 'Escape Confirm', message: 'Delete?', okLabel: 'Delete' }, false],
      ['plugin:dialog|message', { title: 'Escape Message', message: 'Saved.' }, null],
    ];
    for (const [name, args, answer] of cases) {
      const reply = app.invoke(name, args);
      const dialog = await waitForWindow(`^${args.title}$`);
      xdotool('windowactivate', '--sync', dialog);
      await sleep(200);
      xdotool('key', '--clearmodifiers', 'Escape');
      assert.deepEqual(await reply, { value: answer }, name);
    }
    assert.equal(readLog(log).length, cases.length);
    assert.deepEqual(await app.invoke('get_app_version'), { value: '1.0.5' });
  } finally {
    await app.close();
  }
});

test('the page copies a text to the clipboard from a click', async () => {
  const app = await App.launch(newHome(), { ready: WELCOME });
  try {
    await app.execute(`
      const button = document.createElement('button');
      button.id = 'copy-path';
      button.textContent = 'Copy path';
      button.style = 'position: fixed; top: 10px; left: 10px; z-index: 10000';
      button.onclick = () => navigator.clipboard.writeText('Tuvek ✓ path').then(
        () => { window.__copied = 'yes'; }, (error) => { window.__copied = String(error); });
      document.body.append(button);`);
    await app.click('#copy-path');
    assert.equal(await app.waitFor(`return window.__copied`, 'the copy'), 'yes');
    assert.equal(clipboardText(), 'Tuvek ✓ path');
  } finally {
    await app.close();
  }
});

// A wrapper that WebDriver starts in place of the program: it records the
// program's process id and, when it ends, its exit status.
function wrapper(home, real) {
  const script = join(home.path, 'tuvek-wrapper.sh');
  writeFileSync(
    script,
    `#!/bin/sh
"${real}" "$@" &
echo $! > "${home.path}/program.pid"
wait $!
echo $? > "${home.path}/program.status"
`,
  );
  chmodSync(script, 0o755);
  return script;
}

async function waitForFile(path, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!existsSync(path) || readFileSync(path, 'utf8').trim() === '') {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
  return readFileSync(path, 'utf8').trim();
}

// The desktop status the program writes while its window is open.
const statusFile = (home) => join(home.path, '.tuvek', 'desktop_status.json');
const lastActive = (home) => {
  try {
    const text = JSON.parse(readFileSync(statusFile(home), 'utf8')).last_active;
    return Date.parse(text.replace(/(\.\d{3})\d*/, '$1'));
  } catch {
    return -Infinity; // not there (yet)
  }
};

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

test('exit ends the program with the status the page gave', async () => {
  const home = newHome();
  const app = await App.launch(home, { ready: WELCOME, program: wrapper(home, binary) });
  try {
    await waitForFile(statusFile(home), 'the desktop status');
    await app.invoke('plugin:process|exit', { code: 3 }).catch(() => {});
    assert.equal(await waitForFile(join(home.path, 'program.status'), 'the exit status'), '3');
    assert.equal(existsSync(statusFile(home)), false);
  } finally {
    await app.close();
  }
});

test('restart runs the program again in the same process; a further launch brings its window forward', async () => {
  const home = newHome();
  const app = await App.launch(home, { ready: WELCOME, program: wrapper(home, binary) });
  const pid = Number(await waitForFile(join(home.path, 'program.pid'), 'the process id'));
  try {
    await waitForFile(statusFile(home), 'the desktop status');
    const activeBefore = lastActive(home);
    await sleep(50);
    await app.invoke('plugin:process|restart').catch(() => {});
    // The closing window removes the status; the program started again in
    // the same process writes it anew. (X may hand the new window the old
    // one's id, so the window alone does not tell.)
    for (let attempt = 0; attempt < 200; attempt++) {
      if (lastActive(home) > activeBefore) break;
      await sleep(100);
    }
    assert.ok(lastActive(home) > activeBefore, 'a newer last_active');
    assert.ok(alive(pid));
    assert.equal(existsSync(join(home.path, 'program.status')), false);
    const after = await waitForWindow('^Tuvek$');
    assert.deepEqual(windowIds('^Tuvek$', { pid }), [after]);

    xdotool('windowminimize', '--sync', after);
    const second = spawnSync(binary, [], { env: home.env(), timeout: 20_000, encoding: 'utf8' });
    assert.equal(second.status, 0, second.stderr);
    for (let attempt = 0; attempt < 50 && activeWindow() !== after; attempt++) await sleep(100);
    assert.equal(activeWindow(), after);
  } finally {
    await app.close();
    if (alive(pid)) process.kill(pid, 'SIGTERM');
  }
});
