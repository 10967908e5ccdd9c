// Snapshots in the real window with the real core: the Snapshots settings
// with the manual pruning.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, PROJECT_FRAME, TestHome, WELCOME } from './support.mjs';

let home;
let app;

before(() => {
  home = new TestHome();
});

afterEach(async () => {
  await app?.close();
  app = undefined;
});

after(() => home?.dispose());

/** Launches on the welcome screen with `answers`, stores a tab session for `file` and opens the project. */
async function openWithTab(project, file, answers = {}) {
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project, ...answers }, ready: WELCOME });
  await app.execute(
    `localStorage.setItem('tuvek-tabs-' + encodeURIComponent(arguments[0]), JSON.stringify({
       projectRoot: arguments[0],
       tabs: [{ id: 'file:' + arguments[1], type: 'file', pinState: 'pinned', filePath: arguments[1], scrollPosition: 0 }],
       activeTabId: 'file:' + arguments[1],
       savedAt: Date.now(),
     }))`,
    project,
    file,
  );
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the editor');
}

test('Snapshots settings: auto-snapshot every minute is saved, and Prune Now reports completion', async () => {
  const project = home.project('Settings', { 'notes.md': '# Notes\n' });
  await openWithTab(project, 'notes.md');
  await app.keys(Keys.Control, ',');
  await app.waitForText('.settings-title', 'Settings');
  await app.clickText('.section-header', 'Snapshots');
  await app.waitFor(`return !!document.querySelector('[data-section="versioning"] .stats-box')`, 'the statistics');
  assert.equal(await app.execute(`return !!document.querySelector('[data-setting="auto_versioning.interval_minutes"]')`), false);

  await app.click('[data-setting="auto_versioning.interval_enabled"] button[role="switch"]');
  await app.waitFor(`return !!document.querySelector('[data-setting="auto_versioning.interval_minutes"] select')`, 'the interval');
  await app.execute(
    `const select = document.querySelector('[data-setting="auto_versioning.interval_minutes"] select');
     select.value = '1';
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  const file = join(home.path, '.tuvek', 'preferences.json');
  let saved;
  for (let attempt = 0; attempt < 50; attempt++) {
    saved = JSON.parse(readFileSync(file, 'utf8')).auto_versioning;
    if (saved?.interval_enabled === true && String(saved.interval_minutes) === '1') break;
    await app.pause(100);
  }
  assert.equal(saved.interval_enabled, true);
  assert.equal(String(saved.interval_minutes), '1');

  await app.clickText('[data-section="versioning"] button', 'Prune Now');
  await app.waitForText('[data-section="versioning"] .result', 'Pruning complete');
  await app.execute(`const panel = document.querySelector('.settings-panel'); panel.scrollTop = panel.scrollHeight;`);
  await app.pause(300);
  await app.screenshot('versioning-settings');
});
