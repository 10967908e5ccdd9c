// Start-up of the real window: page start to an interactive welcome screen,
// program start (exec) to the same point, the 50,000-file project listed
// at its top level after the folder is chosen, and then the History panel
// and the settings, which the page fetches when they are first shown. Beside it, in the same run and
// started the same way (by WebKitWebDriver, with --automation), a bare
// WebKitGTK window showing a one-line page (bench/bare_window.cpp), run by
// run in turn with the program, so that the ratio of the two exec times is
// taken under the same load.
//
// bench/e2e/run startup

import { readFileSync, readdirSync } from 'node:fs';
import { App, PROJECT_FRAME, TestHome, WELCOME } from '../../tests/e2e/support.mjs';
import { Driver } from '../../tests/e2e/webdriver.mjs';
import { generateLargeProject } from './projects.mjs';

const RUNS = Number(process.env.TUVEK_BENCH_RUNS ?? 5);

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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function summary(label, values, goal) {
  const sorted = [...values].sort((a, b) => a - b);
  const limit = goal === undefined ? '' : ` (goal < ${goal} ms)`;
  console.log(`${label}: median ${median(values).toFixed(1)} ms, min ${sorted[0].toFixed(1)}, max ${sorted.at(-1).toFixed(1)}${limit}`);
}

/**
 * The page's start (its time origin) and when it turned interactive: the later of DOMContentLoaded's end and the
 * first contentful paint. The paint can come after the page's elements are there (a page that is not yet visually
 * full is painted once its load ends), so it is waited for.
 */
const FIRST_PAINT = `return performance.getEntriesByName('first-contentful-paint').length > 0`;
const PAGE_TIMES = `
  const navigation = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  return { origin: performance.timeOrigin, loaded: navigation.domContentLoadedEventEnd, paint: paint ? paint.startTime : 0 };`;

/** The bare window: exec to its one-line page interactive, and page start to the same point, in ms. */
async function bareRun(binary, home) {
  const driver = await Driver.start(home.env());
  try {
    const session = await driver.session(binary, ['--automation']);
    await session.waitFor(`return !!document.querySelector('p.bare')`, 'the bare page');
    await session.waitFor(FIRST_PAINT, 'the first paint');
    const times = await session.execute(PAGE_TIMES);
    const started = processStart(programPid(binary));
    await session.close();
    const interactive = Math.max(times.loaded, times.paint);
    return { exec: times.origin + interactive - started, page: interactive };
  } finally {
    await driver.stop();
  }
}

/**
 * In page time, from a click on `trigger` (a selector, or a selector and a text the one to click holds) until
 * `target` is in the page.
 */
function timeToShow(app, trigger, target) {
  return app.evaluate(
    `
      const [selector, text] = Array.isArray(args[0]) ? args[0] : [args[0]];
      const button = [...document.querySelectorAll(selector)].find((e) => text === undefined || e.textContent.includes(text));
      const started = performance.now();
      button.click();
      if (!document.querySelector(args[1])) {
        await new Promise((resolve) => {
          const observer = new MutationObserver(() => { if (document.querySelector(args[1])) { observer.disconnect(); resolve(); } });
          observer.observe(document.body, { childList: true, subtree: true });
        });
      }
      return performance.now() - started;`,
    trigger,
    target,
  );
}

const bare = process.env.TUVEK_BARE_WINDOW;
const pageStart = [];
const fromExec = [];
const bareFromExec = [];
const barePageStart = [];
const listing = [];
const historyShown = [];
const settingsShown = [];
const home = new TestHome();
const project = home.project('Large Project');
generateLargeProject(project);

for (let run = 0; run < RUNS; run++) {
  if (bare) {
    const reference = await bareRun(bare, home);
    bareFromExec.push(reference.exec);
    barePageStart.push(reference.page);
  }
  const app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  // The welcome screen is in the page as the root mounts, before DOMContentLoaded
  // ends; it shows with the first contentful paint.
  await app.waitFor(FIRST_PAINT, 'the first paint');
  const times = await app.execute(PAGE_TIMES);
  const interactive = Math.max(times.loaded, times.paint);
  pageStart.push(interactive);
  const pid = programPid(process.env.TUVEK_BINARY);
  if (pid !== null) fromExec.push(times.origin + interactive - processStart(pid));
  if (process.env.TUVEK_BENCH_DETAIL) console.log({ toOrigin: times.origin - processStart(pid), ...times });

  listing.push(await timeToShow(app, '.welcome button.btn-primary', '.workspace-row [data-tour="editor"]'));
  await app.waitFor(PROJECT_FRAME, 'the project');
  // Pieces the first screen leaves out, fetched as they are first shown.
  historyShown.push(await timeToShow(app, '[aria-label="History"]', '.history-panel'));
  // Closed again, so that the next run does not start with it open.
  await app.click('[aria-label="History"]');
  await app.waitFor(`return !document.querySelector('.history-panel')`, 'the History panel closed');
  await app.click('[data-tour="settings-gear"]');
  settingsShown.push(await timeToShow(app, ['.menu button', 'Settings'], '.settings-section'));
  // Back to the welcome screen for the next run.
  await app.invoke('clear_root_path');
  await app.close();
}

summary('page start to interactive welcome screen', pageStart, 200);
summary('program start (exec) to interactive welcome screen', fromExec);
if (bare) {
  summary('bare WebKitGTK window: page start to its one-line page interactive', barePageStart);
  summary('bare WebKitGTK window: exec to its one-line page interactive', bareFromExec);
  const ratios = fromExec.map((value, run) => value / bareFromExec[run]);
  const sorted = [...ratios].sort((a, b) => a - b);
  console.log(
    `exec to interactive, program / bare window: ${(median(fromExec) / median(bareFromExec)).toFixed(2)}x of the medians; ` +
      `run by run median ${median(ratios).toFixed(2)}x, min ${sorted[0].toFixed(2)}x, max ${sorted.at(-1).toFixed(2)}x (goal <= 1.2x)`,
  );
}
summary('50,000-file project: folder chosen to top level listed', listing, 300);
summary('History panel, first shown', historyShown, 300);
summary('settings, first shown', settingsShown, 300);
home.dispose();
