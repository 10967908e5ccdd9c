// The page process at rest with the caret in a note: the share of one core
// that WebKit's web process uses over the first 10 s after the click that
// placed the caret (it blinks), over the 10 s after those (at rest), and
// with the caret out of the editor (under Xvfb, without a GPU).
//
// bench/e2e/run caret-idle

import { readdirSync, readFileSync } from 'node:fs';
import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';

const SECONDS = 10;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

/** The parent of each process, and its command name. */
function processes() {
  const all = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      all.push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(fields[1]) });
    } catch {
      // gone meanwhile
    }
  }
  return all;
}

/** The web process of the program that this bench's driver launched. */
function webProcessOf(driverPid) {
  const all = processes();
  const below = (pid) => all.filter((each) => each.ppid === pid);
  for (const program of below(driverPid)) {
    const web = below(program.pid).find((each) => each.comm.startsWith('WebKitWebProces'));
    if (web) return web.pid;
  }
  throw new Error('no web process found');
}

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

async function share(pid, app) {
  const before = cpuTicks(pid);
  const started = Date.now();
  await app.pause(SECONDS * 1000);
  const elapsed = (Date.now() - started) / 1000;
  return ((cpuTicks(pid) - before) / TICKS_PER_SECOND / elapsed) * 100;
}

const paragraphs = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} with **bold**, *italic* and a [[Link ${i}]] in it.`);
const home = new TestHome();
const project = home.project('Caret Bench', { 'note.md': `# Note\n\n${paragraphs.join('\n\n')}\n`, 'Link 1.md': '# Link\n' });
const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
await app.storeTabSession(project, ['note.md']);
await app.click('.welcome button.btn-primary');
await app.waitFor(PROJECT_FRAME, 'the project');
await app.waitFor(`return !!document.querySelector('.styled-editor .cm-content')`, 'the note');
const web = webProcessOf(app.driver.child.pid);
await app.pause(5000); // the start's scans and indexing settle

await app.click('.styled-editor .cm-content');
await app.waitFor(`return document.activeElement?.classList.contains('cm-content')`, 'the caret in the note');
const inNote = await share(web, app);
const resting = await share(web, app);

await app.execute(`document.activeElement.blur()`);
await app.waitFor(`return !document.activeElement?.closest('.cm-editor')`, 'the caret out of the note');
const outside = await share(web, app);

await app.close();
home.dispose();

console.log(
  `web process over ${SECONDS} s with the caret in a note: ${inNote.toFixed(1)} % of a core in the first ${SECONDS} s after the click, ` +
    `${resting.toFixed(1)} % in the next ${SECONDS} s (goal < 5 %); caret out of the editor ${outside.toFixed(1)} %`,
);
