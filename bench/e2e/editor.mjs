// The styled Markdown editor in the real window on a 5 MB note: from the click
// on its row in the file tree to its text on the screen, and from each
// keystroke (typed at the end of a styled paragraph in the middle) to the
// frame that shows it.
//
// bench/e2e/run editor

import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { caretAtLineEnd } from './measure.mjs';

const TARGET_BYTES = 5 * 1024 * 1024;
const KEYSTROKES = 200;

/** A note of headings, paragraphs with marks and links, lists and code, about `bytes` long. */
function bigNote(bytes) {
  const parts = [];
  let size = 0;
  for (let section = 1; size < bytes; section++) {
    const block =
      `## Section ${section}\n\n` +
      `Some **bold** and *italic* text with \`code\`, a [link](other.md#part-${section}) and [[Note#Heading ${section}]].\n` +
      `A second line of the paragraph that runs on for a while to make an ordinary note line of some length.\n\n` +
      `- item one\n- item two with [[Missing ${section}]]\n- [ ] a task\n\n` +
      '```js\nconst x = ' + section + ';\n```\n\n' +
      `> A quote in section ${section}.\n\n`;
    parts.push(block);
    size += block.length;
  }
  return `# Big note\n\n${parts.join('')}`;
}

const note = bigNote(TARGET_BYTES);
const home = new TestHome();
const project = home.project('Editor Bench', { 'start.md': '# Start\n', 'big.md': note, 'Note.md': '# Note\n' });
const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
await app.storeTabSession(project, ['start.md']);
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');
await app.waitFor(`return !!document.querySelector('.styled-editor .cm-content')`, 'the first note');

// Opening: the click on the row to the frame that shows the big note's first
// heading. The page keeps the time of that frame; the bench polls for it.
await app.execute(`
  window.__benchOpen = null;
  const row = document.querySelector('[role="treeitem"][data-path="big.md"]');
  const started = performance.now();
  const shown = () => [...document.querySelectorAll('.styled-editor .cm-line')].some((line) => line.textContent === '# Big note');
  const frame = () => {
    if (shown()) setTimeout(() => (window.__benchOpen = performance.now() - started), 0);
    else requestAnimationFrame(frame);
  };
  row.click();
  requestAnimationFrame(frame);`);
const opened = await app.waitFor(`return window.__benchOpen`, 'the big note on the screen', { timeoutMs: 120_000 });

console.log(`open: ${opened.toFixed(0)} ms from the click to the text on the screen (goal < 1000 ms)`);

// Typing: the cursor at the end of a paragraph line in the middle, then one
// character at a time through the browser's own text input; each measured
// from the input to the end of the frame that draws it.
await app.evaluate(`
  const scroller = document.querySelector('.styled-editor .cm-scroller');
  scroller.scrollTop = scroller.scrollHeight / 2;
  await new Promise((resolve) => setTimeout(resolve, 300));
  ${caretAtLineEnd('A second line')}
  await new Promise((resolve) => setTimeout(resolve, 100));
  window.__benchKeys = [];`);
for (let batch = 0; batch < KEYSTROKES / 10; batch++) {
  await app.evaluate(`
    for (let n = 0; n < 10; n++) {
      const started = performance.now();
      document.execCommand('insertText', false, n === 9 ? ' ' : 'x');
      const handled = performance.now() - started;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      window.__benchKeys.push([performance.now() - started, handled]);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }`);
}
const keys = await app.execute(`return window.__benchKeys`);
const percentiles = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { count: sorted.length, median: sorted[Math.floor(sorted.length / 2)], p95: sorted[Math.floor(sorted.length * 0.95)], max: sorted.at(-1) };
};
const typing = percentiles(keys.map(([total]) => total));
const handling = percentiles(keys.map(([, handled]) => handled));

await app.close();
home.dispose();

console.log(`note: ${(note.length / 1024 / 1024).toFixed(1)} MB, ${note.split('\n').length} lines`);
console.log(
  `keystroke to screen, styled: median ${typing.median.toFixed(1)} ms, 95th percentile ${typing.p95.toFixed(1)} ms, max ${typing.max.toFixed(1)} ms over ${typing.count} keys (goal p95 < 16 ms)`,
);
console.log(`of which the input's own handling: median ${handling.median.toFixed(1)} ms, 95th percentile ${handling.p95.toFixed(1)} ms`);
