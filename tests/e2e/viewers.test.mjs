// The document viewers in the real window: a generated 300-page PDF (drawn,
// searched, the mark checked against the drawn word when zoomed in, paged,
// zoomed, thumbnails; reopened where it was left), a DOCX made with the DOCX
// writer (merged cells, bold, a mail link), a picture at fit and 1:1, and
// "Export as DOCX" from the file tree.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { App, Keys, PROJECT_FRAME, solidPng, TestHome, WELCOME } from './support.mjs';
import { plainPdf } from './pdf-fixture.mjs';

const require = createRequire(fileURLToPath(new URL('../../frontend/package.json', import.meta.url)));
const docx = require('docx');

async function sampleDocx() {
  const { Document, ExternalHyperlink, Packer, Paragraph, Table, TableCell, TableRow, TextRun, HeadingLevel } = docx;
  const document = new Document({
    sections: [
      {
        children: [
          new Paragraph({ heading: HeadingLevel.HEADING_1, children: [new TextRun('Quarterly notes')] }),
          new Paragraph({ children: [new TextRun({ text: 'Bold', bold: true }), new TextRun(' statement about the budget.')] }),
          new Paragraph({ children: [new TextRun('Write to '), new ExternalHyperlink({ link: 'mailto:team@example.org', children: [new TextRun({ text: 'the team', style: 'Hyperlink' })] }), new TextRun('.')] }),
          new Table({
            rows: [
              new TableRow({ children: [new TableCell({ columnSpan: 2, children: [new Paragraph('Budget')] })] }),
              new TableRow({ children: [new TableCell({ children: [new Paragraph('Spent')] }), new TableCell({ children: [new Paragraph('Left')] })] }),
            ],
          }),
        ],
      },
    ],
  });
  return Buffer.from(await Packer.toBuffer(document));
}

let home;
let app;
const urlLog = () => join(home.path, 'opened-urls.log');

before(() => {
  home = new TestHome();
});

afterEach(async () => {
  await app?.close();
  app = undefined;
});

after(() => home?.dispose());

async function openProject(project, tabs) {
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project, TUVEK_TEST_OPEN_URL_LOG: urlLog() }, ready: WELCOME });
  if (tabs) await app.storeTabSession(project, tabs);
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
}

const NEEDLE_PAGE = 150;

// In the page: the current search mark's rectangle, the drawn ink's box on the
// page's canvas, and the ink's box in the mark's columns (client pixels).
const markOverInk = `
  const box = document.querySelector('.pdf-page-wrapper[data-page-number="' + arguments[0] + '"]');
  const canvas = box.querySelector('canvas');
  const rects = [];
  const current = CSS.highlights?.get('pdf-search-current');
  if (current) for (const range of current) rects.push(range.getBoundingClientRect());
  for (const mark of document.querySelectorAll('.pdf-search-highlight-current')) rects.push(mark.getBoundingClientRect());
  if (rects.length === 0) return { mark: null };
  const mark = {
    left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)),
    top: Math.min(...rects.map((r) => r.top)), bottom: Math.max(...rects.map((r) => r.bottom)),
  };
  mark.width = mark.right - mark.left;
  mark.height = mark.bottom - mark.top;
  const place = canvas.getBoundingClientRect();
  const sx = canvas.width / place.width, sy = canvas.height / place.height;
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const inkBox = (fromX, toX) => {
    let left = Infinity, right = -Infinity, top = Infinity, bottom = -Infinity;
    for (let y = 0; y < canvas.height; y++) {
      for (let x = Math.max(0, fromX); x < Math.min(canvas.width, toX); x++) {
        const at = (y * canvas.width + x) * 4;
        if (pixels[at + 3] > 128 && pixels[at] < 128) {
          left = Math.min(left, x); right = Math.max(right, x + 1); top = Math.min(top, y); bottom = Math.max(bottom, y + 1);
        }
      }
    }
    if (left === Infinity) return null;
    const found = { left: place.left + left / sx, right: place.left + right / sx, top: place.top + top / sy, bottom: place.top + bottom / sy };
    found.width = found.right - found.left;
    return found;
  };
  const ink = inkBox(0, canvas.width);
  const under = inkBox(Math.floor((mark.left - place.left) * sx), Math.ceil((mark.right - place.left) * sx));
  return { mark, ink, under, scale: document.querySelector('.toolbar .percent').textContent };
`;

