// The PDF viewer in the real window on a generated 300-page PDF: from the
// tab becoming active to page 1 drawn, and how many pages stay drawn after
// going to the last page.
//
// bench/e2e/run pdf

import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { plainPdf } from '../../tests/e2e/pdf-fixture.mjs';

const RUNS = 5;
const home = new TestHome();
const project = home.project('PDF Bench', { 'start.md': '# Start\n', 'paper.pdf': plainPdf(300, (page) => `Page ${page} of the paper`) });
const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
await app.storeTabSession(project, ['start.md', 'paper.pdf'], 'start.md');
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');
await app.waitFor(`return !!document.querySelector('[role="tab"][data-tab-id="file:paper.pdf"]')`, 'the tabs');

const opens = [];
for (let run = 0; run < RUNS; run++) {
  await app.execute(`document.querySelector('[role="tab"][data-tab-id="file:start.md"]').click()`);
  await app.waitFor(`return !document.querySelector('.pdf-viewer')`, 'the note shown');
  await app.execute(`
    window.__benchPdf = null;
    const started = performance.now();
    const drawn = () => !!document.querySelector('.pdf-page-wrapper[data-page-number="1"] canvas');
    const frame = () => (drawn() ? (window.__benchPdf = performance.now() - started) : requestAnimationFrame(frame));
    document.querySelector('[role="tab"][data-tab-id="file:paper.pdf"]').click();
    requestAnimationFrame(frame);`);
  opens.push(await app.waitFor(`return window.__benchPdf`, 'page 1 drawn', { timeoutMs: 60000 }));
}

await app.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }))`);
await app.waitFor(`return document.querySelector('input[aria-label="Page number"]').value === '300'`, 'the last page');
await app.waitFor(`return !!document.querySelector('.pdf-page-wrapper[data-page-number="300"] canvas')`, 'page 300 drawn');
await app.pause(1500);
const drawnPages = await app.execute(`return [...document.querySelectorAll('.pdf-page-wrapper')].filter((box) => box.querySelector('canvas')).map((box) => Number(box.dataset.pageNumber))`);

await app.close();
home.dispose();

const sorted = [...opens].sort((a, b) => a - b);
console.log(`open to page 1 drawn: median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, min ${sorted[0].toFixed(0)}, max ${sorted.at(-1).toFixed(0)} over ${RUNS} openings (goal < 1000 ms)`);
console.log(`after going to page 300: ${drawnPages.length} pages drawn (${drawnPages.join(', ')}) (goal at most 11)`);
