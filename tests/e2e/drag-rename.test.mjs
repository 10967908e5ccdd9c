// Moving and renaming in the real window: a rename that rewrites the links to
// the renamed note, a rewrite that cannot reach one of them, a move whose
// rewrite the window's kill cut short, said at the next start, a row dragged
// onto a folder, a search result followed after its folder was dragged
// away, a search whose lines a rename's "Update All" rewrote, a note moved
// with the links of its own that the move would break, a note moved up from
// deep down whose links climb to the project's top, a note renamed onto the
// name of a removed note's open tab (one with a tab of its own, and,
// auto-save off, one never opened), files dragged in from another program
// onto a folder, and the status bar after a document scan with a broken
// document.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import { App, Keys, PROJECT_FRAME, programPid, readOrNull, solidPng, TestHome, waitForDisk, waitForEnd } from './support.mjs';
import { windowIds, windowRect, xdotool } from './x11.mjs';
import { drag, startSource } from './drag_source.mjs';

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

async function openProject(project, paths = []) {
  app = await App.openProject(home, project, paths);
}

const row = (path) => `[role="treeitem"][data-path="${path}"]`;

/** The History's description of a tab's typed text kept when another file took its name. */
const KEPT_DESCRIPTION = 'Unsaved text, kept when another file took its name';

/** The centre of an element in the view's CSS pixels. */
function centreOf(selector) {
  return app.execute(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`,
    selector,
  );
}

/** One WebDriver pointer action sequence (mouse). */
function pointer(actions) {
  return app.session.command('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
  });
}

/** Presses on the row of `path` and drags it over the row of `folder` until that lights up; the button stays down. */
async function dragOver(path, folder) {
  const from = await centreOf(row(path));
  const to = await centreOf(row(folder));
  await pointer([
    { type: 'pointerMove', x: from.x, y: from.y, duration: 0 },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: from.x + 8, y: from.y + 8, duration: 50 },
    { type: 'pointerMove', x: to.x, y: to.y, duration: 150 },
  ]);
  await app.waitFor(`return document.querySelector('${row(folder)}').classList.contains('drag-highlight')`, 'the folder lit');
}

/** Renames a file through its row's context menu; the dialog edits the stem alone. */
async function renameRow(path, stem, newStem) {
  await app.execute(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));`,
    row(path),
  );
  await app.clickText('[role="menuitem"]', 'Rename');
  await app.waitForText('[role="dialog"] h3', 'Rename File');
  await app.waitFor(`return document.activeElement?.value === ${JSON.stringify(stem)}`, 'the name, without its extension');
  assert.equal(await app.execute(`return document.querySelector('[role="dialog"] .suffix').textContent`), '.md');
  await app.keys(Keys.Control, 'a');
  await app.type(newStem);
  await app.keys(Keys.Enter);
}

/** Resolves once the core's link graph knows that another note links to `path`. */
function waitForBacklinks(path) {
  return app.waitFor(
    `return window.__TUVEK__.invoke('get_backlinks', { filePath: ${JSON.stringify(path)} }).then((list) => list.length > 0)`,
    'the link graph',
    { timeoutMs: 20000 },
  );
}

