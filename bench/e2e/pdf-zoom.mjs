// The PDF viewer in the real window on a generated 300-page PDF of text, read at
// page 200: from a click on "Zoom in" (and on "Fit width" back) to page 200
// drawn again at the new scale, and which pages were drawn before it.
//
// bench/e2e/run pdf-zoom

import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { plainPdf } from '../../tests/e2e/pdf-fixture.mjs';

const RUNS = 6;
const home = new TestHome();
// Pages set like a paper's: 56 lines of small text each, so drawing one costs what it does in a real document.
const words = 'the model reads each passage and weighs what it found against the notes kept so far'.split(' ');
const linesOf = (page) =>
  Array.from({ length: 56 }, (_, line) => `${page}.${line} ` + Array.from({ length: 14 }, (_, w) => words[(page + line + w) % words.length]).join(' '));
const project = home.project('PDF Zoom Bench', { 'paper.pdf': plainPdf(300, linesOf) });
const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
await app.storeTabSession(project, ['paper.pdf']);
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');
await app.waitFor(`return !!document.querySelector('.pdf-page-wrapper[data-page-number="1"] canvas')`, 'page 1 drawn', { timeoutMs: 60000 });

const PAGE = 200;
const drawn = (page) => `document.querySelector('.pdf-page-wrapper[data-page-number="${page}"] canvas')`;
await app.execute(`
  const input = document.querySelector('input[aria-label="Page number"]');
  input.value = '${PAGE}';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
await app.waitFor(`return !!${drawn(PAGE)}`, `page ${PAGE} drawn`, { timeoutMs: 60000 });
// The glide there has ended: a zoom during it would keep the page passing by.
await app.waitFor(
  `return Math.abs(document.querySelector('.pdf-page-wrapper[data-page-number="${PAGE}"]').getBoundingClientRect().top -
     document.querySelector('.pages').getBoundingClientRect().top) <= 16`,
  `page ${PAGE} at the top`,
  { timeoutMs: 60000 },
);
await app.pause(1500);

const times = [];
const firstDrawn = [];
for (let run = 0; run < RUNS; run++) {
  const button = run % 2 === 0 ? 'button[aria-label="Zoom in"]' : 'button.tool.text';
  await app.execute(`
    window.__zoom = null;
    const before = ${drawn(PAGE)};
    const order = [];
    const seen = new Set();
    const observer = new MutationObserver(() => {
      for (const canvas of document.querySelectorAll('.pdf-page-wrapper canvas')) {
        if (seen.has(canvas)) continue;
        seen.add(canvas);
        order.push(Number(canvas.closest('.pdf-page-wrapper').dataset.pageNumber));
      }
    });
    for (const canvas of document.querySelectorAll('.pdf-page-wrapper canvas')) seen.add(canvas);
    observer.observe(document.body, { subtree: true, childList: true });
    const started = performance.now();
    const frame = () => {
      const now = ${drawn(PAGE)};
      if (now && now !== before) {
        observer.disconnect();
        window.__zoom = { ms: performance.now() - started, order };
      } else requestAnimationFrame(frame);
    };
    document.querySelector('${button}').click();
    requestAnimationFrame(frame);`);
  const result = await app.waitFor(`return window.__zoom`, `page ${PAGE} drawn again`, { timeoutMs: 60000 });
  times.push(result.ms);
  firstDrawn.push(result.order.join(' '));
  await app.pause(1500);
}
const page = await app.execute(`return document.querySelector('input[aria-label="Page number"]').value`);

await app.close();
home.dispose();

const sorted = [...times].sort((a, b) => a - b);
console.log(
  `zoom at page ${PAGE} to page ${PAGE} drawn: median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, ` +
    `min ${sorted[0].toFixed(0)}, max ${sorted.at(-1).toFixed(0)} over ${RUNS} zoom changes (zoom in and fit width in turn)`,
);
console.log(`pages drawn up to page ${PAGE}, per change: ${firstDrawn.map((order) => `[${order}]`).join(', ')}`);
console.log(`page shown afterwards: ${page}`);
