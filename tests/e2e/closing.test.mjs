// Ending the program never loses typed text: the window closed at once after
// typing (as the window manager asks, WM_DELETE_WINDOW), with auto-save on
// and off; a file removed by another program under unsaved text (with
// auto-save off, said as soon as the tree sees it), one changed by another
// program closed with Ctrl+W, which asks; SIGTERM
// right after typing, as at a logout, also in the middle of an accept;
// SIGTERM and SIGKILL with auto-save off, whose text the next opening keeps
// as snapshots; a close while the application-level error page shows. Files
// open through a tab session put in local storage before the project opens.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  App,
  Keys,
  TestHome,
  binary,
  pendingEdit,
  programPid,
  readOrNull,
  running,
  waitForDisk,
  waitForEnd,
  writeShared,
} from './support.mjs';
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

/** Waits for the question, its opening animation ended. */
async function questionShown() {
  await app.waitForText('[role="dialog"] h3', 'Save changes?');
  await app.waitFor(`return document.getAnimations().every((each) => each.playState !== 'running')`, 'the dialog shown');
  await app.pause(200);
}

/** Closes the window as the window manager does; the question about the one file `name` shows. */
async function closeAndAskAbout(name) {
  await closeAsTheWindowManagerDoes();
  await questionShown();
  const question = await app.execute(`return document.querySelector('[role="dialog"]').textContent`);
  assert.ok(question.includes(`Do you want to save the changes you made to ${name}?`), question);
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
  const pid = programPid(app);
  await app.typeAtEnd(' Typed just before closing.');
  await closeAsTheWindowManagerDoes();
  await waitForEnd(pid, 'the close');
  assert.equal(readFileSync(join(project, 'notes.md'), 'utf8'), '# Notes\n\nFirst line. Typed just before closing.');
});

