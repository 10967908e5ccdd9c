// The file tree of a 50,000-file project in the real window, 200 folders
// open: rows in the page, the work of each scroll step from top to bottom,
// the main-thread time of a poll refresh, and opening a folder of 5,000 files.
//
// bench/e2e/run file-tree

import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { BUSY } from './measure.mjs';
import { generateLargeProject, generateWideFolder } from './projects.mjs';

function hashRootPath(text) {
  let hash = 0;
  for (let index = 0; index < text.length; index++) hash = (Math.imul(hash, 31) + text.charCodeAt(index)) | 0;
  return Math.abs(hash).toString(36);
}

const home = new TestHome();
const project = home.project('Large Project');
const folders = generateLargeProject(project);
generateWideFolder(project, 'Wide Folder', 5000);
// The 40 top folders and the first four sections of each: 200 open folders.
const open = folders.filter((path) => !path.includes('/')).flatMap((top) => [top, ...folders.filter((path) => path.startsWith(`${top}/`)).slice(0, 4)]);

const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
await app.execute(
  `localStorage.setItem(arguments[0], JSON.stringify(arguments[1]))`,
  `tuvek-filetree-expanded:${hashRootPath(project)}`,
  open,
);
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');
// The restored folders get their children at the next poll.
await app.waitFor(
  `return document.querySelector('[role="tree"] .spacer')?.offsetHeight / 26 > 7000`,
  'the open folders loaded',
  { timeoutMs: 60_000 },
);

const rows = await app.execute(`return {
  inPage: document.querySelectorAll('[role="treeitem"]').length,
  total: document.querySelector('[role="tree"] .spacer').offsetHeight / 26,
}`);

const scroll = await app.evaluate(`
  const scroller = document.querySelector('[role="tree"]');
  const steps = [];
  const deadline = performance.now() + 28000;
  for (let top = 0; top < scroller.scrollHeight - scroller.clientHeight && performance.now() < deadline; top += 104) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const started = performance.now();
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event('scroll'));
    for (let i = 0; i < 5; i++) await Promise.resolve();
    void document.body.offsetHeight;
    steps.push(performance.now() - started);
  }
  steps.sort((a, b) => a - b);
  return { steps: steps.length, max: steps.at(-1), p95: steps[Math.floor(steps.length * 0.95)], median: steps[Math.floor(steps.length / 2)] };`);

// Main-thread time of the polls: what the page spends outside a message
// ping-pong over 10 s (five polls). The same measure on a project of three
// files, taken afterwards, is the baseline of the machine's own noise. The
// project's document scan (6,000 PDFs) and then its semantic indexing run
// for minutes after it opens, and their events count here too: the status
// bar's text at the start is printed with the figure.
const backgroundWork = await app.execute(`return document.querySelector('.status-bar')?.textContent.trim() ?? ''`);
const busy = await app.evaluate(BUSY);

const wide = await app.evaluate(`
  // The folder sorts last of the top level, so it is the tree's last row.
  const scroller = document.querySelector('[role="tree"]');
  scroller.scrollTop = scroller.scrollHeight;
  await new Promise((resolve) => setTimeout(resolve, 100));
  const row = document.querySelector('[data-path="Wide Folder"]');
  const started = performance.now();
  row.click();
  await new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (row.getAttribute('aria-expanded') === 'true' && !row.querySelector('.spinner')) { observer.disconnect(); resolve(); }
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
  });
  return performance.now() - started;`);

console.log(`rows in the page: ${rows.inPage} of ${rows.total} rows, ${open.length} folders open (goal: at most 150)`);
console.log(
  `scrolling top to bottom, ${scroll.steps} steps of 104 px (four rows, a wheel notch): work per step median ${scroll.median.toFixed(1)} ms, p95 ${scroll.p95.toFixed(1)} ms, max ${scroll.max.toFixed(1)} ms (goal < 16 ms)`,
);
await app.close();
const small = home.project('Small Project', { 'a.md': 'a', 'b/c.md': 'c', 'd.pdf': '%PDF' });
const baselineApp = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: small }, ready: WELCOME });
await baselineApp.click('.welcome button.btn-primary');
await baselineApp.waitFor(PROJECT_FRAME, 'the small project');
await baselineApp.pause(2500);
const baseline = await baselineApp.evaluate(BUSY);
await baselineApp.close();
console.log(
  `poll refresh: ${((busy - baseline) / 5).toFixed(1)} ms of main thread per poll (${(busy / 5).toFixed(1)} ms less a baseline of ${(baseline / 5).toFixed(1)} ms; goal < 30 ms), measured while the status bar read "${backgroundWork}"`,
);
console.log(`opening a folder of 5,000 files: ${wide.toFixed(1)} ms (goal < 50 ms)`);
home.dispose();
