// "Locate Folder" after the project's folder moved: the open tabs stay, and
// the tabs opened afterwards come back at the next start, in the located
// folder.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { renameSync } from 'node:fs';
import { join } from 'node:path';
import { App, PROJECT_FRAME, TestHome } from './support.mjs';

let home;
let app;

afterEach(async () => {
  await app?.close();
  app = undefined;
  home?.dispose();
});

const OPEN_TABS = `return [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.dataset.tabId)`;

test('a moved project folder located again keeps its tab session: two tabs opened there come back after a restart', async () => {
  home = new TestHome();
  const project = home.project('Notes', { 'a.md': '# A\n', 'b.md': '# B\n' });
  const moved = join(home.path, 'Notes (moved)');
  home.writePreferences({
    auto_reopen_last_project: true,
    recent_projects: [{ path: project, name: 'Notes', last_opened: new Date().toISOString() }],
  });
  // The folder chooser answers the moved folder when "Locate Folder" asks.
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: moved }, ready: PROJECT_FRAME });

  renameSync(project, moved);
  await app.waitForText('.project-missing-banner strong', 'Project folder not found');
  await app.clickText('.project-missing-banner button', 'Locate Folder');
  await app.waitFor(`return !document.querySelector('.project-missing-banner')`, 'the banner to go');

  await app.click('[data-path="a.md"]');
  await app.waitFor(`return document.querySelectorAll('[role="tab"]').length === 1`, 'the first tab');
  await app.execute(`document.querySelector('[data-path="a.md"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`);
  await app.click('[data-path="b.md"]');
  await app.waitFor(`return document.querySelectorAll('[role="tab"]').length === 2`, 'the second tab');
  const opened = await app.execute(OPEN_TABS);
  assert.deepEqual(opened, ['file:a.md', 'file:b.md']);
  // The session is saved a second after the last change of the tabs.
  await app.waitFor(
    `return JSON.parse(localStorage.getItem('tuvek-tabs-' + encodeURIComponent(arguments[0])) ?? '{"tabs":[]}').tabs.length === 2`,
    'the session saved for the located folder',
    { args: [moved] },
  );
  await app.close();

  app = await App.launch(home, { ready: PROJECT_FRAME });
  await app.waitFor(`return document.querySelectorAll('[role="tab"]').length === 2`, 'the tabs restored');
  assert.deepEqual(await app.execute(OPEN_TABS), opened);
  await app.screenshot('locate-tabs-restored');
});
