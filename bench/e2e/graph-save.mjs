// A Markdown save in a project of 10,000 linked notes (bench/e2e/projects.mjs,
// shaped like the core's graph benchmark), in the real window: the CPU time
// of the page's main thread (as the system counts it, so other programs busy
// on the machine do not count) from an edit through its auto-save, the
// save's follow-up and the next project polls, against the same stretch with
// no edit; and the longest stretch the page could not draw. One edit adds
// prose only, the other a link; a save of a plain text file, which the
// graph does not follow, is measured beside them. The program runs without the embedding model
// (an empty resource folder), so that indexing 10,000 notes by meaning does
// not drown what a save costs.
//
// bench/e2e/run graph-save

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { caretAtLineEnd, cpuMs, pageMainThread } from './measure.mjs';
import { generateLinkedNotes } from './projects.mjs';

const NOTES = 10_000;
const ROUNDS = 5;
/** Covers the 2 s auto-save debounce, the save, its follow-up and two polls. */
const WINDOW_MS = 7000;
/** The edit alone: the auto-save fires 2 s after it. */
const EDIT_MS = 1500;

const home = new TestHome();
const project = home.project('Linked Notes');
const started = Date.now();
generateLinkedNotes(project, NOTES);
const work = 'work.md';
writeFileSync(
  join(project, work),
  '# Work\n\nThe first paragraph of prose that the bench edits.\n\nSee [[note-1]] and [[missing-note]].\n',
);
writeFileSync(join(project, 'work.txt'), 'A plain text file that the bench edits.\n');
console.log(`project: ${NOTES} notes written in ${((Date.now() - started) / 1000).toFixed(1)} s`);

const noResources = join(home.path, 'no-resources');
mkdirSync(noResources);
const app = await App.launch(home, {
  answers: { TUVEK_TEST_PICK_FOLDER: project, TUVEK_RESOURCE_DIR: noResources },
  ready: WELCOME,
});
await app.storeTabSession(project, [work, 'work.txt']);
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');
// The broken wiki link is marked once the rebuilt graph has reached the page.
await app.waitFor(`return !!document.querySelector('.styled-editor .cm-wikilink-broken')`, 'the graph in the page', {
  timeoutMs: 180_000,
});
await app.pause(6000);
const page = pageMainThread(home);

/**
 * The page's main-thread CPU time as the system counts it after `edit` runs
 * (a page script): over the first EDIT_MS, before the auto-save fires (the
 * edit itself), and over the rest of WINDOW_MS (the save, its follow-up and
 * the polls); and the longest stretch in which the page could not run a 5 ms
 * timer (what it could not draw).
 */
async function measure(edit) {
  const start = cpuMs(page);
  const running = app.evaluate(`
    let longest = 0;
    let expected = performance.now() + 5;
    const end = expected + ${WINDOW_MS};
    const done = new Promise((resolve) => {
      const tick = () => {
        const now = performance.now();
        longest = Math.max(longest, now - expected);
        if (now >= end) return resolve();
        expected = now + 5;
        setTimeout(tick, 5);
      };
      setTimeout(tick, 5);
    });
    ${edit}
    await done;
    return longest;`);
  await app.pause(EDIT_MS);
  const edited = cpuMs(page);
  const longest = await running;
  return { edit: edited - start, save: cpuMs(page) - edited, longest };
}

/** Inserts `text` at the end of the document's first line that starts with `prefix`. */
const insertAtLineEnd = (prefix, text, editor) => `
  ${caretAtLineEnd(prefix, editor)}
  document.execCommand('insertText', false, ${JSON.stringify(text)});`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { idle: [], prose: [], link: [], 'idle, text file': [], 'text file': [] };
for (let round = 0; round < ROUNDS; round++) {
  results.idle.push(await measure(''));
  results.prose.push(await measure(insertAtLineEnd('The first paragraph', ' more')));
  results.link.push(await measure(insertAtLineEnd('See ', ` [[note-${round + 2}]]`)));
}
await app.click('[data-tab-id="file:work.txt"]');
await app.waitFor(`return !!document.querySelector('.plain-editor .cm-content')`, 'the text file');
await app.pause(4000);
for (let round = 0; round < ROUNDS; round++) {
  results['idle, text file'].push(await measure(''));
  results['text file'].push(await measure(insertAtLineEnd('A plain text', ' more', '.plain-editor')));
}
await app.close();
home.dispose();

const medians = (runs) => ({ edit: median(runs.map((r) => r.edit)), save: median(runs.map((r) => r.save)) });
const idle = medians(results.idle);
const rows = [
  ['prose-only save', results.prose, idle],
  ['save adding a link', results.link, idle],
  ['save of a plain text file (no graph follow-up)', results['text file'], medians(results['idle, text file'])],
];
for (const [name, runs, baseline] of rows) {
  const { edit, save } = medians(runs);
  console.log(
    `${name}: the save (with its follow-up and the polls) ${(save - baseline.save).toFixed(0)} ms of page ` +
      `main-thread CPU beyond idle (goal < 50 ms), the edit before it ${(edit - baseline.edit).toFixed(0)} ms; ` +
      `longest stretch without a turn ${median(runs.map((r) => r.longest)).toFixed(0)} ms (medians of ${ROUNDS})`,
  );
}
console.log(
  `idle: ${idle.save.toFixed(0)} ms of main-thread CPU per ${(WINDOW_MS - EDIT_MS) / 1000} s (the polls); ` +
    `runs: ${JSON.stringify(results, (key, value) => (typeof value === 'number' ? Math.round(value) : value))}`,
);
