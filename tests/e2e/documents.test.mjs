// Editing documents in the real window: auto-save, the close dialog, and a
// save that fails and is then done by hand. Files open through a tab session
// put in local storage before the project opens.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, TestHome, waitForDisk } from './support.mjs';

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

/** Puts the cursor at the end of the document and types. */
async function typeAtEnd(text) {
  await app.click('.cm-content');
  await app.keys(Keys.Control, Keys.End);
  await app.type(text);
}

test('typing marks the document unsaved, and auto-save puts the text on disk', async () => {
  const project = home.project('Notes', { 'notes.md': '# Notes\n\nFirst line.' });
  await openWithTab(project, 'notes.md');
  assert.equal(await app.execute(`return document.querySelector('.cm-content').textContent`), '# NotesFirst line.');
  await typeAtEnd(' Second sentence.');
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
  await typeAtEnd(' and more');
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
  // A file where the document's folder was: every write fails (also for root).
  rmSync(join(project, 'a'), { recursive: true });
  writeFileSync(join(project, 'a'), 'in the way');
  await typeAtEnd(' typed');
  await app.waitForText('.toast-title', 'Auto-save failed');
  await typeAtEnd(' again');
  await app.pause(2600);
  assert.deepEqual(
    (await app.texts('.toast-title')).filter((title) => title === 'Auto-save failed'),
    ['Auto-save failed'],
  );
  await app.screenshot('autosave-failed');

  rmSync(join(project, 'a'));
  await app.keys(Keys.Control, 's');
  await waitForDisk(join(project, 'a', 'b.md'), 'Start typed again');
});
