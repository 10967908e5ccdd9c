// Links and project search in the real window: backlinks and "Create file"
// in the Links panel, a text search with more matches than a file lists,
// and a search by meaning over an indexed project.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { App, PROJECT_FRAME, solidPng, TestHome, waitForDisk, WELCOME } from './support.mjs';

let home;
let app;

/** Files and search on the left, Links on the right. */
const LAYOUT = {
  panel_layout: {
    panels: [
      { id: 'files', side: 'left', order: 0, visible: true },
      { id: 'search', side: 'left', order: 1, visible: true },
      { id: 'proposals', side: 'left', order: 2, visible: false },
      { id: 'toc', side: 'right', order: 0, visible: false },
      { id: 'history', side: 'right', order: 1, visible: false },
      { id: 'links', side: 'right', order: 2, visible: true },
    ],
    leftDividers: [40],
    rightDividers: [],
  },
};

before(() => {
  home = new TestHome();
  home.writePreferences(LAYOUT);
});

afterEach(async () => {
  await app?.close();
  app = undefined;
});

after(() => home?.dispose());

/** Launches, stores the tab session (`paths`, the first shown) and opens the project. */
async function openProject(project, paths) {
  app = await App.openProject(home, project, paths);
}

const links = (selector) => `.links-panel ${selector}`;

test('Links: a backlink with its context; "Create file" makes the missing note and opens it', async () => {
  const project = home.project('Linked', {
    'a.md': '# A\n\nSee [[b]] for the plan.\n',
    'b.md': '# B\n\nThe plan.\n',
    'notes/a2.md': '# A2\n\nIdeas go in [[ideas]].\n',
  });
  await openProject(project, ['b.md', 'notes/a2.md']);
  // The graph fills in the background; the poll brings it to the panel.
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(links('[title="Open a.md"]'))})`, 'the backlink', {
    timeoutMs: 20000,
  });
  assert.deepEqual(await app.texts(links('[title="Open a.md"] .row-detail')), ['See [[b]] for the plan.']);
  assert.deepEqual(await app.texts(links('.section-empty')).then((all) => all.slice(0, 1)), ['No broken links found']);

  await app.click('[data-tab-id="file:notes/a2.md"]');
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(links('[title="Go to line 3"]'))})`, 'the broken link');
  assert.deepEqual(await app.texts(links('.row-name.broken')), ['ideas']);
  await app.click(links('button[aria-label="Create file"]'));
  await waitForDisk(join(project, 'notes', 'ideas.md'), '# ideas\n');
  await app.waitFor(
    `return document.querySelector('[data-tab-id="file:notes/ideas.md"]')?.getAttribute('aria-selected') === 'true'`,
    'the new file shown',
  );
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent === '# ideas'`, 'its text');
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(links('[title="Open notes/a2.md"]'))})`, 'its backlink');
  // Lets the last frame paint before the picture.
  await app.pause(300);
  await app.screenshot('links-panel');
});

test('Links: a Markdown link written with %20 opens its file, is not marked broken and lists no broken link', async () => {
  const project = home.project('Encoded', {
    'ssh setup.md': '# SSH setup\n\nKeys go here.\n',
    'guide.md': '# Guide\n\nSee [SSH setup](ssh%20setup.md) for the keys.\n\n![The network](my%20diagram.png)\n',
    'my diagram.png': solidPng(240, 80),
  });
  await openProject(project, ['ssh setup.md', 'guide.md']);
  // The rebuilt graph reaches the page at a poll: the link is a backlink of the file it names.
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(links('[title="Open guide.md"]'))})`, 'the backlink', {
    timeoutMs: 20000,
  });
  await app.click('[data-tab-id="file:guide.md"]');
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent.startsWith('# Guide')`, 'the guide');
  await app.waitFor(`const img = document.querySelector('.cm-image-img'); return img?.complete && img.naturalWidth === 240`, 'the picture');
  await app.waitForText(links('.section-empty'), 'No broken links found');
  assert.equal(await app.execute(`return document.querySelectorAll('.styled-editor .cm-wikilink-broken').length`), 0);
  await app.pause(300);
  await app.screenshot('links-encoded');

  await app.ctrlClick('.styled-editor .cm-link-clickable-mod');
  await app.waitFor(
    `return document.querySelector('[data-tab-id="file:ssh setup.md"]')?.getAttribute('aria-selected') === 'true'`,
    'the linked file shown',
  );
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent.startsWith('# SSH setup')`, 'its text');
});

test('Text search: a word on 12 lines of one file lists 10 and offers the other 2; a row opens the file', async () => {
  const lines = Array.from({ length: 12 }, (_, k) => `Line ${k + 1}: knead the dough again.`);
  const project = home.project('Bakery', {
    'recipes/bread.md': `# Bread\n\n${lines.join('\n')}\n`,
    'shopping.md': '# Shopping\n\nFlour, salt, yeast.\n',
  });
  await openProject(project, []);
  await app.click('.search-panel input[aria-label="Search project"]');
  await app.type('knead');
  await app.waitForText('.search-panel .status-line', '10 results');
  assert.deepEqual(await app.texts('.search-panel .section-header .badge'), ['12']);
  assert.deepEqual(await app.texts('.search-panel .section-header .folder'), ['recipes']);
  assert.equal((await app.texts('.search-panel .line-number')).length, 10);
  assert.deepEqual(await app.texts('.search-panel .result mark'), Array(10).fill('knead'));
  assert.deepEqual(await app.texts('.search-panel .result.more'), ['+2 more matches — click to search in file']);
  await app.screenshot('search-text');

  // The header, then line 1, line 2, …: the sixth row is line 5.
  await app.click('.search-panel .slot:nth-child(6) .result');
  await app.waitFor(
    `return document.querySelector('[data-tab-id="file:recipes/bread.md"]')?.getAttribute('aria-selected') === 'true'`,
    'the file tab',
  );
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent.startsWith('# Bread')`, 'its text');
  assert.equal(await app.execute(`return document.querySelector('.search-panel .slot:nth-child(6) .line-number').textContent`), '7');
});

test('Semantic search: three notes indexed; a question about bread ranks the sourdough note first', async () => {
  const project = home.project('Kitchen', {
    'sourdough.md':
      '# Sourdough bread\n\nFeed the starter with flour and water, mix the dough, let it rise overnight and bake the loaf in a hot oven until the crust is brown.\n',
    'garden.md': '# Garden\n\nWater the tomatoes every morning and pull the weeds between the rows of beans.\n',
    'taxes.md': '# Taxes\n\nCollect the receipts, fill in the annual return and send it before the deadline in April.\n',
  });
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  // Listens beside the page to the files the core reports as indexed.
  await app.execute(`window.__indexed = []; window.__TUVEK__.listen('semantic-file-indexed', (path) => window.__indexed.push(path));`);
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
  await app.clickText('.search-panel .segment', 'Semantic');
  await app.waitFor(
    `return window.__indexed.length === 3 && !document.querySelector('.search-panel .status-line')`,
    'the index built and idle',
    { timeoutMs: 120000 },
  );
  assert.deepEqual(await app.execute('return [...window.__indexed].sort()'), ['garden.md', 'sourdough.md', 'taxes.md']);
  await app.click('.search-panel input[aria-label="Search project"]');
  await app.type('How do I bake bread?');
  // The core lists only chunks close enough to the question; the unrelated notes may not appear.
  await app.waitFor(`return document.querySelectorAll('.search-panel .section-header').length > 0`, 'the results');
  assert.deepEqual((await app.texts('.search-panel .section-header .file-name'))[0], 'sourdough.md');
  await app.screenshot('search-semantic');
});