test('auto-save off: closing asks; "Save" writes and ends; "Don\'t Save" ends and leaves the file as it was', async () => {
  const project = home.project('Asked', { 'draft.md': 'Draft text', 'other.md': 'Other text' });
  const draft = join(project, 'draft.md');
  await openWithTab(project, 'draft.md', false);
  let pid = programPid(app);
  await app.typeAtEnd(' and more');
  await closeAndAskAbout('draft.md');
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
  pid = programPid(app);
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
  assert.deepEqual(keptTexts(project), {}, 'nothing is kept of what the user chose not to save');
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

test('auto-save off: a note removed by another program under unsaved text says so once the tree sees it, before any save', async () => {
  const project = home.project('Removed Unsaved', { 'plan.md': '# Plan\n\nStep one.', 'other.md': 'Other.' });
  const plan = join(project, 'plan.md');
  await openWithTab(project, 'plan.md', false);
  await app.typeAtEnd(' Step two.');
  rmSync(plan);
  // No save, no focus change: the tree's next refresh is the news.
  await app.waitForText('.disk-deleted strong', 'This file was deleted by another program.');
  assert.ok(!existsSync(plan), 'nothing makes the removed file again');
  await app.screenshot('file-deleted-unsaved-autosave-off');
  await app.clickText('.disk-deleted button', 'Save');
  await waitForDisk(plan, '# Plan\n\nStep one. Step two.');
});

test('auto-save on: Ctrl+W on a note changed by another program under unsaved text asks "Save changes?"; "Save" keeps both texts', async () => {
  const project = home.project('Changed Unsaved', { 'draft.md': 'Mine.', 'other.md': 'Other.' });
  const draft = join(project, 'draft.md');
  await openWithTab(project, 'draft.md', true);
  await app.typeAtEnd(' Typed.');
  await waitForDisk(draft, 'Mine. Typed.');
  writeFileSync(draft, 'Theirs.');
  await app.typeAtEnd(' More.');
  await app.waitForText('.disk-change strong', 'This file was changed by another program.');
  await app.keys(Keys.Control, 'w');
  await app.waitForText('[role="dialog"] .question', 'Do you want to save the changes you made to draft.md?');
  await app.screenshot('ctrl-w-file-changed');
  await app.clickText('[role="dialog"] button', 'Save');
  await waitForDisk(draft, 'Mine. Typed. More.');
  await app.waitFor(`return !document.querySelector('[data-tab-id="file:draft.md"]')`, 'the tab closed');
  assert.ok((await app.history('draft.md')).some(([trigger, , text]) => trigger === 'external_change' && text === 'Theirs.'));
});

test('SIGTERM right after typing, auto-save on: the text is on disk, the desktop status file is gone', async () => {
  const project = home.project('Logout', { 'log.md': 'Before.' });
  const status = join(home.path, '.tuvek', 'desktop_status.json');
  await openWithTab(project, 'log.md', true);
  const pid = programPid(app);
  for (let attempt = 0; attempt < 50 && !existsSync(status); attempt++) await sleep(100);
  assert.ok(existsSync(status), 'the heartbeat wrote the desktop status file');
  await app.typeAtEnd(' After.');
  process.kill(pid, 'SIGTERM');
  await waitForEnd(pid, 'SIGTERM');
  assert.equal(readFileSync(join(project, 'log.md'), 'utf8'), 'Before. After.');
  assert.deepEqual(keptTexts(project), {}, 'the copy kept at the signal goes once the text is saved');
  assert.ok(!existsSync(status), 'the desktop status file is removed');
});

/** The texts the program keeps unsaved in the project's data folder, in each process's folder: path → text. */
function keptTexts(project) {
  const folder = join(project, '.tuvek.nosync', 'unsaved');
  if (!existsSync(folder)) return {};
  const kept = {};
  for (const owner of readdirSync(folder, { withFileTypes: true }).filter((each) => each.isDirectory())) {
    for (const name of readdirSync(join(folder, owner.name)).filter((each) => each.endsWith('.json'))) {
      const { file_path: path, content } = JSON.parse(readFileSync(join(folder, owner.name, name), 'utf8'));
      kept[path] = content;
    }
  }
  return kept;
}

const KEPT = 'Unsaved changes when Tuvek was closed';

/** Types `text` at the end of the note in the tab of `path`. */
async function typeInTab(path, text) {
  await app.click(`[data-tab-id="file:${path}"]`);
  await app.waitFor(`return document.querySelector('[data-tab-id="file:' + arguments[0] + '"][aria-selected="true"]')`, path, {
    args: [path],
  });
  await app.pause(200);
  await app.typeAtEnd(text);
}

test('auto-save off, SIGTERM: the typed notes stay out of their files and become snapshots at the next opening; "Show" opens the history', async () => {
  const files = { 'a.md': 'Alpha.', 'b.md': 'Beta.', 'c.md': 'Gamma.' };
  const project = home.project('Kept', files);
  home.writePreferences({ auto_save: false });
  app = await App.openProject(home, project, ['a.md', 'b.md', 'c.md']);
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
  const pid = programPid(app);
  await typeInTab('a.md', ' Typed in a.');
  await typeInTab('b.md', ' Typed in b.');
  await typeInTab('c.md', ' Typed in c.');
  // Another program deletes the third note, and another holds the first one's history at the signal.
  rmSync(join(project, 'c.md'));
  const lock = join(project, '.tuvek.nosync', 'versions', 'a.md', 'index.json.lock');
  mkdirSync(lock, { recursive: true });
  process.kill(pid, 'SIGTERM');
  await waitForEnd(pid, 'SIGTERM');
  await app.close().catch(() => {});
  app = undefined;
  assert.equal(readFileSync(join(project, 'a.md'), 'utf8'), 'Alpha.');
  assert.equal(readFileSync(join(project, 'b.md'), 'utf8'), 'Beta.');
  assert.ok(!existsSync(join(project, 'c.md')), 'the deleted note is not made again');
  assert.deepEqual(keptTexts(project), { 'a.md': 'Alpha. Typed in a.', 'b.md': 'Beta. Typed in b.', 'c.md': 'Gamma. Typed in c.' });
  rmSync(lock, { recursive: true }); // the other program is done

  app = await App.openProject(home, project);
  const notice = 'Unsaved changes to 3 files were kept as snapshots when Tuvek was closed.';
  await app.waitForText('.toast-title', notice);
  await app.pause(400);
  await app.screenshot('kept-at-exit');
  assert.deepEqual(keptTexts(project), {});
  for (const [path, typed] of [['a.md', 'Alpha. Typed in a.'], ['b.md', 'Beta. Typed in b.'], ['c.md', 'Gamma. Typed in c.']]) {
    assert.deepEqual((await app.history(path))[0], ['session_end', KEPT, typed], path);
  }
  assert.equal(readFileSync(join(project, 'a.md'), 'utf8'), 'Alpha.');

  await app.clickText('.toast button', 'Show');
  await app.waitFor(`return document.querySelector('.history-panel')?.textContent.includes(arguments[0])`, 'the history', { args: [KEPT] });
  await app.waitFor(`return document.querySelector('[data-tab-id^="version:a.md:"][aria-selected="true"]')`, "a.md's snapshot");
  await app.pause(400);
  await app.screenshot('kept-at-exit-shown');
});

test('auto-save off, SIGKILL after the debounce: the typed text becomes a snapshot at the next opening', async () => {
  const project = home.project('Killed', { 'k.md': 'Before the kill.' });
  home.writePreferences({ auto_save: false });
  app = await App.openProject(home, project, ['k.md']);
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
  const pid = programPid(app);
  await app.typeAtEnd(' Typed, then killed.');
  for (let attempt = 0; attempt < 100 && !keptTexts(project)['k.md']; attempt++) await sleep(100);
  assert.deepEqual(keptTexts(project), { 'k.md': 'Before the kill. Typed, then killed.' });
  process.kill(pid, 'SIGKILL');
  await waitForEnd(pid, 'SIGKILL');
  await app.close().catch(() => {});
  app = undefined;
  assert.equal(readFileSync(join(project, 'k.md'), 'utf8'), 'Before the kill.');

  app = await App.openProject(home, project);
  await app.waitForText('.toast-title', 'Unsaved changes to 1 file were kept as snapshots when Tuvek was closed.');
  assert.deepEqual((await app.history('k.md'))[0], ['session_end', KEPT, 'Before the kill. Typed, then killed.']);
  assert.deepEqual(keptTexts(project), {});
});

test('auto-save on, SIGTERM during an accept: the note typed meanwhile is on disk', async () => {
  const oldText = 'The meeting is on Monday.\n';
  const project = home.project('Accepting', { 'notes.md': oldText, 'other.md': 'Other.' });
  writeShared(join(project, '.tuvek_proposals.json'), {
    proposals: { 'prop-1': pendingEdit('prop-1', 'notes.md', oldText, 'The meeting is on Tuesday.\n', 'Move the meeting') },
  });
  home.writePreferences({ auto_save: true });
  app = await App.openProject(home, project, ['other.md'], { TUVEK_TEST_ACCEPT_PAUSE_MS: '1200' });
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
  const pid = programPid(app);
  await app.waitFor(`return !!document.querySelector('[data-proposal-id="prop-1"]')`, 'the card', { timeoutMs: 60_000 });
  await app.clickText('[data-proposal-id="prop-1"] button', 'Accept');
  await app.typeAtEnd(' Typed during the accept.');
  // The signal comes in the accept's last step, after the change was applied.
  const journal = join(project, '.tuvek_staging', 'prop-1.journal.json');
  for (let attempt = 0; attempt < 500 && !/"phase": "applied"/.test(readOrNull(journal) ?? ''); attempt++) await sleep(20);
  assert.match(readOrNull(journal) ?? '', /"phase": "applied"/, 'the accept still runs');
  process.kill(pid, 'SIGTERM');
  await waitForEnd(pid, 'SIGTERM');
  assert.equal(readFileSync(join(project, 'other.md'), 'utf8'), 'Other. Typed during the accept.');
  assert.equal(readFileSync(join(project, 'notes.md'), 'utf8'), 'The meeting is on Tuesday.\n');
});

test('the application-level error page showing, unsaved text, the window closed: the question; "Save" writes and ends', async () => {
  const project = home.project('Fallback', { 'draft.md': 'Draft.', 'other.md': 'Other.' });
  await openWithTab(project, 'draft.md', false);
  const pid = programPid(app);
  await app.typeAtEnd(' Typed before the fault.');
  // A fault while the frame redraws, outside the editor's own boundary: the tab bar's next redraw fails.
  await app.execute(`
    const draw = window.requestAnimationFrame;
    window.requestAnimationFrame = () => { throw new Error('Drawing the window failed'); };
    const restore = () => { window.requestAnimationFrame = draw; };
    const watch = setInterval(() => { if (document.querySelector('.fallback.app')) { clearInterval(watch); restore(); } }, 10);
    setTimeout(() => { clearInterval(watch); restore(); }, 3000);
    document.querySelector('[role="treeitem"][data-path="other.md"]').click();`);
  await app.waitForText('.fallback.app h2', 'Something went wrong');
  assert.ok(await app.execute(`return !document.querySelector('.editor-area')`), 'the editor area is gone');
  await closeAndAskAbout('draft.md');
  await app.screenshot('close-over-fallback');
  await clickEnding('[role="dialog"] button', 'Save');
  await waitForEnd(pid, '"Save"');
  assert.equal(readFileSync(join(project, 'draft.md'), 'utf8'), 'Draft. Typed before the fault.');
});
