// Snapshots in the real window with the real core: taking one by hand and
// tagging it in the History panel, comparing it with the file after an edit
// and restoring it, and the Snapshots settings with the manual pruning.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, PROJECT_FRAME, TestHome, waitForDisk, WELCOME } from './support.mjs';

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

/** Launches on the welcome screen with `answers`, stores a tab session for `file` and opens the project. */
async function openWithTab(project, file, answers = {}) {
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project, ...answers }, ready: WELCOME });
  await app.execute(
    `localStorage.setItem('tuvek-tabs-' + encodeURIComponent(arguments[0]), JSON.stringify({
       projectRoot: arguments[0],
       tabs: [{ id: 'file:' + arguments[1], type: 'file', pinState: 'pinned', filePath: arguments[1], scrollPosition: 0 }],
       activeTabId: 'file:' + arguments[1],
       savedAt: Date.now(),
     }))`,
    project,
    file,
  );
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
}

const cardCount = () => app.execute(`return document.querySelectorAll('.snapshot-card').length`);

/** Edits notes.md, takes a snapshot from the History panel and tags it "Draft" in red; answers its id. */
async function snapshotAndTag(project) {
  await app.typeAtEnd('Jumps high.');
  await waitForDisk(join(project, 'notes.md'), '# Notes\n\nThe quick brown fox.\nJumps high.');

  // The panel layout is kept in the preferences: an earlier flow of this home may have shown it.
  if (!(await app.execute(`return !!document.querySelector('.history-panel')`))) await app.click('[aria-label="History"]');
  await app.waitForText('.history-panel .title', 'Snapshots');
  const before = await cardCount();
  await app.click('.history-panel [title="Create snapshot"]');
  await app.waitFor(`return document.querySelectorAll('.snapshot-card').length === ${before + 1}`, 'the new card');

  await app.execute(`document.querySelector('.snapshot-card').focus()`);
  await app.click('.snapshot-card [title="Add tag"]');
  await app.waitFor(`return document.activeElement?.placeholder === 'Tag name'`, 'the tag name field');
  await app.type('Draft');
  await app.click('.tag-editor [title="red"]');
  await app.keys(Keys.Enter);
  await app.waitForText('.snapshot-card .tag-pill', 'Draft');
  const color = await app.execute(`return getComputedStyle(document.querySelector('.snapshot-card .tag-pill')).backgroundColor`);
  assert.equal(color, 'rgb(239, 68, 68)');
  return app.execute(`return document.querySelector('.snapshot-card').dataset.version`);
}

test('a snapshot taken by hand in the History panel and tagged "Draft" in red', async () => {
  const project = home.project('Snapshots', { 'notes.md': '# Notes\n\nThe quick brown fox.\n' });
  await openWithTab(project, 'notes.md');
  const id = await snapshotAndTag(project);
  const [newest] = (await app.invoke('get_file_versions', { filePath: 'notes.md' })).value;
  assert.equal(newest.version_id, id);
  assert.equal(newest.trigger, 'direct_edit');
  const tags = (await app.invoke('get_named_versions', { filePath: 'notes.md' })).value;
  assert.deepEqual(tags.map((tag) => [tag.version_id, tag.name, tag.color]), [[id, 'Draft', 'tag-red']]);
  assert.ok(await app.execute(`return document.querySelector('.snapshot-card .latest')?.textContent === 'Latest'`));
  await app.screenshot('history-panel');
});

