// Typing in the real window while the project's semantic index is built with
// the real model, against typing once it is idle: from each key press (sent
// through the driver as a real key) to the end of the frame that shows it;
// how busy the page's main thread is meanwhile, without typing; and the CPU
// the page's process (WebKit's web process, all its threads) uses over 10 s
// without typing, in cores. Prints the CPUs the run may use and the load.
//
// bench/e2e/run indexing            (TUVEK_BENCH_NOTES=N changes the project's size)
// taskset -c 0-3 bench/e2e/run indexing   (held to 4 CPUs)

import { App, TestHome } from '../../tests/e2e/support.mjs';
import { BUSY, caretAtLineEnd, machineNote, pageMainThread, processCpuMs } from './measure.mjs';

const NOTES = Number(process.env.TUVEK_BENCH_NOTES ?? 1500);
const KEYS = 120;
const WORDS = [
  'river', 'bread', 'garden', 'letter', 'winter', 'engine', 'harbour', 'violin', 'orchard', 'meadow', 'lantern',
  'market', 'planet', 'thunder', 'copper', 'pepper', 'forest', 'castle', 'island', 'candle', 'mirror', 'saddle',
  'ladder', 'pillow', 'rocket', 'basket', 'bridge', 'canyon', 'desert', 'falcon', 'glacier', 'harvest', 'journal',
];

// A note of a few sections of sentences drawn from the words, so that every
// chunk differs.
function note(seed, paragraphs) {
  let state = seed * 2654435761 % 4294967296;
  const word = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return WORDS[state % WORDS.length];
  };
  const parts = [`# Note ${seed}\n`];
  for (let p = 0; p < paragraphs; p++) {
    if (p % 3 === 0) parts.push(`## Part ${p / 3 + 1}\n`);
    const sentences = [];
    for (let s = 0; s < 6; s++) sentences.push(`The ${word()} and the ${word()} met a ${word()} near the ${word()}.`);
    parts.push(sentences.join(' ') + '\n');
  }
  return parts.join('\n');
}

const files = { 'typing.md': note(0, 400) };
for (let n = 1; n <= NOTES; n++) files[`notes/${String(Math.floor(n / 100)).padStart(2, '0')}/note-${n}.md`] = note(n, 9);

const home = new TestHome();
const project = home.project('Indexing Bench', files);
const app = await App.openProject(home, project, ['typing.md']);
await app.waitFor(`return !!document.querySelector('.styled-editor .cm-content')`, 'the note', { timeoutMs: 60_000 });

const status = async () => (await app.invoke('get_semantic_index_status', {})).value;
const page = pageMainThread(home);
const machineAtStart = machineNote();

// The page process's CPU over 10 s, in cores.
async function pageCores() {
  const before = processCpuMs(page);
  const started = Date.now();
  await app.pause(10_000);
  return (processCpuMs(page) - before) / (Date.now() - started);
}

// The page keeps, for each key, the time from the key's event to the end of
// the frame that draws its character.
await app.evaluate(`
  ${caretAtLineEnd('The ')}
  window.__benchKeys = [];
  document.addEventListener('keydown', (event) => {
    const started = event.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.__benchKeys.push(performance.now() - started), 0));
  }, true);
  await new Promise((resolve) => setTimeout(resolve, 200));`);

async function typeKeys() {
  await app.execute(`window.__benchKeys = []`);
  for (let k = 0; k < KEYS; k++) {
    await app.type(k % 10 === 9 ? ' ' : 'x');
    await app.pause(40);
  }
  await app.pause(200);
  return app.execute(`return window.__benchKeys`);
}

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
  return { count: sorted.length, median: at(0.5), p95: at(0.95) };
};
const line = (label, s) =>
  `${label}: median ${s.median.toFixed(1)} ms, 95th percentile ${s.p95.toFixed(1)} ms over ${s.count} keys`;

// Polls the core's indexing status until `holds` is true of it.
async function waitForStatus(holds, what, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const now = await status();
    if (holds(now)) return now;
    if (Date.now() > end) throw new Error(`never ${what}: ${JSON.stringify(now)}`);
    await app.pause(200);
  }
}

// During the rebuild: it must be running before the first key and after the last.
await waitForStatus((s) => s.status === 'Indexing' && s.progress_current > 0, 'the rebuild under way', 120_000);
// The start of a rebuild hands the page every path at once; what counts is
// the long stretch after it.
await app.pause(5000);
const before = await status();
const busyCores = await pageCores();
const busyKeys = await typeKeys();
const busyPage = await app.evaluate(BUSY);
const after = await status();
const stillRunning = after.status === 'Indexing' && after.progress_current < after.progress_total;
console.log(
  `rebuild: file ${before.progress_current} of ${before.progress_total} at the first key, ${after.progress_current} at the last` +
    (stillRunning ? '' : ' (the rebuild ended while typing: raise TUVEK_BENCH_NOTES)'),
);

await waitForStatus((s) => s.status === 'Idle', 'the index idle', 60 * 60_000);
await app.pause(2000);
const idleCores = await pageCores();
const idleKeys = await typeKeys();
const idlePage = await app.evaluate(BUSY);

await app.close();
home.dispose();

const busy = summary(busyKeys);
const idle = summary(idleKeys);
console.log(`machine: ${machineAtStart} at the start; ${machineNote()} at the end`);
console.log(`project: ${NOTES} notes and a ${(files['typing.md'].length / 1024).toFixed(0)} KB note typed into`);
console.log(line('key to screen while indexing', busy));
console.log(line('key to screen when idle', idle));
console.log(`the page's main thread busy over 10 s: ${busyPage.toFixed(0)} ms while indexing, ${idlePage.toFixed(0)} ms when idle`);
console.log(`ratio of the medians: ${(busy.median / idle.median).toFixed(2)} (goal within 1.2)`);
console.log(`the page's process over 10 s: ${busyCores.toFixed(2)} cores while indexing, ${idleCores.toFixed(2)} when idle (goal below 0.3 while indexing)`);
