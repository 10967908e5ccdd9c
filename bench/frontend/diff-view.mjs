// Opening a 10,000-row side-by-side diff of a snapshot in the real window:
// from the click on "Side-by-side diff" to the first screen of rows laid out
// and painted; then a jump to the end draws the last row.
//
// bench/e2e/run ../frontend/diff-view

import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';

const LINES = 10_000;
const home = new TestHome();
const original = Array.from({ length: LINES }, (_, k) => `Line ${k} of the draft, with words that repeat ${k % 17}.`).join('\n');
const project = home.project('Diff', { 'notes.md': `${original}\n` });

const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
// The file opens in a tab from a stored tab session, so the History panel has a file to show.
await app.execute(
  `localStorage.setItem('tuvek-tabs-' + encodeURIComponent(arguments[0]), JSON.stringify({
     projectRoot: arguments[0],
     tabs: [{ id: 'file:notes.md', type: 'file', pinState: 'pinned', filePath: 'notes.md', scrollPosition: 0 }],
     activeTabId: 'file:notes.md',
     savedAt: Date.now(),
   }))`,
  project,
);
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');

const snapshot = (await app.invoke('create_file_version', { filePath: 'notes.md', trigger: 'direct_edit' })).value;
// Every line reworded: 10,000 paired rows, each with word marks.
await app.invoke('write_file', { path: 'notes.md', content: `${original.replaceAll('the draft', 'the second draft')}\n` });
// Open the snapshot from the history panel's card, as a user does.
await app.click('[aria-label="History"]');
await app.waitFor(`return !!document.querySelector('.snapshot-card')`, 'the card', { timeoutMs: 30_000 });
await app.click(`.snapshot-card[data-version="${snapshot.version_id}"]`);
await app.waitFor(`return !!document.querySelector('.diff-header [title="Side-by-side diff"]')`, 'the viewer', { timeoutMs: 30_000 });

const runs = [];
for (let run = 0; run < 3; run++) {
  await app.click('.diff-header [title="Inline diff"]');
  await app.waitFor(`return document.querySelectorAll('.diff-view .line').length > 0`, 'the inline view', { timeoutMs: 60_000 });
  const elapsed = await app.evaluate(`
    const started = performance.now();
    document.querySelector('.diff-header [title="Side-by-side diff"]').click();
    while (!document.querySelector('.diff-view tbody tr[data-index]')) await new Promise((resolve) => setTimeout(resolve, 5));
    void document.body.offsetHeight;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return performance.now() - started;`);
  runs.push(elapsed);
}
const drawn = await app.execute(`return document.querySelectorAll('.diff-view tbody tr[data-index]').length`);
const end = await app.evaluate(`
  const scroller = document.querySelector('.diff-view .scroller');
  const started = performance.now();
  scroller.scrollTop = scroller.scrollHeight;
  scroller.dispatchEvent(new Event('scroll'));
  while (!document.querySelector('.diff-view tr[data-index="${LINES - 1}"]')) await new Promise((resolve) => setTimeout(resolve, 5));
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return performance.now() - started;`);
console.log(JSON.stringify({ rows: LINES, drawn, openMs: runs.map((ms) => Math.round(ms)), jumpToEndMs: Math.round(end) }));
await app.close();
home.dispose();
