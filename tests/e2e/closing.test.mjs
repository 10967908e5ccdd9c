// Ending the program never loses typed text: the window closed at once after
// typing (as the window manager asks, WM_DELETE_WINDOW), with auto-save on
// and off; a file removed by another program under unsaved text; SIGTERM
// right after typing, as at a logout. Files open through a tab session put
// in local storage before the project opens.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { App, TestHome, binary, waitForDisk } from './support.mjs';
import { waitForWindow } from './x11.mjs';

let home;
let app;

before(() => {
  home = new TestHome();
});

afterEach(async () => {
  await app?.close();
  app = undefined;
});

after(() => home?.dispose());

/** Opens `project` with `file` in a tab, auto-save as `autoSave` says. */
async function openWithTab(project, file, autoSave) {
  home.writePreferences({ auto_save: autoSave });
  app = await App.openProject(home, project, [file]);
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
}

/** The program's process id (it runs in the driver's process group). */
function programPid() {
  const group = execFileSync('ps', ['-o', 'pid=,comm=', '-g', String(app.driver.child.pid)], { encoding: 'utf8' });
  const line = group.split('\n').find((each) => /\stuvek$/.test(each.trim()) || each.trim().endsWith(' tuvek'));
  assert.ok(line, `no program among:\n${group}`);
  return Number(line.trim().split(/\s+/)[0]);
}

const running = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function waitForEnd(pid, what) {
  for (let attempt = 0; attempt < 100 && running(pid); attempt++) await sleep(100);
  assert.ok(!running(pid), `the program is still running after ${what}`);
}

/** Waits for the question, its opening animation ended. */
async function questionShown() {
  await app.waitForText('[role="dialog"] h3', 'Save changes?');
  await app.waitFor(`return document.getAnimations().every((each) => each.playState !== 'running')`, 'the dialog shown');
  await app.pause(200);
}

/** Clicks a button that ends the program: the driver may lose the window before it answers the click. */
async function clickEnding(selector, text) {
  await app.clickText(selector, text).catch((error) => {
    if (!/no such window|invalid session id/.test(error.message)) throw error;
  });
}

/** What the window manager sends when the user closes the window (its button, Alt+F4). */
async function closeAsTheWindowManagerDoes() {
  const window = await waitForWindow('^Tuvek');
  execFileSync(join(dirname(binary), 'tuvek-close-window'), [window]);
}

test('the window closed at once after typing, auto-save on: the text is on disk and the program ends', async () => {
  const project = home.project('Quick', { 'notes.md': '# Notes\n\nFirst line.' });
  await openWithTab(project, 'notes.md', true);
  const pid = programPid();
  await app.typeAtEnd(' Typed just before closing.');
  await closeAsTheWindowManagerDoes();
  await waitForEnd(pid, 'the close');
  assert.equal(readFileSync(join(project, 'notes.md'), 'utf8'), '# Notes\n\nFirst line. Typed just before closing.');
});

test('auto-save off: closing asks; "Save" writes and ends; "Don\'t Save" ends and leaves the file as it was', async () => {
  const project = home.project('Asked', { 'draft.md': 'Draft text', 'other.md': 'Other text' });
  const draft = join(project, 'draft.md');
  await openWithTab(project, 'draft.md', false);
  let pid = programPid();
  await app.typeAtEnd(' and more');
  await closeAsTheWindowManagerDoes();
  await questionShown();
  assert.match(
    await app.execute(`return document.querySelector('[role="dialog"]').textContent`),
    /Do you want to save the changes you made to draft\.md\?/,
  );
  await app.screenshot('close-window-question');
  // A second close while the question shows leaves it as it is.
  await closeAsTheWindowManagerDoes();
  await app.pause(3500);
  assert.ok(running(pid), 'the window stays while the question waits for the user');
  await clickEnding('[role="dialog"] button', 'Save');
  await waitForEnd(pid, '"Save"');
  assert.equal(readFileSync(draft, 'utf8'), 'Draft text and more');
  await app.close().catch(() => {});

  // Two files typed in this time, and "Don't Save".
  app = await App.openProject(home, project, ['draft.md', 'other.md']);
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
  pid = programPid();
  await app.typeAtEnd(' not kept');
  await app.click('[data-tab-id="file:other.md"]');
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent === 'Other text'`, 'the other file');
  await app.typeAtEnd(' not kept either');
  await closeAsTheWindowManagerDoes();
  await questionShown();
  const question = await app.execute(`return document.querySelector('[role="dialog"]').textContent`);
  assert.match(question, /Do you want to save the changes you made to these 2 files\?/);
  assert.deepEqual(await app.texts('[role="dialog"] li'), ['draft.md', 'other.md']);
  await app.screenshot('close-window-question-several');
  await clickEnding('[role="dialog"] button', "Don't Save");
  await waitForEnd(pid, '"Don\'t Save"');
  assert.equal(readFileSync(draft, 'utf8'), 'Draft text and more');
  assert.equal(readFileSync(join(project, 'other.md'), 'utf8'), 'Other text');
});

test('a file removed by another program under unsaved text: the notice with the text in view; "Save" writes it again', async () => {
  const project = home.project('Removed', { 'plan.md': '# Plan\n\nStep one.' });
  const plan = join(project, 'plan.md');
  await openWithTab(project, 'plan.md', true);
  await app.typeAtEnd(' Step two.');
  rmSync(plan);
  await app.typeAtEnd(' Step three.');
  await app.waitForText('.disk-deleted strong', 'This file was deleted by another program.');
  await app.pause(2500);
  assert.ok(!existsSync(plan), 'auto-save does not make the removed file again');
  assert.equal(
    await app.execute(`return [...document.querySelectorAll('.cm-line')].map((line) => line.textContent).join('\\n')`),
    '# Plan\n\nStep one. Step two. Step three.',
  );
  assert.ok(await app.execute(`return !!document.querySelector('[data-tab-id="file:plan.md"] .dot')`), 'the tab is marked unsaved');
  await app.screenshot('file-deleted-unsaved');
  await app.clickText('.disk-deleted button', 'Save');
  await waitForDisk(plan, '# Plan\n\nStep one. Step two. Step three.');
  await app.waitFor(`return !document.querySelector('.disk-deleted')`, 'the notice gone');
});

test('SIGTERM right after typing, auto-save on: the text is on disk, the desktop status file is gone', async () => {
  const project = home.project('Logout', { 'log.md': 'Before.' });
  const status = join(home.path, '.tuvek', 'desktop_status.json');
  await openWithTab(project, 'log.md', true);
  const pid = programPid();
  for (let attempt = 0; attempt < 50 && !existsSync(status); attempt++) await sleep(100);
  assert.ok(existsSync(status), 'the heartbeat wrote the desktop status file');
  await app.typeAtEnd(' After.');
  process.kill(pid, 'SIGTERM');
  await waitForEnd(pid, 'SIGTERM');
  assert.equal(readFileSync(join(project, 'log.md'), 'utf8'), 'Before. After.');
  assert.ok(!existsSync(status), 'the desktop status file is removed');
});