test('renaming a note offers to update the links to it; "Update All" rewrites them on disk, turning to another tab drops the offer', async () => {
  const project = home.project('Renames', {
    'a.md': '# A\n\nThe first pass is in [[Draft]].\n',
    'notes/Draft.md': '# Draft\n\nA first pass.\n',
  });
  await openProject(project, ['notes/Draft.md', 'a.md']);
  // The scan of links works on the graph, which the window builds in the background.
  await waitForBacklinks('notes/Draft.md');
  await app.waitFor(`return !!document.querySelector('${row('notes/Draft.md')}')`, 'the row of the note');

  await renameRow('notes/Draft.md', 'Draft', 'Final');

  await app.waitForText('[role="dialog"] h3', 'Update Links');
  assert.equal(
    await app.execute(`return document.querySelector('[role="dialog"] .description').textContent`),
    '1 link in 1 file will be updated so they keep reaching their files.',
  );
  assert.deepEqual(await app.texts('[role="dialog"] .change > span'), ['[[Draft]]', '→', '[[Final]]']);
  assert.equal(existsSync(join(project, 'notes', 'Final.md')), true);
  await app.waitFor(`return !!document.querySelector('[data-tab-id="file:notes/Final.md"]')`, 'the tab following the file');
  await app.pause(600); // past the dialog's entry
  await app.evaluate(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await app.screenshot('file-tree-rename');

  await app.clickText('[role="dialog"] button', 'Update All');
  await waitForDisk(join(project, 'a.md'), '# A\n\nThe first pass is in [[Final]].\n');
  await app.waitFor(`return !document.querySelector('[role="dialog"]')`, 'the dialog closed');
  assert.equal(readOrNull(join(project, 'notes', 'Draft.md')), null);

  // Turning to another tab while the question is open drops it: nothing is rewritten.
  await waitForBacklinks('notes/Final.md');
  await renameRow('notes/Final.md', 'Final', 'Last');
  await app.waitForText('[role="dialog"] h3', 'Update Links');
  await app.waitFor(`return !!document.querySelector('[data-tab-id="file:notes/Last.md"]')`, 'the tab following the file');
  await app.keys(Keys.Control, Keys.Tab);
  await app.waitFor(`return !document.querySelector('[role="dialog"]')`, 'the dialog closed by the change of tab');
  assert.equal(await app.execute(`return document.querySelector('[data-tab-id][aria-selected="true"]')?.dataset.tabId`), 'file:a.md');
  assert.equal(existsSync(join(project, 'notes', 'Last.md')), true);
  await app.pause(500);
  assert.equal(readOrNull(join(project, 'a.md')), '# A\n\nThe first pass is in [[Final]].\n');
});

test('a link rewrite that cannot reach one of the notes: the toast names it and says its links still name the old path', async () => {
  const project = home.project('Rewrite left out', {
    'a.md': '# A\n\nSee [[Draft]].\n',
    'b.md': '# B\n\nSee [[Draft]].\n',
    'Draft.md': '# Draft\n',
  });
  await openProject(project, ['a.md']);
  await waitForBacklinks('Draft.md');
  await app.waitFor(`return !!document.querySelector('${row('Draft.md')}')`, 'the row of the note');
  await renameRow('Draft.md', 'Draft', 'Final');
  await app.waitForText('[role="dialog"] h3', 'Update Links');
  // Between the question and the answer b.md becomes a folder: no user, root included, can rewrite it.
  rmSync(join(project, 'b.md'));
  mkdirSync(join(project, 'b.md'));

  await app.clickText('[role="dialog"] button', 'Update All');
  // Read at once: the toast goes by itself after a few seconds.
  const subtitle = await app.waitFor(
    `const toast = [...document.querySelectorAll('.toast')].find((t) => t.querySelector('.toast-title').textContent === 'Some links were not updated');
     return toast?.querySelector('.toast-subtitle')?.textContent;`,
    'the toast',
  );
  assert.match(subtitle, /^Failed to (read|write) b\.md: .+; the links in it still name the old path\.$/);
  await app.waitFor(`return !document.querySelector('[role="dialog"]')`, 'the dialog closed');
  await app.waitFor(`return document.getAnimations().every((animation) => animation.playState !== 'running')`, "the toast's entry");
  await app.evaluate(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await app.screenshot('link-update-failed');
  // The note it did rewrite is on disk, and its open tab shows the new link.
  await waitForDisk(join(project, 'a.md'), '# A\n\nSee [[Final]].\n');
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent.includes('See [[Final]].')`, 'the tab of a.md read again');
});

test('a move cut short: the window killed while "Update All" rewrites the links; started again, it says so', async () => {
  const project = home.project('Cut short', {
    'notes/draft.md': '# Draft\n',
    'a.md': '# A\n\nSee [the draft](notes/draft.md).\n',
    'b.md': '# B\n\nSee [the draft](notes/draft.md).\n',
    'archive/old.md': '# Old\n',
  });
  // Each batch of rewrites waits staged beside the notes, long enough for the kill.
  app = await App.openProject(home, project, ['notes/draft.md'], { TUVEK_TEST_LINK_APPLY_PAUSE_MS: '60000' });
  await waitForBacklinks('notes/draft.md');
  await app.waitFor(`return !!document.querySelector('${row('notes/draft.md')}') && !!document.querySelector('${row('archive')}')`, 'the rows');
  await dragOver('notes/draft.md', 'archive');
  await pointer([{ type: 'pointerUp', button: 0 }]);
  await app.waitForText('[role="dialog"] h3', 'Update Links');
  // As a user is slower than the tab session's auto-save, the stored tabs
  // follow the note before the kill.
  await app.waitFor(
    `return Object.keys(localStorage).some((key) => key.startsWith('tuvek-tabs-') && localStorage.getItem(key).includes('"archive/draft.md"'))`,
    'the tab session following the note',
  );
  const pid = programPid(app);
  await app.clickText('[role="dialog"] button', 'Update All');
  const staged = () => readdirSync(project).filter((name) => name.startsWith('.tuvek-staged.'));
  for (let attempt = 0; attempt < 200 && staged().length < 2; attempt++) await sleep(50);
  assert.equal(staged().length, 2, 'the rewrites staged');
  process.kill(pid, 'SIGKILL');
  await waitForEnd(pid, 'SIGKILL');
  await app.close().catch(() => {});
  app = undefined;
  assert.equal(existsSync(join(project, 'archive', 'draft.md')), true);
  assert.equal(readOrNull(join(project, 'a.md')), '# A\n\nSee [the draft](notes/draft.md).\n');

  app = await App.openProject(home, project);
  const text = "A link update was cut short. Some notes may still link to the old place; each note's Links panel shows its broken links.";
  await app.waitForText('.toast-title', text);
  assert.deepEqual(staged(), []);
  await app.waitFor(`return document.getAnimations().every((animation) => animation.playState !== 'running')`, "the toast's entry");
  await app.evaluate(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await app.screenshot('link-update-cut-short');
  assert.equal(await app.execute(`return [...document.querySelectorAll('.toast-title')].filter((t) => t.textContent === arguments[0]).length`, text), 1);
});

test('a row dragged onto a folder moves the file there, and its tab follows', async () => {
  const project = home.project('Moves', {
    'archive/old.md': '# Old\n',
    'loose.md': '# Loose\n\nTo be filed.\n',
    'other.md': '# Other\n',
  });
  await openProject(project, ['loose.md']);
  await app.waitFor(`return !!document.querySelector('${row('loose.md')}') && !!document.querySelector('${row('archive')}')`, 'the rows');
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent.startsWith('# Loose')`, 'the note shown');

  await dragOver('loose.md', 'archive');
  assert.equal(await app.execute(`return document.querySelector('.drag-preview')?.textContent.trim()`), 'loose.md');
  await app.screenshot('file-tree-move');
  await pointer([{ type: 'pointerUp', button: 0 }]);

  await waitForDisk(join(project, 'archive', 'loose.md'), '# Loose\n\nTo be filed.\n');
  assert.equal(existsSync(join(project, 'loose.md')), false);
  await app.waitFor(`return !!document.querySelector('[data-tab-id="file:archive/loose.md"]')`, 'the tab following the file');
  assert.equal(await app.execute(`return !!document.querySelector('[data-tab-id="file:loose.md"]')`), false);
  assert.equal(await app.execute(`return document.body.classList.contains('custom-dragging')`), false);
});

test('a search result of a note in a folder dragged into another folder opens the note at its new path', async () => {
  const project = home.project('Pantry', {
    'recipes/bread.md': '# Bread\n\nKnead the dough.\n',
    'archive/old.md': '# Old\n',
  });
  await openProject(project);
  await app.waitFor(`return !!document.querySelector('${row('recipes')}') && !!document.querySelector('${row('archive')}')`, 'the rows');
  await app.keys(Keys.Control, Keys.Shift, 'f');
  await app.waitFor(`return document.activeElement?.getAttribute('aria-label') === 'Search project'`, 'the search input');
  await app.type('knead');
  await app.waitForText('.search-panel .status-line', '1 result');
  assert.deepEqual(await app.texts('.search-panel .section-header .folder'), ['recipes']);

  await dragOver('recipes', 'archive');
  await pointer([{ type: 'pointerUp', button: 0 }]);
  await waitForDisk(join(project, 'archive', 'recipes', 'bread.md'), '# Bread\n\nKnead the dough.\n');
  await app.waitForText('.search-panel .section-header .folder', 'archive/recipes');

  await app.click('.search-panel .result');
  await app.waitFor(
    `return document.querySelector('[data-tab-id="file:archive/recipes/bread.md"]')?.getAttribute('aria-selected') === 'true'`,
    'the note at its new path',
  );
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent.startsWith('# Bread')`, 'its text');
  assert.equal(await app.execute(`return document.body.textContent.includes('File Not Found')`), false);
  await app.pause(300);
  await app.screenshot('search-after-move');
});

test('a search listing a link to a note renamed with "Update All": the line the rewrite changed is gone from the results', async () => {
  const project = home.project('Goals', {
    'target.md': '# Target\n',
    'x.md': '# X\n\nSee [[target]] here.\n',
  });
  await openProject(project);
  await waitForBacklinks('target.md');
  await app.waitFor(`return !!document.querySelector('${row('target.md')}')`, 'the row of the note');
  // The panel stays where an earlier window of this file left it: the key would hide a shown one.
  const searchShown = await app.execute(
    `return window.__TUVEK__.invoke('get_preferences').then((p) => !!p.panel_layout?.panels?.some((each) => each.id === 'search' && each.visible))`,
  );
  if (!searchShown) await app.keys(Keys.Control, Keys.Shift, 'f');
  await app.click('.search-panel input[aria-label="Search project"]');
  await app.type('target');
  const lines = '.search-panel .result .result-text';
  await app.waitForText(lines, 'See [[target]] here.');

  await renameRow('target.md', 'target', 'goal');
  await app.waitForText('[role="dialog"] h3', 'Update Links');
  await app.clickText('[role="dialog"] button', 'Update All');
  await waitForDisk(join(project, 'x.md'), '# X\n\nSee [[goal]] here.\n');
  await app.waitFor(`return !document.querySelector('[role="dialog"]')`, 'the dialog closed');
  await app.waitForText('.search-panel .section-header .file-name', 'goal.md');
  assert.deepEqual(await app.texts(lines), ['# Target']);
  assert.deepEqual(await app.texts('.search-panel .section-header .file-name'), ['goal.md']);
  await app.pause(300);
  await app.screenshot('search-after-update-all');
});

test("a note dragged into another folder: the dialog offers its own links and picture, and \"Update All\" keeps them working", async () => {
  const project = home.project('Own links', {
    'notes/a.md': '# A\n\nSee [b](b.md#Part) and ![p](my%20pic.png).\n',
    'notes/b.md': '# B\n\n## Part\n',
    'notes/my pic.png': 'png',
    'archive/old.md': '# Old\n',
  });
  await openProject(project, ['notes/a.md']);
  await waitForBacklinks('notes/b.md');
  await app.waitFor(`return !!document.querySelector('${row('notes/a.md')}') && !!document.querySelector('${row('archive')}')`, 'the rows');

  await dragOver('notes/a.md', 'archive');
  await pointer([{ type: 'pointerUp', button: 0 }]);

  await app.waitForText('[role="dialog"] h3', 'Update Links');
  assert.equal(await app.execute(`return document.querySelector('[role="dialog"] h4').title`), 'archive/a.md');
  // In the order the note holds them: a line's pictures before its links.
  assert.deepEqual(await app.texts('[role="dialog"] .change > span'), [
    '![…](my%20pic.png)', '→', '![…](../notes/my%20pic.png)',
    '[…](b.md#Part)', '→', '[…](../notes/b.md#Part)',
  ]);
  await app.pause(600); // past the dialog's entry
  await app.evaluate(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await app.screenshot('file-tree-move-own-links');

  await app.clickText('[role="dialog"] button', 'Update All');
  await waitForDisk(join(project, 'archive', 'a.md'), '# A\n\nSee [b](../notes/b.md#Part) and ![p](../notes/my%20pic.png).\n');
  await app.waitFor(`return !document.querySelector('[role="dialog"]')`, 'the dialog closed');
  await app.waitFor(
    `return window.__TUVEK__.invoke('get_file_graph_context', { filePath: 'archive/a.md' }).then((context) => context.broken_links.length === 0 && context.links.length === 2)`,
    'the moved note indexed with no broken link',
    { timeoutMs: 20000 },
  );
});

test('a note whose links climb to the top dragged into a shallower folder: "Update All" writes paths that reach their files from there, and they open', async () => {
  const project = home.project('Climbing links', {
    'a/b/c/n.md': '# N\n\nThe top: [t](../../../t.md).\n\n![p](../../../img/p.png)\n\nBeside: [o](../../other.md).\n',
    'a/other.md': '# Other\n',
    't.md': '# T\n\nBack to [n](a/b/c/n.md).\n',
    'img/p.png': solidPng(160, 80),
  });
  await openProject(project, ['a/b/c/n.md']);
  await waitForBacklinks('a/b/c/n.md');
  for (const folder of ['a', 'a/b', 'a/b/c']) {
    await app.waitFor(`return !!document.querySelector('${row(folder)}')`, `the row of ${folder}`);
    if ((await app.execute(`return document.querySelector('${row(folder)}').getAttribute('aria-expanded')`)) !== 'true') await app.click(row(folder));
  }
  await app.waitFor(`return !!document.querySelector('${row('a/b/c/n.md')}')`, 'the row of the note');

  await dragOver('a/b/c/n.md', 'a');
  await pointer([{ type: 'pointerUp', button: 0 }]);

  await app.waitForText('[role="dialog"] h3', 'Update Links');
  await app.waitFor(`return document.getAnimations().every((animation) => animation.playState !== 'running')`, "the dialog's entry");
  await app.pause(300);
  await app.evaluate(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await app.screenshot('link-update-move');
  // The links to the note first, then the note's own, under its new path.
  assert.deepEqual(await app.execute(`return [...document.querySelectorAll('[role="dialog"] h4')].map((h) => h.title)`), ['t.md', 'a/n.md']);
  assert.deepEqual(await app.texts('[role="dialog"] .change > span'), [
    '[…](a/b/c/n.md)', '→', '[…](./a/n.md)',
    '[…](../../../t.md)', '→', '[…](../t.md)',
    '![…](../../../img/p.png)', '→', '![…](../img/p.png)',
    '[…](../../other.md)', '→', '[…](./other.md)',
  ]);
  assert.equal(
    await app.execute(`return document.querySelector('[role="dialog"] .description').textContent`),
    '4 links in 2 files will be updated so they keep reaching their files.',
  );

  await app.clickText('[role="dialog"] button', 'Update All');
  await waitForDisk(join(project, 'a', 'n.md'), '# N\n\nThe top: [t](../t.md).\n\n![p](../img/p.png)\n\nBeside: [o](./other.md).\n');
  await waitForDisk(join(project, 't.md'), '# T\n\nBack to [n](./a/n.md).\n');
  await app.waitFor(`return !document.querySelector('[role="dialog"]')`, 'the dialog closed');

  // In the moved note, reloaded: the picture shows, and each link opens its file.
  await app.waitFor(`return document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.tabId === 'file:a/n.md'`, 'the moved note shown');
  await app.waitFor(`const img = document.querySelector('.cm-image-img'); return img?.complete && img.naturalWidth === 160`, 'the picture');
  for (const [link, tab] of [['[t](../t.md)', 'file:t.md'], ['[o](./other.md)', 'file:a/other.md']]) {
    await app.click('[data-tab-id="file:a/n.md"]');
    await app.ctrlClickText('.cm-link-clickable-mod', link);
    await app.waitFor(`return document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.tabId === arguments[0]`, `${tab} shown`, { args: [tab] });
  }
});

test("a note renamed onto the name of a removed note's open tab: one tab, the typed text in the History, and a reload brings the tabs back", async () => {
  const project = home.project('Taken name', { 'a.md': 'Alpha.', 'b.md': 'Beta.' });
  await openProject(project, ['a.md']);
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent === 'Alpha.'`, 'the note shown');
  // Typed, then removed by another program before auto-save writes it: the tab keeps the text.
  await app.typeAtEnd(' Typed.');
  rmSync(join(project, 'a.md'));
  await app.pause(3000);
  assert.equal(existsSync(join(project, 'a.md')), false, 'auto-save does not make the file again');
  assert.equal(await app.execute(`return document.querySelector('.cm-content')?.textContent`), 'Alpha. Typed.');

  await app.click(row('b.md'));
  await app.waitFor(`return !!document.querySelector('[data-tab-id="file:b.md"]')`, "b.md's tab");
  await renameRow('b.md', 'b', 'a');
  const notice = 'Your unsaved text in a.md was kept in its History, because another file took its name.';
  await app.waitForText('.toast-title', notice);
  assert.equal(await app.execute(`return !!document.querySelector('.fallback.app')`), false, 'no error screen');
  assert.deepEqual(await app.execute(`return [...document.querySelectorAll('[data-tab-id]')].map((tab) => tab.dataset.tabId)`), ['file:a.md']);
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent === 'Beta.'`, 'the moved note shown under its new name');
  assert.equal(readOrNull(join(project, 'a.md')), 'Beta.');
  assert.deepEqual((await app.history('a.md'))[0], ['external_change', KEPT_DESCRIPTION, 'Alpha. Typed.']);
  await app.pause(400);
  await app.screenshot('rename-onto-open-tab');

  await app.clickText('.toast button', 'Show');
  await app.waitFor(`return document.querySelector('[data-tab-id^="version:a.md:"][aria-selected="true"]')`, 'the kept text in the History');

  // The stored session names each tab once: the page comes back with them.
  await app.pause(1500);
  await app.execute('location.reload()');
  await app.waitFor(PROJECT_FRAME, 'the project frame after the reload', { timeoutMs: 30000 });
  await app.waitFor(`return document.querySelectorAll('[data-tab-id]').length === 2`, 'the tabs restored');
  assert.deepEqual(
    await app.execute(`return [...document.querySelectorAll('[data-tab-id]')].map((tab) => tab.dataset.tabId.replace(/^(version:a\\.md:).+$/, '$1…'))`),
    ['file:a.md', 'version:a.md:…'],
  );
  assert.equal(await app.execute(`return !!document.querySelector('.fallback.app')`), false, 'no error screen after the reload');
});

test("with auto-save off, a note never opened renamed onto a removed note's typed tab: the notice, no banner, the typed text in the History", async () => {
  home.writePreferences({ auto_save: false });
  try {
    const project = home.project('Taken name, no tab', { 'notes.md': 'Notes.', 'b.md': 'Beta.' });
    await openProject(project, ['notes.md']);
    await app.waitFor(`return document.querySelector('.cm-content')?.textContent === 'Notes.'`, 'the note shown');
    await app.typeAtEnd(' Typed.');
    rmSync(join(project, 'notes.md'));
    // The tree's poll sees the file go: the tab says so and keeps the text.
    await app.waitFor(`return !!document.querySelector('.disk-deleted')`, 'the removed-file banner');

    await renameRow('b.md', 'b', 'notes');
    const notice = 'Your unsaved text in notes.md was kept in its History, because another file took its name.';
    await app.waitForText('.toast-title', notice);
    await app.waitFor(`return document.querySelector('.cm-content')?.textContent === 'Beta.'`, 'the renamed note shown in the tab');
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll('[data-tab-id]')].map((tab) => tab.dataset.tabId)`), ['file:notes.md']);
    // Polls and the window's focus come and go: the program's own rename is no other program's change.
    await app.pause(3000);
    assert.equal(await app.execute(`return document.querySelectorAll('.disk-change').length`), 0, 'no banner');
    assert.equal(readOrNull(join(project, 'notes.md')), 'Beta.');
    assert.deepEqual((await app.history('notes.md'))[0], ['external_change', KEPT_DESCRIPTION, 'Notes. Typed.']);
    await app.screenshot('rename-no-tab');

    await app.clickText('.toast button', 'Show');
    await app.waitFor(`return document.querySelector('[data-tab-id^="version:notes.md:"][aria-selected="true"]')`, 'the kept text in the History');
  } finally {
    home.writePreferences({});
  }
});