test('a 300-page PDF: page 1 drawn, "needle" found and marked (the mark over the word at about 200 %), PageDown, zoom, thumbnails; reopened where it was', async () => {
  const project = home.project('Papers', { 'paper.pdf': plainPdf(300, (page) => (page === NEEDLE_PAGE ? `Page ${page} holds the needle` : `Page ${page} of the paper`)) });
  await openProject(project, ['paper.pdf']);
  await app.waitFor(`return !!document.querySelector('.pdf-page-wrapper[data-page-number="1"] canvas')`, 'page 1 drawn', { timeoutMs: 30000 });
  assert.equal(await app.execute(`return document.querySelectorAll('.pdf-page-wrapper').length`), 300);
  assert.equal(await app.execute(`return document.querySelector('.toolbar .count')?.textContent.trim()`), '/ 300');

  await app.click('.pages');
  await app.keys(Keys.Control, 'f');
  await app.waitFor(`return document.activeElement?.getAttribute('aria-label') === 'Search text'`, 'the find field');
  await app.type('needle');
  await app.waitForText('.search-bar .counter', '1/1', 30000);
  await app.waitFor(`return document.querySelector('input[aria-label="Page number"]').value === '${NEEDLE_PAGE}'`, 'the page of the result');
  await app.waitFor(
    `return (CSS.highlights?.get('pdf-search-current')?.size ?? 0) > 0 || !!document.querySelector('.pdf-search-highlight-current')`,
    'the result marked',
  );
  // The view glides to the result.
  await app.pause(1000);

  // Zoomed in well past 100 %, the mark still lies over the drawn word.
  while ((await app.execute(`return Number(document.querySelector('.toolbar .percent').textContent.replace('%', ''))`)) < 190) {
    await app.click('button[aria-label="Zoom in"]');
  }
  await app.waitFor(
    `return !!document.querySelector('.pdf-page-wrapper[data-page-number="${NEEDLE_PAGE}"] .pdf-text-layer') &&
       ((CSS.highlights?.get('pdf-search-current')?.size ?? 0) > 0 || !!document.querySelector('.pdf-search-highlight-current'))`,
    'the result marked again at the new zoom',
    { timeoutMs: 30000 },
  );
  await app.pause(300);
  const fit = await app.execute(markOverInk, NEEDLE_PAGE);
  assert.ok(fit.mark && fit.ink, `the mark and the ink: ${JSON.stringify(fit)}`);
  // "needle" ends the line: the mark ends where the ink ends, and the ink below the mark is a whole word's.
  assert.ok(Math.abs(fit.mark.right - fit.ink.right) <= 0.1 * fit.mark.height, `the mark ends with the line: ${JSON.stringify(fit)}`);
  assert.ok(fit.under && fit.under.top >= fit.mark.top - 2 && fit.under.bottom <= fit.mark.bottom + 2, `the word lies inside the mark: ${JSON.stringify(fit)}`);
  assert.ok(fit.under.width >= 0.8 * fit.mark.width, `the mark covers the word, not the gap before it: ${JSON.stringify(fit)}`);
  const share = fit.mark.width / (fit.ink.right - fit.ink.left);
  assert.ok(share > 0.2 && share < 0.32, `"needle" is about a quarter of the line: ${JSON.stringify(fit)}`);
  await app.execute(
    `document.querySelector('.pdf-page-wrapper[data-page-number="${NEEDLE_PAGE}"]').scrollIntoView({ block: 'start' })`,
  );
  await app.pause(300);
  await app.screenshot('pdf-search-zoomed');

  // PageDown goes on from where the view rests.
  await app.click('.pages');
  await app.keys(Keys.PageDown);
  await app.waitFor(`return document.querySelector('input[aria-label="Page number"]').value === '${NEEDLE_PAGE + 1}'`, 'the next page');
  await app.click('button[aria-label="Zoom in"]');
  await app.waitForText('.toolbar .percent', `${Math.round(await app.execute(`return Number(document.querySelector('.toolbar .percent').textContent.replace('%', ''))`))}%`);
  const zoomed = await app.execute(`return document.querySelector('.toolbar .percent').textContent.trim()`);
  await app.click('button[aria-label="Toggle sidebar"]');
  await app.waitFor(`return document.querySelectorAll('.pdf-sidebar .thumb').length === 300`, 'the thumbnails');
  await app.waitFor(`return !!document.querySelector('.pdf-sidebar .thumb.current')`, 'the current thumbnail');
  await app.pause(800);
  await app.screenshot('pdf-viewer');
  const page = await app.execute(`return document.querySelector('input[aria-label="Page number"]').value`);
  // Only pages near the view stay drawn.
  await app.pause(700);
  assert.ok((await app.execute(`return document.querySelectorAll('.pdf-page-wrapper canvas').length`)) <= 11);
  await app.close();

  // Reopened: the same zoom and the same place.
  await openProject(project);
  await app.waitFor(`return !!document.querySelector('.pdf-page-wrapper canvas')`, 'pages drawn again', { timeoutMs: 30000 });
  await app.waitForText('.toolbar .percent', zoomed);
  await app.waitFor(`return document.querySelector('input[aria-label="Page number"]').value === arguments[0]`, 'the page kept', { args: [page] });
});

