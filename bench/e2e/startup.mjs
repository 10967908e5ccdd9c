// Start-up of the real window: page start to an interactive welcome screen,
// program start (exec) to the same point, and the 50,000-file project listed
// at its top level after the folder is chosen.
//
// bench/e2e/run startup

import { readFileSync, readdirSync } from 'node:fs';
import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { generateLargeProject } from './projects.mjs';

const RUNS = 5;

/** When a process started, in milliseconds since the epoch (from /proc, 10 ms steps). */
function processStart(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[19]);
  // The boot time from the uptime (10 ms steps), not btime (whole seconds).
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const boot = Date.now() - uptime * 1000;
  return boot + (ticks * 1000) / 100;
}

/** The newest running process whose command is the program. */
function programPid(binary) {
  let found = null;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      if (command === binary && (found === null || Number(entry) > found)) found = Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function summary(label, values, limit) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(`${label}: median ${median.toFixed(1)} ms, min ${sorted[0].toFixed(1)}, max ${sorted.at(-1).toFixed(1)} (goal < ${limit} ms)`);
}

const pageStart = [];
const fromExec = [];
const listing = [];
const home = new TestHome();
const project = home.project('Large Project');
generateLargeProject(project);

for (let run = 0; run < RUNS; run++) {
  const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  // The welcome screen is in the page as the root mounts, before DOMContentLoaded
  // ends; it shows with the first contentful paint.
  const times = await app.execute(`
    const navigation = performance.getEntriesByType('navigation')[0];
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    return { origin: performance.timeOrigin, loaded: navigation.domContentLoadedEventEnd, paint: paint ? paint.startTime : 0 };`);
  const interactive = Math.max(times.loaded, times.paint);
  pageStart.push(interactive);
  const pid = programPid(process.env.TUVEK_BINARY);
  if (pid !== null) fromExec.push(times.origin + interactive - processStart(pid));
  if (process.env.TUVEK_BENCH_DETAIL) console.log({ toOrigin: times.origin - processStart(pid), ...times });

  listing.push(
    await app.evaluate(`
      const frame = () => document.querySelector('.workspace-row [data-tour="editor"]');
      const started = performance.now();
      document.querySelector('.welcome button.btn-primary').click();
      await new Promise((resolve) => {
        const observer = new MutationObserver(() => { if (frame()) { observer.disconnect(); resolve(); } });
        observer.observe(document.body, { childList: true, subtree: true });
      });
      return performance.now() - started;`),
  );
  await app.waitFor(PROJECT_FRAME, 'the project');
  // Back to the welcome screen for the next run.
  await app.invoke('clear_root_path');
  await app.close();
}

summary('page start to interactive welcome screen', pageStart, 300);
summary('program start (exec) to interactive welcome screen', fromExec, 1000);
summary('50,000-file project: folder chosen to top level listed', listing, 300);
home.dispose();