test('two notes dragged in from another program onto a folder are copied there and announced', async () => {
  const project = home.project('Imports', { 'inbox/first.md': '# First\n', 'top.md': '# Top\n' });
  const outside = join(home.path, 'elsewhere');
  mkdirSync(outside, { recursive: true });
  const files = ['idea one.md', 'idea two.md'].map((name) => join(outside, name));
  for (const file of files) writeFileSync(file, `# ${file}\n`);
  await openProject(project);
  await app.session.command('POST', '/window/rect', { x: 0, y: 0, width: 1400, height: 900 });
  await app.invoke('plugin:window|set_title', { title: 'Tuvek import target' });
  await app.waitFor(`return !!document.querySelector('${row('inbox')}')`, 'the folder row');
  // Where the view's corner lies on the screen (the window manager's frame is not in the
  // window's geometry): learnt from the pointer moved over a known point.
  const view = windowRect(windowIds('^Tuvek import target$')[0]);
  await app.execute(`window.addEventListener('mousemove', (event) => (window.__pointer = { x: event.clientX, y: event.clientY }))`);
  const probe = { x: view.x + 700, y: view.y + 400 };
  xdotool('mousemove', probe.x, probe.y);
  const seen = await app.waitFor(`return window.__pointer`, 'the pointer over the window');
  const folder = await centreOf(row('inbox'));
  const target = { x: probe.x - seen.x + folder.x, y: probe.y - seen.y + folder.y };
  const source = await startSource(files.map((file) => pathToFileURL(file).href));
  // The window asks the source for the files only after the release: the
  // source stays until the copies are on disk.
  try {
    await drag(source, [target, { x: target.x + 10, y: target.y }], {
      until: () => app.execute(`return !!document.querySelector('${row('inbox')}')?.classList.contains('external-drop-target')`),
    });
    await waitForDisk(join(project, 'inbox', 'idea one.md'), `# ${files[0]}\n`);
    await waitForDisk(join(project, 'inbox', 'idea two.md'), `# ${files[1]}\n`);
  } finally {
    source.child.kill();
  }
  await app.waitForText('.toast-title', 'Copied 2 files to inbox');
  await app.waitFor(`return !!document.querySelector('${row('inbox/idea one.md')}')`, 'the copies in the opened folder');
  assert.equal(await app.execute(`return document.querySelectorAll('.external-drop-target, .external-drop-highlight').length`), 0);
  await app.screenshot('file-tree-import');
});

