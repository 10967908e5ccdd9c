// Editing documents in the real window: auto-save, the close dialog, a save
// that fails and is then done by hand, and a document that another program
// changes on disk. Files open through a tab session put in local storage
// before the project opens.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, TestHome, waitForDisk } from './support.mjs';
import { waitForWindow, xdotool } from './x11.mjs';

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

/** Launches on the welcome screen, stores a tab session for `file` and opens the project. */
async function openWithTab(project, file) {
  app = await App.openProject(home, project, [file]);
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
}

test('typing marks the document unsaved, and auto-save puts the text on disk', async () => {
  const project = home.project('Notes', { 'notes.md': '# Notes\n\nFirst line.' });
  await openWithTab(project, 'notes.md');
  assert.equal(await app.execute(`return document.querySelector('.cm-content').textContent`), '# NotesFirst line.');
  await app.typeAtEnd(' Second sentence.');
  await app.waitFor(`return !!document.querySelector('.editor-header [title="Unsaved changes"]')`, 'the unsaved dot');
  assert.ok(await app.execute(`return !!document.querySelector('[data-tab-id="file:notes.md"] .dot')`));
  await waitForDisk(join(project, 'notes.md'), '# Notes\n\nFirst line. Second sentence.');
  await app.waitFor(`return !document.querySelector('.editor-header [title="Unsaved changes"]')`, 'the dot to go');
  await app.screenshot('documents-autosave');
});

test('with auto-save off, closing an edited tab asks; "Don\'t Save" leaves the disk as it was', async () => {
  const project = home.project('Drafts', { 'draft.md': 'Draft text' });
  await openWithTab(project, 'draft.md');
  await app.click('button[aria-label="Auto-save enabled"]');
  await app.waitFor(`return !!document.querySelector('button[aria-label="Auto-save disabled"]')`, 'auto-save off');
  await app.typeAtEnd(' and more');
  await app.waitFor(`return !!document.querySelector('.save.btn-primary')`, 'the emphasised Save button');
  await app.click('[data-tab-id="file:draft.md"] button[aria-label="Close tab"]');
  await app.waitForText('[role="dialog"] h3', 'Save changes?');
  await app.pause(200);
  assert.match(
    await app.execute(`return document.querySelector('[role="dialog"]').textContent`),
    /Do you want to save the changes you made to draft\.md\?/,
  );
  await app.screenshot('save-dialog');
  await app.clickText('[role="dialog"] button', "Don't Save");
  await app.waitFor(`return !document.querySelector('[role="dialog"]') && !document.querySelector('[data-tab-id]')`, 'the tab closed');
  assert.equal(readFileSync(join(project, 'draft.md'), 'utf8'), 'Draft text');
});

test('a failed auto-save shows one notice; once the way is clear, Ctrl+S saves the text', async () => {
  const project = home.project('Blocked', { 'a/b.md': 'Start' });
  await openWithTab(project, 'a/b.md');
  // The preference of the last test is on disk: switch auto-save back on first.
  if (await app.execute(`return !!document.querySelector('button[aria-label="Auto-save disabled"]')`)) {
    await app.click('button[aria-label="Auto-save disabled"]');
  }
  // A file where the document's folder was: every save fails (also for root).
  rmSync(join(project, 'a'), { recursive: true });
  writeFileSync(join(project, 'a'), 'in the way');
  await app.typeAtEnd(' typed');
  await app.waitForText('.toast-title', 'Auto-save failed');
  await app.typeAtEnd(' again');
  await app.pause(2600);
  assert.deepEqual(
    (await app.texts('.toast-title')).filter((title) => title === 'Auto-save failed'),
    ['Auto-save failed'],
  );
  await app.screenshot('autosave-failed');

  // The folder back as it was: the save finds the text the tab was read from.
  rmSync(join(project, 'a'));
  mkdirSync(join(project, 'a'));
  writeFileSync(join(project, 'a', 'b.md'), 'Start');
  await app.keys(Keys.Control, 's');
  await waitForDisk(join(project, 'a', 'b.md'), 'Start typed again');
});

