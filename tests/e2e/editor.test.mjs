// The styled Markdown editor in the real window: wiki links resolved and
// broken, a picture of the project, Ctrl+click to a heading of another file;
// find and replace all reaching the disk; the outline scrolling the document;
// a rename from the editor header.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, PROJECT_FRAME, solidPng, TestHome, waitForDisk, WELCOME } from './support.mjs';

let home;
let app;

before(() => {
  home = new TestHome();
  // The outline on the right, beside the files.
  home.writePreferences({
    panel_layout: {
      panels: [
        { id: 'files', side: 'left', order: 0, visible: true },
        { id: 'proposals', side: 'left', order: 1, visible: false },
        { id: 'toc', side: 'right', order: 0, visible: true },
        { id: 'history', side: 'right', order: 1, visible: false },
        { id: 'links', side: 'right', order: 2, visible: false },
        { id: 'search', side: 'left', order: 2, visible: false },
      ],
      leftDividers: [],
      rightDividers: [],
    },
  });
});

afterEach(async () => {
  await app?.close();
  app = undefined;
});

after(() => home?.dispose());

async function openWithTab(project, file) {
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.storeTabSession(project, [file]);
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
  await app.waitFor(`return !!document.querySelector('.styled-editor .cm-content')`, 'the styled editor');
}

const filler = (count, word) => Array.from({ length: count }, (_, n) => `${word} paragraph ${n + 1}.\n`).join('\n');

/** The distance from the top of the editor's scroller to the top of the line holding `text`. */
const lineOffsetFromTop = (text) =>
  app.execute(
    `const line = [...document.querySelectorAll('.cm-line')].find((l) => l.textContent === arguments[0]);
     if (!line) return null;
     return line.getBoundingClientRect().top - document.querySelector('.cm-scroller').getBoundingClientRect().top;`,
    text,
  );

test('wiki links show resolved and broken, the picture shows, and Ctrl+click opens the note at its heading', async () => {
  const project = home.project('Links', {
    'doc.md': '# Doc\n\nSee [[Note#Getting Started]] and [[Missing]].\n\n![p](img/p.png)\n\nThe end.\n',
    'Note.md': `# Note\n\n${filler(40, 'Intro')}\n## Getting Started\n\nSteps.\n\n${filler(40, 'Later')}`,
    'img/p.png': solidPng(240, 120),
  });
  await openWithTab(project, 'doc.md');
  await app.waitFor(`return document.querySelector('.cm-wikilink')?.textContent === 'Note#Getting Started'`, 'the resolved link');
  await app.waitFor(`return document.querySelector('.cm-wikilink-broken')?.textContent === 'Missing'`, 'the broken link');
  // What the reader sees: the text of each link drawn in its own colour (the innermost element holding it).
  const colours = await app.execute(`
    const inner = (element) => { while (element.firstElementChild) element = element.firstElementChild; return getComputedStyle(element).color; };
    return [inner(document.querySelector('.cm-wikilink')), inner(document.querySelector('.cm-wikilink-broken'))];`);
  assert.notEqual(colours[0], colours[1]);
  await app.waitFor(`const img = document.querySelector('.cm-image-img'); return img?.complete && img.naturalWidth === 240`, 'the picture');
  assert.equal(await app.execute(`return document.querySelector('.cm-image-img').getAttribute('src')`), 'tuvek-file://localhost/img/p.png');
  assert.equal(await app.execute(`return document.querySelector('.cm-heading-1')?.textContent`), '# Doc');
  await app.screenshot('editor-styled');

  // A plain click only places the cursor.
  await app.click('.cm-wikilink');
  await app.pause(300);
  assert.equal(await app.execute(`return document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.tabId`), 'file:doc.md');

  await app.ctrlClick('.cm-wikilink');
  await app.waitFor(`return document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.tabId === 'file:Note.md'`, 'Note.md shown');
  await app.waitFor(
    `const line = [...document.querySelectorAll('.cm-line')].find((l) => l.textContent === '## Getting Started');
     if (!line) return false;
     const top = line.getBoundingClientRect().top - document.querySelector('.cm-scroller').getBoundingClientRect().top;
     return top > -2 && top < 60`,
    'the heading at the top',
  );
  assert.ok(Math.abs(await lineOffsetFromTop('## Getting Started')) < 60);
});

