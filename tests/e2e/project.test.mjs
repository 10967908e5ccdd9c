// Opening a project: the folder dialog, the frame, the recent list on disk,
// the missing-folder banner, locating a moved folder, and the notices at
// start.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { age, App, PROJECT_FRAME, TestHome, WELCOME } from './support.mjs';

let home;
let app;

before(() => {
  home = new TestHome();
});

after(async () => {
  await app?.close();
  home?.dispose();
});

const preferencesFile = () => JSON.parse(readFileSync(join(home.path, '.tuvek', 'preferences.json'), 'utf8'));
const windowTitle = async () => (await app.invoke('plugin:window|title')).value;

test('Open Folder opens the chosen project: title, files above proposals, the recent list on disk', async () => {
  const project = home.project('Field Notes', {
    'notes/today.md': '# Today\n',
    'old/book/.tuvek.nosync/config.json': '{}',
    'README.md': 'Read me\n',
  });
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.click('.welcome button.btn-primary');
  // The marked sub-project is found first.
  await app.waitForText('[role="dialog"] h3', 'Existing Projects Found');
  assert.match(await app.execute(`return document.querySelector('[role="dialog"]').textContent`), /old\/book/);
  await app.waitFor(`return document.activeElement?.textContent === 'Cancel'`, 'Cancel focused first');
  await app.clickText('[role="dialog"] button', 'Continue Anyway');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
  for (let attempt = 0; attempt < 30 && (await windowTitle()) !== 'Tuvek — Field Notes'; attempt++) await app.pause(100);
  assert.equal(await windowTitle(), 'Tuvek — Field Notes');

  const panels = await app.execute(`
    return [...document.querySelectorAll('.panel-container-left > [data-tour]')].map((wrapper) => {
      const box = wrapper.getBoundingClientRect();
      return { id: wrapper.dataset.tour, top: Math.round(box.top), height: Math.round(box.height) };
    });`);
  assert.deepEqual(panels.map((panel) => panel.id), ['files', 'proposals']);
  assert.ok(panels[0].top < panels[1].top);
  assert.ok(Math.abs(panels[0].height - panels[1].height) <= 2, JSON.stringify(panels));
  assert.equal(await app.execute(`return !!document.querySelector('.sidebar-right')`), false);

  // The recent list is saved once the project's data has loaded.
  let saved;
  for (let attempt = 0; attempt < 50; attempt++) {
    saved = preferencesFile();
    if (saved.last_project_path === project) break;
    await app.pause(100);
  }
  assert.equal(saved.last_project_path, project);
  assert.deepEqual(
    saved.recent_projects.map(({ path, name }) => ({ path, name })),
    [{ path: project, name: 'Field Notes' }],
  );
  assert.match(saved.recent_projects[0].last_opened, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  await app.screenshot('project-open');
});

test('a project folder renamed on disk shows the banner and the warning title; renaming it back clears both', async () => {
  const project = join(home.path, 'Field Notes');
  const moved = join(home.path, 'Field Notes (moved)');
  renameSync(project, moved);
  await app.waitForText('.project-missing-banner strong', 'Project folder not found');
  for (let attempt = 0; attempt < 30 && (await windowTitle()) !== 'Tuvek — ⚠️ Project Not Found'; attempt++) {
    await app.pause(100);
  }
  assert.equal(await windowTitle(), 'Tuvek — ⚠️ Project Not Found');
  await app.screenshot('project-missing');

  renameSync(moved, project);
  await app.waitFor(`return !document.querySelector('.project-missing-banner')`, 'the banner to go');
  for (let attempt = 0; attempt < 30 && (await windowTitle()) !== 'Tuvek — Field Notes'; attempt++) {
    await app.pause(100);
  }
  assert.equal(await windowTitle(), 'Tuvek — Field Notes');
  await app.close();
  app = undefined;
});

test('at start: an aged preferences lock and a deleted last project are both reported', async () => {
  const gone = home.project('Deleted Project');
  const saved = preferencesFile();
  writeFileSync(
    join(home.path, '.tuvek', 'preferences.json'),
    JSON.stringify({
      ...saved,
      auto_reopen_last_project: true,
      recent_projects: [{ path: gone, name: 'Deleted Project', last_opened: new Date().toISOString() }, ...saved.recent_projects],
    }),
  );
  rmSync(gone, { recursive: true });
  const lock = join(home.path, '.tuvek', 'preferences.json.lock');
  mkdirSync(lock);
  age(lock);

  app = await App.launch(home, { ready: WELCOME });
  await app.waitForText('.toast-title', 'Last project not found: Deleted Project');
  await app.waitForText('.toast-title', 'Recovered from stale lock files');
  assert.deepEqual(
    (await app.texts('.toast-subtitle')).filter((text) => text.startsWith('Cleaned')),
    ['Cleaned up locks from a previous session: preferences.json'],
  );
  await app.waitForText('.welcome .not-found', '(not found)');
  await app.pause(300);
  await app.screenshot('startup-notices');
});

const OPEN_TABS = `return [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.dataset.tabId)`;

test('a moved project folder located again keeps its tab session: two tabs opened there come back after a restart', async () => {
  await app?.close();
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
  await app.pause(1000); // the web view writes its local storage to disk a moment later
  await app.close();

  app = await App.launch(home, { ready: PROJECT_FRAME });
  await app.waitFor(`return document.querySelectorAll('[role="tab"]').length === 2`, 'the tabs restored');
  assert.deepEqual(await app.execute(OPEN_TABS), opened);
  await app.screenshot('locate-tabs-restored');
});