test('a tagged snapshot compared side by side with the edited file, then restored', async () => {
  const project = home.project('Restore', { 'notes.md': '# Notes\n\nThe quick brown fox.\n' });
  await openWithTab(project, 'notes.md', { TUVEK_TEST_DIALOG_ANSWER: 'yes' });
  const id = await snapshotAndTag(project);

  // Edit on: a word changes after the snapshot.
  await app.click('.cm-content');
  await app.keys(Keys.Control, 'a');
  await app.type('# Notes');
  await app.keys(Keys.Enter);
  await app.keys(Keys.Enter);
  await app.type('The quick red fox.');
  await app.keys(Keys.Enter);
  await app.type('Jumps high.');
  await waitForDisk(join(project, 'notes.md'), '# Notes\n\nThe quick red fox.\nJumps high.');

  await app.click(`.snapshot-card[data-version="${id}"]`);
  await app.waitFor(`return !!document.querySelector('.diff-header')`, 'the snapshot viewer');
  assert.equal(await app.execute(`return document.querySelector('.snapshot-card.selected')?.dataset.version`), id);
  // It opens on the snapshot's styled preview.
  await app.waitFor(`return !!document.querySelector('.preview.styled .cm-content')`, 'the styled preview');
  assert.equal(await app.execute(`return document.querySelector('.preview.styled .cm-content').textContent`), '# NotesThe quick brown fox.Jumps high.');
  await app.screenshot('snapshot-preview');
  await app.click('.diff-header [title="Side-by-side diff"]');
  await app.waitFor(`return !!document.querySelector('.diff-view table')`, 'the side-by-side view');
  const [left, right] = await app.texts('.diff-view th');
  assert.match(left, /^Snapshot \(.+\)$/);
  assert.equal(right, 'Current');
  assert.equal(await app.execute(`return document.querySelector('.word-removed')?.textContent`), 'brown');
  assert.equal(await app.execute(`return document.querySelector('.word-added')?.textContent`), 'red');
  await app.screenshot('snapshot-diff');
  assert.equal(await app.execute(`return document.body.textContent.includes('Unexpected error')`), false);

  // "Restore to Snapshot": the confirmation is answered "yes" by the shell's test answer.
  await app.clickText('.diff-header button', 'Restore to Snapshot');
  await waitForDisk(join(project, 'notes.md'), '# Notes\n\nThe quick brown fox.\nJumps high.');
  await app.waitFor(`return !document.querySelector('.diff-header')`, 'the snapshot tab to close');
  await app.waitFor(
    `return document.querySelector('.cm-content')?.textContent === '# NotesThe quick brown fox.Jumps high.'`,
    'the tab holding the snapshot',
  );
  // The newest card is the restore: "Latest", and the core's text naming the snapshot's time.
  const [newest] = (await app.invoke('get_file_versions', { filePath: 'notes.md' })).value;
  assert.equal(newest.trigger, 'restore');
  assert.match(newest.description, /^Restored from /);
  await app.waitFor(
    `const card = document.querySelector('.snapshot-card');
     return card?.querySelector('.latest') && card.querySelector('.description')?.textContent.trim() === arguments[0];`,
    'the restore card',
    { args: [newest.description] },
  );
  await app.screenshot('snapshot-restored');
});

test('Snapshots settings: auto-snapshot every minute is saved, and Prune Now reports completion', async () => {
  const project = home.project('Settings', { 'notes.md': '# Notes\n' });
  await openWithTab(project, 'notes.md');
  await app.keys(Keys.Control, ',');
  await app.waitForText('.settings-title', 'Settings');
  await app.clickText('.section-header', 'Snapshots');
  await app.waitFor(`return !!document.querySelector('[data-section="versioning"] .stats-box')`, 'the statistics');
  assert.equal(await app.execute(`return !!document.querySelector('[data-setting="auto_versioning.interval_minutes"]')`), false);

  await app.click('[data-setting="auto_versioning.interval_enabled"] button[role="switch"]');
  await app.waitFor(`return !!document.querySelector('[data-setting="auto_versioning.interval_minutes"] select')`, 'the interval');
  await app.execute(
    `const select = document.querySelector('[data-setting="auto_versioning.interval_minutes"] select');
     select.value = '1';
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  const file = join(home.path, '.tuvek', 'preferences.json');
  let saved;
  for (let attempt = 0; attempt < 50; attempt++) {
    saved = JSON.parse(readFileSync(file, 'utf8')).auto_versioning;
    if (saved?.interval_enabled === true && String(saved.interval_minutes) === '1') break;
    await app.pause(100);
  }
  assert.equal(saved.interval_enabled, true);
  assert.equal(String(saved.interval_minutes), '1');

  await app.clickText('[data-section="versioning"] button', 'Prune Now');
  await app.waitForText('[data-section="versioning"] .result', 'Pruning complete');
  await app.execute(`const panel = document.querySelector('.settings-panel'); panel.scrollTop = panel.scrollHeight;`);
  await app.pause(300);
  await app.screenshot('versioning-settings');
});