test('pictures outside the project show, by "../" and by absolute path; other files there named as pictures do not', async () => {
  const shared = home.project('Shared', { 'photo.png': solidPng(200, 100), 'notes.md': '# Not a picture\n', 'plain': 'no extension' });
  symlinkSync(join(shared, 'notes.md'), join(shared, 'fake.png'));
  const project = home.project('Outside', {
    'doc.md': [
      '# Doc',
      '![relative](../Shared/photo.png)',
      `![absolute](${join(shared, 'photo.png')})`,
      '![note](../Shared/notes.md)',
      '![linked](../Shared/fake.png)',
      `![bare](${join(shared, 'plain')})`,
      '',
    ].join('\n\n'),
  });
  await openWithTab(project, 'doc.md');
  await app.waitFor(`return document.querySelectorAll('.cm-image-img').length === 5`, 'five picture blocks');
  const shown = () =>
    app.execute(`return [...document.querySelectorAll('.cm-image-img')].map((img) => [img.alt, img.complete && img.naturalWidth > 0])`);
  await app.waitFor(
    `return [...document.querySelectorAll('.cm-image-img')].every((img) => img.complete) &&
       [...document.querySelectorAll('.cm-image-container')].filter((box) => box.style.display === 'none').length === 3`,
    'the three that are no pictures hidden',
  );
  assert.deepEqual(await shown(), [['relative', true], ['absolute', true], ['note', false], ['linked', false], ['bare', false]]);
  // The link graph, which knows only the project's files, reports all five as broken once it has loaded:
  // the pictures outside stay.
  const graph = await app.invoke('get_graph_index');
  assert.equal(graph.value.broken_links.length, 5);
  await app.pause(3000);
  assert.deepEqual(await shown(), [['relative', true], ['absolute', true], ['note', false], ['linked', false], ['bare', false]]);
  assert.match(await app.execute(`return document.querySelector('.cm-image-img').getAttribute('src')`), /^asset:\/\/localhost\//);
  await app.screenshot('editor-outside-pictures');
});

test('find and replace all: the bar counts, and the disk holds the result after auto-save', async () => {
  const project = home.project('Find', { 'draft.md': '# Draft\n\nThe cat sat. A cat ran. Concatenate.\n\nOne more cat.\n' });
  await openWithTab(project, 'draft.md');
  await app.click('.cm-content');
  await app.keys(Keys.Control, Keys.Alt, 'f');
  await app.waitFor(`return document.activeElement?.getAttribute('aria-label') === 'Search text'`, 'the find field focused');
  await app.type('cat');
  await app.waitForText('.search-bar .counter', '1/4');
  await app.click('.search-bar button[title="Match whole word"]');
  await app.waitForText('.search-bar .counter', '1/3');
  await app.click('.search-bar input[aria-label="Search text"]');
  await app.keys(Keys.Enter);
  await app.waitForText('.search-bar .counter', '2/3');
  // The marks follow the counter in the next frame.
  await app.waitFor(`return document.querySelectorAll('.cm-search-highlight, .cm-search-highlight-current').length === 3`, 'three marks');
  assert.equal(await app.execute(`return document.querySelector('.cm-search-highlight-current')?.textContent`), 'cat');
  await app.click('.search-bar input[aria-label="Replace text"]');
  await app.type('dog');
  await app.waitFor(`return document.querySelector('.search-bar input[aria-label="Replace text"]').value === 'dog'`, 'the replace text');
  await app.screenshot('editor-find');
  await app.click('.search-bar button[title="Replace all"]');
  await app.waitForText('.search-bar .counter', '0/0');
  await waitForDisk(join(project, 'draft.md'), '# Draft\n\nThe dog sat. A dog ran. Concatenate.\n\nOne more dog.\n');
  await app.keys(Keys.Escape);
  await app.waitFor(`return !document.querySelector('.search-bar') && !document.querySelector('.cm-search-highlight')`, 'the bar closed');
});

test('the outline: a click scrolls the heading to the top, and the heading on screen is highlighted', async () => {
  const project = home.project('Outline', {
    'guide.md': `# Guide\n\n${filler(30, 'Opening')}\n## Setup\n\n${filler(30, 'Setup')}\n## Usage\n\n${filler(30, 'Usage')}\n### Details\n\n${filler(40, 'Detail')}`,
  });
  await openWithTab(project, 'guide.md');
  await app.waitFor(`return document.querySelectorAll('.outline-panel [role="treeitem"]').length === 4`, 'the outline rows');
  assert.deepEqual(await app.texts('.outline-panel [role="treeitem"] .text'), ['Guide', 'Setup', 'Usage', 'Details']);
  const usage = await app.execute(
    `return [...document.querySelectorAll('.outline-panel [role="treeitem"]')].find((row) => row.textContent.trim() === 'Usage').dataset.headingId`,
  );
  await app.click(`.outline-panel [data-heading-id="${usage}"] .text`);
  await app.waitFor(
    `const line = [...document.querySelectorAll('.cm-line')].find((l) => l.textContent === '## Usage');
     if (!line) return false;
     const top = line.getBoundingClientRect().top - document.querySelector('.cm-scroller').getBoundingClientRect().top;
     return top > -2 && top < 60`,
    'Usage at the top',
  );
  await app.waitFor(
    `return [...document.querySelectorAll('.outline-panel .row.visible .text')].map((e) => e.textContent).includes('Usage')`,
    'Usage highlighted',
  );
  const highlighted = await app.texts('.outline-panel .row.visible .text');
  assert.ok(!highlighted.includes('Guide'), `highlighted: ${highlighted}`);
  await app.screenshot('editor-outline');
});

test('rename from the editor header: the unsaved typing is saved first, the links are offered, the tab follows', async () => {
  const project = home.project('HeaderRename', {
    'a.md': '# A\n\nThe first pass is in [[Draft]].\n',
    'notes/Draft.md': '# Draft\n\nA first pass.\n',
  });
  await openWithTab(project, 'notes/Draft.md');
  // The scan of links works on the graph, which the window builds in the background.
  await app.waitFor(
    `return window.__TUVEK__.invoke('get_backlinks', { filePath: 'notes/Draft.md' }).then((list) => list.length > 0)`,
    'the link graph',
    { timeoutMs: 20000 },
  );
  // Auto-save off, so the typing is still unsaved when the rename starts.
  const autoSaveOn = `return document.querySelector('.pane-header .toggle').getAttribute('aria-pressed') === 'true'`;
  if (await app.execute(autoSaveOn)) await app.click('.pane-header .toggle');
  await app.click('.cm-content');
  await app.keys(Keys.Control, Keys.End);
  await app.type('Edited.');
  await app.waitFor(`return !!document.querySelector('.editor-header .dirty-dot')`, 'the unsaved mark');

  const name = { 'element-6066-11e4-a52e-4f735466cecf': await app.element('.editor-header .file-name') };
  const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await app.session.command('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: name, x: 0, y: 0 }, ...press, ...press] }],
  });
  await app.waitFor(
    `return document.activeElement?.getAttribute('aria-label') === 'New file name' && document.activeElement.value === 'Draft'`,
    'the name field, without its extension',
  );
  assert.equal(await app.execute(`return document.querySelector('.editor-header .extension').textContent`), '.md');
  await app.keys(Keys.Control, 'a');
  await app.type('Final');
  await app.waitFor(`return document.activeElement?.value === 'Final'`, 'the new name typed');
  await app.evaluate(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await app.screenshot('editor-header-rename');
  await app.keys(Keys.Enter);

  await app.waitForText('[role="dialog"] h3', 'Update Links');
  assert.equal(
    await app.execute(`return document.querySelector('[role="dialog"] .description').textContent`),
    '1 link in 1 file will be updated so they keep reaching their files.',
  );
  await waitForDisk(join(project, 'notes', 'Final.md'), '# Draft\n\nA first pass.\nEdited.');
  assert.equal(existsSync(join(project, 'notes', 'Draft.md')), false);
  await app.waitFor(`return !!document.querySelector('[data-tab-id="file:notes/Final.md"]')`, 'the tab following the file');
  assert.equal(await app.execute(`return document.querySelector('.editor-header .file-name').textContent`), 'Final.md');
  assert.equal(await app.execute(`return !!document.querySelector('.editor-header .dirty-dot')`), false);
  await app.pause(600); // past the dialog's entry
  await app.screenshot('editor-header-rename-links');

  await app.clickText('[role="dialog"] button', 'Update All');
  await waitForDisk(join(project, 'a.md'), '# A\n\nThe first pass is in [[Final]].\n');
  await app.waitFor(`return !document.querySelector('[role="dialog"]')`, 'the dialog closed');
  if (!(await app.execute(autoSaveOn))) await app.click('.pane-header .toggle');
});
