// The page's process dies under the window (a renderer or graphics driver
// crash): the program loads its page again, which opens the project again,
// instead of leaving a blank window.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { App, TestHome } from './support.mjs';
import { windowIds, xdotool } from './x11.mjs';

const home = new TestHome();
let app;

after(async () => {
  await app?.close();
  home.dispose();
});

test('a page whose process crashed is loaded again and shows the project', async () => {
  const project = home.project('Crash Notes', { 'a.md': '# A\n' });
  app = await App.openProject(home, project);
  const [window] = windowIds('Crash Notes');

  // The driver's process group holds the program and its helper processes.
  const group = execFileSync('ps', ['-o', 'pid=,comm=', '-g', String(app.driver.child.pid)], { encoding: 'utf8' });
  const page = group.split('\n').find((line) => line.includes('WebKitWebProces'))?.trim().split(/\s+/)[0];
  assert.ok(page, `no page process among:\n${group}`);
  process.kill(Number(page), 'SIGKILL');

  // WebDriver drops its session with the page; the title, set by the page as
  // it opens the project, tells from outside that a page runs again.
  xdotool('set_window', '--name', 'no page', window);
  let title = '';
  for (let attempt = 0; attempt < 150 && !title.includes('Crash Notes'); attempt++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    title = xdotool('getwindowname', window);
  }
  assert.equal(title, 'Tuvek — Crash Notes');
});
