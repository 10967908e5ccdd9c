// The page's process dies under the window (a renderer or graphics driver
// crash): the program loads its page again, which opens the project again,
// instead of leaving a blank window, and makes a snapshot of the note that
// the dead page held unsaved (auto-save off) and had kept.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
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
  home.writePreferences({ auto_save: false });
  app = await App.openProject(home, project, ['a.md']);
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
  await app.typeAtEnd('Typed before the crash.');
  for (let attempt = 0; attempt < 100 && !keptFile(project); attempt++) await new Promise((resolve) => setTimeout(resolve, 100));
  const kept = keptFile(project);
  assert.ok(kept, 'the unsaved note is kept outside its file');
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
  const index = join(project, '.tuvek.nosync', 'versions', 'a.md', 'index.json');
  for (let attempt = 0; attempt < 100 && existsSync(kept); attempt++) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(!existsSync(kept), 'the kept text is taken');
  assert.match(readFileSync(index, 'utf8'), /"trigger": "session_end",[\s\S]*"description": "Unsaved changes when Tuvek was closed"/);
  assert.equal(readFileSync(join(project, 'a.md'), 'utf8'), '# A\n');
});

/** The file in which the program keeps the unsaved text of a.md: in its own process's folder. */
function keptFile(project) {
  const folder = join(project, '.tuvek.nosync', 'unsaved');
  if (!existsSync(folder)) return undefined;
  for (const owner of readdirSync(folder, { withFileTypes: true }).filter((each) => each.isDirectory())) {
    const file = join(folder, owner.name, 'a.md.json');
    if (existsSync(file)) return file;
  }
  return undefined;
}
