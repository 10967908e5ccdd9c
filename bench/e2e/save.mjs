// Saving a 5 MB note by hand in the real window: from Ctrl+S to the frame
// where the "Unsaved changes" dot has gone (the save's write, and whatever
// the save checks first), after one character typed at the end of a line in
// the middle. Auto-save is off, so each save is the one the bench asks for.
//
// bench/e2e/run save

import { statSync } from 'node:fs';
import { join } from 'node:path';
import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { caretAtLineEnd } from './measure.mjs';

const TARGET_BYTES = 5 * 1024 * 1024;
const ROUNDS = 20;

/** A note of headings and paragraphs, about `bytes` long. */
function bigNote(bytes) {
  const parts = ['# Big note\n\n'];
  let size = parts[0].length;
  for (let section = 1; size < bytes; section++) {
    const block =
      `## Section ${section}\n\n` +
      `A line of prose with **bold**, a [link](other.md) and [[Note ${section}]] that runs on for a while.\n` +
      `A second line of the paragraph that runs on for a while to make an ordinary note line of some length.\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join('');
}

const note = bigNote(TARGET_BYTES);
const home = new TestHome();
const project = home.project('Save Bench', { 'big.md': note });
const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
await app.storeTabSession(project, ['big.md']);
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');
await app.waitFor(`return !!document.querySelector('.styled-editor .cm-content')`, 'the note', { timeoutMs: 120_000 });
await app.click('button[aria-label="Auto-save enabled"]');
await app.waitFor(`return !!document.querySelector('button[aria-label="Auto-save disabled"]')`, 'auto-save off');
await app.evaluate(`
  const scroller = document.querySelector('.styled-editor .cm-scroller');
  scroller.scrollTop = scroller.scrollHeight / 2;
  await new Promise((resolve) => setTimeout(resolve, 300));
  ${caretAtLineEnd('A second line')}`);

const times = [];
for (let round = 0; round < ROUNDS; round++) {
  const ms = await app.evaluate(`
    document.execCommand('insertText', false, 'x');
    const dot = () => document.querySelector('.editor-header [title="Unsaved changes"]');
    while (!dot()) await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => setTimeout(resolve, 200));
    const started = performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
    while (dot()) await new Promise((resolve) => requestAnimationFrame(resolve));
    const took = performance.now() - started;
    // The "Saved" label's 2 s pass before the next round may save again.
    while (document.querySelector('.save')?.textContent.trim() !== 'Save') await new Promise((resolve) => setTimeout(resolve, 50));
    return took;`);
  times.push(ms);
}
// What a save's check adds: one read of the note through the page's bridge,
// and the comparison with the text the tab holds.
const reads = await app.evaluate(`
  const times = [];
  for (let round = 0; round < ${ROUNDS}; round++) {
    const started = performance.now();
    const text = await window.__TUVEK__.invoke('read_file', { path: 'big.md' });
    if (text !== text.slice()) throw new Error('unreachable');
    times.push(performance.now() - started);
  }
  return times;`);
const size = statSync(join(project, 'big.md')).size;

await app.close();
home.dispose();

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
  return `median ${at(0.5).toFixed(0)} ms, 95th percentile ${at(0.95).toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms`;
};
console.log(`note: ${(size / 1024 / 1024).toFixed(1)} MB on disk after ${ROUNDS} saves`);
console.log(`one read of the note through the bridge: ${summary(reads)} over ${ROUNDS} reads`);
console.log(`Ctrl+S to the saved frame: ${summary(times)} over ${ROUNDS} saves`);
