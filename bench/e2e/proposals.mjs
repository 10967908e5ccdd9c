// The proposals panel in the real window with 100 pending proposals, each an
// edit of a 2,000-line file: the main-thread time that one polling tick costs
// the page (reloading the list, the cards and their line counts), measured as
// in the file-tree benchmark against a project without proposals.
//
// bench/e2e/run proposals

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { BUSY } from './measure.mjs';

const LINES = 2000;

/** A 2,000-line text, and the same with every 20th line rewritten. */
function texts(seed) {
  const before = [];
  const after = [];
  for (let line = 0; line < LINES; line++) {
    const text = `Line ${line} of document ${seed}: the quick brown fox jumps over the lazy dog.`;
    before.push(text);
    after.push(line % 20 === 0 ? `${text} Revised in place.` : text);
  }
  return [`${before.join('\n')}\n`, `${after.join('\n')}\n`];
}

const home = new TestHome();
const project = home.project('Many Proposals');
const proposals = {};
const now = Date.now();
for (let index = 0; index < 100; index++) {
  const [oldContent, newContent] = texts(index);
  const path = `doc-${index}.md`;
  writeFileSync(join(project, path), oldContent);
  const id = `bench-${String(index).padStart(3, '0')}`;
  proposals[id] = {
    id,
    description: `Revise every twentieth line of ${path}`,
    timestamp: new Date(now - index * 60_000).toISOString(),
    status: 'pending',
    source: { type: 'ai', identifier: 'claude' },
    changes: [{ file_path: path, operation: 'edit', description: 'Revise', new_content: newContent, old_content: oldContent }],
  };
}
writeFileSync(join(project, '.tuvek_proposals.json'), JSON.stringify({ proposals }));


async function busyPerTick(root, ready) {
  const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: root }, ready: WELCOME });
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project');
  await app.waitFor(ready, 'the cards', { timeoutMs: 120_000 });
  await app.pause(2500);
  const busy = await app.evaluate(BUSY);
  // The reload alone: the core's answer reaching the page as objects, without the panel's work.
  const reload = await app.evaluate(`
    const started = performance.now();
    const list = await window.__TUVEK__.invoke('get_all_proposals', {});
    return { ms: performance.now() - started, count: list.length };`);
  await app.close();
  return { tick: busy / 5, reload };
}

const loaded = await busyPerTick(project, `return document.querySelectorAll('[data-proposal-id]').length === 100`);
const empty = home.project('No Proposals', { 'a.md': 'a' });
const baseline = await busyPerTick(empty, `return !!document.querySelector('.proposals-panel .empty-state')`);
console.log(
  `polling tick with 100 proposals of ${LINES}-line edits: ${(loaded.tick - baseline.tick).toFixed(1)} ms of main thread per tick (${loaded.tick.toFixed(1)} ms less a baseline of ${baseline.tick.toFixed(1)} ms; goal < 16 ms)`,
);
console.log(`of which the list's reload through the bridge alone: ${loaded.reload.ms.toFixed(1)} ms for ${loaded.reload.count} proposals`);
home.dispose();
