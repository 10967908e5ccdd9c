// The project search panel in the real window: from the moment the reply of
// a text search with 500 results reaches the page to the first frame that
// shows all 500 rows.
//
// bench/e2e/run bench/frontend/search.mjs

import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';

const RUNS = 7;
const GOAL_MS = 100;

const home = new TestHome();
home.writePreferences({
  panel_layout: {
    panels: [
      { id: 'search', side: 'left', order: 0, visible: true },
      { id: 'files', side: 'left', order: 1, visible: false },
      { id: 'proposals', side: 'left', order: 2, visible: false },
      { id: 'toc', side: 'right', order: 0, visible: false },
      { id: 'history', side: 'right', order: 1, visible: false },
      { id: 'links', side: 'right', order: 2, visible: false },
    ],
    leftDividers: [],
    rightDividers: [],
  },
});
// 60 files of 12 matching lines each: 10 listed per file, the whole search capped at 500.
const files = {};
for (let file = 0; file < 60; file++) {
  const lines = Array.from({ length: 12 }, (_, line) => `Entry ${line + 1} of file ${file}: the harvest was good.`);
  files[`log/day-${String(file).padStart(2, '0')}.md`] = `# Day ${file}\n\n${lines.join('\n')}\n`;
}
const project = home.project('Harvest', files);

const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');
await app.waitFor(`return !!document.querySelector('.search-panel input')`, 'the search panel');

// The reply's arrival, seen before the bridge decodes it and the panel's continuation runs.
await app.execute(`
  const channel = window.webkit.messageHandlers.tuvek;
  const post = channel.postMessage.bind(channel);
  channel.postMessage = (message) => {
    const reply = post(message);
    if (message.name === 'search_project') reply.then(() => { window.__replyAt = performance.now(); });
    return reply;
  };`);

const times = [];
for (let run = 0; run < RUNS; run++) {
  const query = run % 2 === 0 ? 'harvest' : 'Harvest was';
  const drawn = await app.evaluate(`
    const input = document.querySelector('.search-panel input');
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    window.__replyAt = null;
    input.value = arguments[0];
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const shown = () =>
      document.querySelector('.search-panel .status-line')?.textContent.includes('500 results') &&
      document.querySelectorAll('.search-panel .line-number').length > 0;
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      if (window.__replyAt !== null && shown()) {
        // The frame after the one in which the rows stand: they are painted by then.
        const painted = await new Promise((resolve) => requestAnimationFrame(resolve));
        return { reply: window.__replyAt, painted, rows: document.querySelectorAll('.search-panel [role="listitem"]').length };
      }
    }`, query);
  times.push(drawn.painted - drawn.reply);
  if (run === 0) console.log(`500 results; rows in the page: ${drawn.rows}`);
}

await app.close();
home.dispose();

const sorted = [...times].sort((a, b) => a - b);
console.log(
  `500 text results, reply to painted frame: median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, ` +
    `min ${sorted[0].toFixed(1)}, max ${sorted.at(-1).toFixed(1)} over ${RUNS} runs (goal < ${GOAL_MS} ms)`,
);