/** The window loses the focus (minimised) and gets it back, as after a visit to another program. */
async function leaveAndComeBack() {
  const window = await waitForWindow('^Tuvek');
  xdotool('windowminimize', '--sync', window);
  await app.pause(300);
  xdotool('windowactivate', '--sync', window);
}

const editorText = () => app.execute(`return [...document.querySelectorAll('.cm-line')].map((line) => line.textContent).join('\\n')`);

test('another program changes an open note: a clean tab follows it, an edited one asks and keeps both texts', async () => {
  const project = home.project('Outside', { 'notes/a.md': '# A\n\nFirst line.\n' });
  const file = join(project, 'notes', 'a.md');
  await openWithTab(project, 'notes/a.md');
  if (await app.execute(`return !!document.querySelector('button[aria-label="Auto-save disabled"]')`)) {
    await app.click('button[aria-label="Auto-save disabled"]');
  }

  // Clean: the tab takes the disk's text when the window gets the focus back.
  writeFileSync(file, '# A\n\nFirst line.\nFrom the terminal.\n');
  await leaveAndComeBack();
  await app.waitFor(`return document.querySelector('.cm-content').textContent.includes('From the terminal.')`, 'the new text');
  assert.ok(!(await app.execute(`return !!document.querySelector('.editor-header [title="Unsaved changes"]')`)));

  // Edited, then changed on disk again: auto-save leaves the disk alone and asks.
  await app.typeAtEnd('Mine.');
  writeFileSync(file, '# A\n\nFirst line.\nFrom the terminal.\nFrom a sync tool.\n');
  await app.waitForText('.disk-change strong', 'This file was changed by another program.');
  assert.match(await app.execute(`return document.querySelector('.disk-change').textContent`), /Reload discards your unsaved changes in this tab\./);
  assert.equal(readFileSync(file, 'utf8'), '# A\n\nFirst line.\nFrom the terminal.\nFrom a sync tool.\n');
  assert.ok(await app.execute(`return document.querySelector('.save').disabled`));
  if (!(await app.execute(`return !!document.querySelector('.history-panel')`))) await app.click('[aria-label="History"]');
  await app.waitForText('.snapshot-card .label', 'External change');
  const [kept] = (await app.invoke('get_file_versions', { filePath: 'notes/a.md' })).value;
  assert.equal(kept.trigger, 'external_change');
  assert.equal(
    (await app.invoke('get_version_content', { filePath: 'notes/a.md', versionId: kept.version_id })).value,
    '# A\n\nFirst line.\nFrom the terminal.\nFrom a sync tool.\n',
  );
  await app.pause(300);
  await app.screenshot('external-change');

  // "Keep Mine" writes the tab's text.
  await app.clickText('.disk-change button', 'Keep Mine');
  await waitForDisk(file, '# A\n\nFirst line.\nFrom the terminal.\nMine.');
  await app.waitFor(`return !document.querySelector('.disk-change')`, 'the notice gone');

  // A second round, answered with "Reload": the disk's text, the typing dropped.
  await app.typeAtEnd(' More of mine.');
  writeFileSync(file, '# A\n\nRewritten elsewhere.\n');
  await app.waitForText('.disk-change strong', 'This file was changed by another program.');
  await app.clickText('.disk-change button', 'Reload');
  await app.waitFor(`return !document.querySelector('.disk-change')`, 'the notice gone');
  assert.equal(await editorText(), '# A\n\nRewritten elsewhere.\n');
  await app.pause(2500);
  assert.equal(readFileSync(file, 'utf8'), '# A\n\nRewritten elsewhere.\n');
  assert.equal((await app.invoke('get_file_versions', { filePath: 'notes/a.md' })).value.filter((v) => v.trigger === 'external_change').length, 2);
});