/** A one-page PDF whose page shows `text` (Helvetica, one line). */
function makePdf(text) {
  const content = `BT /F1 12 Tf 72 740 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [4 0 R] /Count 1 >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((object, index) => {
    const offset = out.length;
    out += `${index + 1} 0 obj\n${object}\nendobj\n`;
    return offset;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  return `${out}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

// The core keeps an unreadable PDF as a document without text, not as a failure; a broken
// DOCX is what the scan reports as failed.
test('after a scan with one broken document the status bar counts it and its details name the file', async () => {
  const project = home.project('Papers', {
    'notes.md': '# Reading list\n',
    'papers/first.pdf': makePdf('The first paper.'),
    'papers/second.pdf': makePdf('The second paper.'),
    'papers/broken.docx': 'this is not a document at all\n',
  });
  await openProject(project);
  await app.waitFor(`return !!document.querySelector('.status-bar')`, 'the status bar');
  // The semantic side decides the left group: "ready for AI" needs an idle index.
  const semantic = await app.invoke('get_semantic_index_status');
  const indexing = !('error' in semantic);
  const badge = `document.querySelector('.status-bar [title="View status details"]')?.textContent.trim()`;
  if (indexing) {
    await app.waitForText('.status-bar .left .text', '2/3 files ready for AI', 60000);
    assert.equal(await app.execute(`return ${badge}`), '1');
  } else {
    // Without the core's indexing commands the index reports its error beside the broken document.
    await app.waitForText('.status-bar .left button', 'Indexing error', 30000);
    await app.waitFor(`return ${badge} === '2'`, 'the badge counting the document and the index', { timeoutMs: 30000 });
  }

  await app.click('.status-bar [title="View status details"]');
  await app.waitForText('[role="dialog"] h3', 'Status Details');
  await app.waitForText('[role="dialog"] p', '2/3 documents ready');
  assert.deepEqual(await app.texts('[role="dialog"] .failure .name'), ['broken.docx']);
  assert.deepEqual(await app.texts('[role="dialog"] .failure .path'), ['papers/broken.docx']);
  await app.click('[role="dialog"] .failure summary');
  assert.equal(
    await app.execute(`return document.querySelector('[role="dialog"] .failure pre').textContent.trim()`),
    'Failed to read DOCX as ZIP: Not a zip archive',
  );
  await app.pause(200);
  await app.screenshot('status-details');

  await app.keys(Keys.Escape);
  await app.waitFor(`return !document.querySelector('[role="dialog"]')`, 'the details closed by Escape');
});