const PAGE_200_AT_TOP = `
  const top = document.querySelector('.pdf-page-wrapper[data-page-number="200"]').getBoundingClientRect().top;
  return Math.abs(top - document.querySelector('.pages').getBoundingClientRect().top) <= 16;`;

test('zoom while reading page 200 of a 300-page PDF: page 200 is drawn again first, at the new scale', async () => {
  const project = home.project('Zoom', { 'paper.pdf': plainPdf(300, (page) => `Page ${page} of the paper`) });
  await openProject(project, ['paper.pdf']);
  await app.waitFor(`return !!document.querySelector('.pdf-page-wrapper[data-page-number="1"] canvas')`, 'page 1 drawn', { timeoutMs: 30000 });
  await app.click('input[aria-label="Page number"]');
  await app.keys(Keys.Control, 'a');
  await app.type(`200${Keys.Enter}`);
  await app.waitFor(`return !!document.querySelector('.pdf-page-wrapper[data-page-number="200"] canvas')`, 'page 200 drawn', { timeoutMs: 30000 });
  // The glide to page 200 has ended (a zoom during it keeps the page passing by), and far pages are released.
  await app.waitFor(PAGE_200_AT_TOP, 'page 200 at the top', { timeoutMs: 30000 });
  await app.pause(700);

  // Every canvas that appears from the click on, in the order the pages are drawn.
  await app.execute(`
    const seen = new Set(document.querySelectorAll('.pdf-page-wrapper canvas'));
    window.__drawn = [];
    new MutationObserver(() => {
      for (const canvas of document.querySelectorAll('.pdf-page-wrapper canvas')) {
        if (seen.has(canvas)) continue;
        seen.add(canvas);
        window.__drawn.push(Number(canvas.closest('.pdf-page-wrapper').dataset.pageNumber));
      }
    }).observe(document.querySelector('.pages'), { subtree: true, childList: true });`);
  const before = await app.execute(`return document.querySelector('.toolbar .percent').textContent.trim()`);
  await app.click('button[aria-label="Zoom in"]');
  await app.waitFor(`return window.__drawn.includes(200)`, 'page 200 drawn again', { timeoutMs: 30000 });
  const drawn = await app.execute(`return window.__drawn`);
  assert.equal(drawn[0], 200, `page 200 first: ${drawn.join(' ')}`);
  assert.ok(!drawn.some((page) => page <= 3), `pages 1 to 3 are not drawn: ${drawn.join(' ')}`);
  assert.notEqual(await app.execute(`return document.querySelector('.toolbar .percent').textContent.trim()`), before);
  assert.equal(await app.execute(`return document.querySelector('input[aria-label="Page number"]').value`), '200');
  await app.pause(800);
  await app.screenshot('pdf-zoom-200');
});

