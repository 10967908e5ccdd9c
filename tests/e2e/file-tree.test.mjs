// The file tree in the real window: open and edit a file, create a file in a
// folder, delete two files to the Trash.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, PROJECT_FRAME, readOrNull, TestHome, waitForDisk, WELCOME } from './support.mjs';

let home;
let app;
let project;

before(async () => {
  home = new TestHome();
  // A user who has been through the guided tour: opening a project that has
  // no checkpoint yet then adds no starter documents to the tree.
  home.writePreferences({ onboarding_tour_version: '1' });
  project = home.project('Garden', {
    'notes/ideas.md': '# Ideas\n\nPlant tomatoes.',
    'notes/todo.md': '- water',
    'journal.md': 'Day one.',
    'old-a.md': 'a',
    'old-b.md': 'b',
    'paper.pdf': '%PDF-1.4\n',
  });
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
});

after(async () => {
  await app?.close();
  home?.dispose();
});

const row = (path) => `[role="treeitem"][data-path="${path}"]`;

test('the tree shows the project; a click opens a Markdown file, and typing reaches the disk', async () => {
  await app.waitFor(`return !!document.querySelector('${row('notes')}')`, 'the tree');
  assert.deepEqual(await app.texts('[role="treeitem"] .name'), ['notes', 'journal.md', 'old-a.md', 'old-b.md', 'paper.pdf']);
  assert.equal(await app.execute(`return document.querySelector('.tree-header .project-name').textContent`), 'Garden');

  await app.click(row('notes'));
  await app.waitFor(`return !!document.querySelector('${row('notes/ideas.md')}')`, 'the folder open');
  await app.click(row('notes/ideas.md'));
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent === '# IdeasPlant tomatoes.'`, 'the text');
  assert.equal(await app.execute(`return document.querySelector('[data-tab-id="file:notes/ideas.md"]').classList.contains('preview')`), true);
  assert.equal(await app.execute(`return document.querySelector('${row('notes/ideas.md')}').getAttribute('aria-selected')`), 'true');

  await app.click('.cm-content');
  await app.keys(Keys.Control, Keys.End);
  await app.type(' And basil.');
  await waitForDisk(join(project, 'notes', 'ideas.md'), '# Ideas\n\nPlant tomatoes. And basil.');
  // The first edit pinned the preview tab.
  assert.equal(await app.execute(`return document.querySelector('[data-tab-id="file:notes/ideas.md"]').classList.contains('preview')`), false);
  await app.screenshot('file-tree-open-edit');
});

test('"New file" with the folder selected creates the file there and opens it pinned', async () => {
  await app.click(row('notes'));
  await app.click(row('notes'));
  await app.waitFor(`return document.querySelector('${row('notes')}').getAttribute('aria-expanded') === 'true'`, 'notes open');
  await app.click('[data-tour="new-file-button"]');
  await app.waitForText('[role="dialog"] h3', 'New Markdown File');
  assert.equal(await app.execute(`return document.querySelector('[role="dialog"] .description').textContent`), 'Creating in: notes/');
  await app.waitFor(`return document.activeElement?.getAttribute('aria-label') === 'File name'`, 'the name field');
  await app.type('Draft');
  await app.screenshot('file-tree-new');
  await app.keys(Keys.Enter);
  await app.waitFor(`return !!document.querySelector('[data-tab-id="file:notes/Draft.md"]')`, 'the new tab');
  assert.equal(readOrNull(join(project, 'notes', 'Draft.md')), '');
  assert.equal(await app.execute(`return document.querySelector('[data-tab-id="file:notes/Draft.md"]').classList.contains('preview')`), false);
  await app.waitFor(`return !!document.querySelector('${row('notes/Draft.md')}')`, 'the new row');
});

test('deleting two selected files moves both to the Trash and closes their tabs', async () => {
  // A click opens a preview tab, a double click pins it.
  for (const name of ['old-a.md', 'old-b.md']) {
    await app.click(row(name));
    await app.execute(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`, row(name));
  }
  await app.waitFor(`return document.querySelectorAll('[data-tab-id^="file:old-"]').length === 2`, 'both tabs');
  await app.click(row('old-a.md'));
  await app.execute(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }))`, row('old-b.md'));
  await app.execute(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));`,
    row('old-b.md'),
  );
  await app.clickText('[role="menuitem"]', 'Delete 2 items');
  await app.waitForText('[role="alertdialog"] h3', 'Delete 2 Items');
  await app.pause(600); // past the dialog's entry
  await app.screenshot('file-tree-delete');
  await app.clickText('[role="alertdialog"] button', 'Delete 2 Items');
  await app.waitFor(`return !document.querySelector('${row('old-a.md')}') && !document.querySelector('${row('old-b.md')}')`, 'the rows gone');
  assert.equal(await app.execute(`return document.querySelectorAll('[data-tab-id^="file:old-"]').length`), 0);
  const trash = join(home.path, '.local', 'share', 'Trash', 'files');
  assert.deepEqual(readdirSync(trash).sort(), ['old-a.md', 'old-b.md']);
  assert.equal(existsSync(join(project, 'old-a.md')), false);
});