test('a DOCX: shown with its merged cells, searched, and its mail link handed to the desktop; a picture at fit and 1:1', async () => {
  const project = home.project('Docs', { 'notes.docx': await sampleDocx(), 'wide.png': solidPng(2400, 600, [40, 160, 90]) });
  await openProject(project, ['notes.docx', 'wide.png']);
  await app.waitFor(`return !!document.querySelector('.docx-content td[colspan="2"]')`, 'the document');
  assert.match(await app.execute(`return document.querySelector('.docx-content').textContent`), /Bold statement about the budget/);
  assert.equal(await app.execute(`return document.querySelector('.docx-content strong')?.textContent`), 'Bold');
  await app.click('.docx-viewer');
  await app.keys(Keys.Control, 'f');
  await app.waitFor(`return document.activeElement?.getAttribute('aria-label') === 'Search text'`, 'the find field');
  await app.type('budget');
  await app.waitForText('.search-bar .counter', '1/2');
  // The match glides into view first; the link is clicked where it comes to rest.
  await app.pause(800);
  await app.clickText('.docx-content a', 'the team');
  for (let tries = 0; tries < 50 && !existsSync(urlLog()); tries++) await app.pause(100);
  assert.match(readFileSync(urlLog(), 'utf8'), /mailto:team@example\.org/);
  await app.screenshot('docx-viewer');

  await app.click('[role="tab"][data-tab-id="file:wide.png"]');
  await app.waitFor(`const img = document.querySelector('.image-viewer img'); return img?.complete && img.naturalWidth === 2400`, 'the picture');
  await app.waitForText('.image-viewer .size', '2400 x 600');
  const fitted = await app.execute(`return document.querySelector('.image-viewer .percent').textContent.trim()`);
  assert.notEqual(fitted, '100%');
  await app.clickText('.image-viewer button', '1:1');
  await app.waitForText('.image-viewer .percent', '100%');
  assert.equal(await app.execute(`return document.querySelector('.image-viewer img').getBoundingClientRect().width`), 2400);
  await app.clickText('.image-viewer button', 'Fit');
  await app.waitForText('.image-viewer .percent', fitted);
  await app.screenshot('image-viewer');
});

test('"Export as DOCX" from the file tree: the toast, then the document in the viewer', async () => {
  const project = home.project('Export', {
    'notes.md': '# Notes\n\nSome **bold** words.\n\nTom &amp; Jerry &copy; `&amp;`\n\n- one\n- two\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n![local](img/p.png)\n\n![remote](https://example.org/p.png)\n',
    'img/p.png': solidPng(800, 400),
  });
  await openProject(project);
  const row = '[role="treeitem"][data-path="notes.md"]';
  await app.waitFor(`return !!document.querySelector('${row}')`, 'the row');
  await app.execute(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));`,
    row,
  );
  await app.clickText('[role="menuitem"]', 'Export as DOCX');
  await app.waitForText('.toast .title, .toast-title, [role="status"] .title', 'Exported to DOCX');
  assert.ok(existsSync(join(project, 'notes.docx')));
  await app.waitFor(`return !!document.querySelector('[role="treeitem"][data-path="notes.docx"]')`, 'the new row', { timeoutMs: 20000 });
  await app.click('[role="treeitem"][data-path="notes.docx"]');
  await app.waitFor(`return !!document.querySelector('.docx-content table')`, 'the exported document');
  assert.equal(await app.execute(`return document.querySelector('.docx-content strong')?.textContent`), 'bold');
  assert.equal(await app.execute(`return document.querySelectorAll('.docx-content img').length`), 1);
  assert.match(await app.execute(`return document.querySelector('.docx-content').textContent`), /\[Image: remote\]/);
  // Character references resolved by the web view's parser, code as written.
  assert.match(await app.execute(`return document.querySelector('.docx-content').textContent`), /Tom & Jerry © &amp;/);
  await app.screenshot('docx-export');
});
